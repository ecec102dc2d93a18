// Small services used everywhere: blanks and case-insensitive comparison, the
// number reader, character constants, name tables, files and output names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/report.h"

namespace fenk {

// Case-insensitive comparison; stops at the end of `a`. 0, -1 or 1.
int text_compare_nocase(const char* a, const char* b);
int text_compare_nocase_n(const char* a, const char* b, size_t n);

// A name written in capitals in one of the vocabulary lists, in lower case:
// the spelling the tables hold. Built at compile time from the list entry.
template <size_t N>
struct LowerName {
  char text[N] = {};
  constexpr LowerName(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i)
      text[i] = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
  }
};

// Space or tab: what separates the words of a directive's text.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
// White space as the C library knows it: space, \t, \n, \v, \f and \r. A
// table lookup, since the preprocessor's tokeniser asks it of every character.
struct SpaceTable {
  bool space[256] = {};
  constexpr SpaceTable() {
    for (int c = 0; c < 256; ++c) space[c] = c == ' ' || (c >= '\t' && c <= '\r');
  }
};
inline constexpr SpaceTable kSpaceTable{};
inline bool is_space(char c) { return kSpaceTable.space[static_cast<unsigned char>(c)]; }
// The first character at or after p that is not a blank.
inline const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Equality and prefix tests that ignore the case of ASCII letters.
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}
// Whether the NUL-terminated `text` begins with `prefix`.
inline bool starts_with_nocase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (ascii_lower(*text) != ascii_lower(*prefix)) return false;
  return true;
}

// Binary search in a table of `count` texts sorted by byte value; index or -1.
int find_name(const char* text, const char* const* table, int count);

// Wrap a text in quotes unless it already is (see the quoting rule).
void quote_text(std::string& text);

// Value of a numeric literal as a signed 32-bit number. Sets *error and
// returns 0 when the text is not a number. An overflow is the warning of
// class number-overflow, reported through `rep`.
int32_t read_number(const char* text, bool* error, ErrorReporter rep);

// Value of the characters of a quoted constant (first character lowest).
int32_t char_constant_value(const char* start, int length, bool* warn);

// Output name from the input name unless one is already set.
void derive_output_name(const std::string& input, std::string& output, const char* extension,
                        ErrorReporter rep);

// Opens a file for reading (mode "r" or "rb"). A name that opens but cannot be
// read from, such as a directory, counts as a file that does not open: the
// result is nullptr. Nothing is consumed from a file that is returned.
std::FILE* open_input_file(const char* name, const char* mode);

// Close a file that was written; false when a write or the close failed
// (a full disk, say), so the caller can fail the run instead of leaving a
// truncated file behind as if all was well.
bool close_written_file(std::FILE* file);

// Delete an output of a failed run. Only plain files (or links) are removed:
// an output named /dev/null, /dev/full or a FIFO must survive the failure.
void remove_written_file(const std::string& name);

// Allocation failure anywhere ends the run with the Fatal "out of memory":
// installs a new-handler that reports through `rep`.
void install_out_of_memory_handler(ErrorReporter rep);

}  // namespace fenk
