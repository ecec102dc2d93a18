/*
 * Helper routines for names, numbers, character constants and files, stateless apart from the
 * process-wide reporter kept for the out-of-memory handler. Comparisons that ignore case fold only
 * ASCII letters and order by unsigned byte. Failures come back as a flag, -1, null or false, while
 * numeric overflow, a clashing output name and exhausted memory go to an ErrorReporter.
 */
#include "core/util.h"

#include <cctype>
#include <filesystem>
#include <system_error>
#include <cstring>
#include <new>

namespace fenk {

namespace {

// The range test keeps bytes from 0x80 up out of a literal whatever the locale.
bool is_literal_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u < 0x80 && std::isalnum(u)) || c == '$';
}

// The lower-case byte value, 0..255, so that texts order by unsigned bytes.
int lower_byte(char c) { return static_cast<unsigned char>(ascii_lower(c)); }

}  // namespace

int text_compare_nocase(const char* a, const char* b) {
  while (*a && ascii_lower(*a) == ascii_lower(*b)) {
    ++a;
    ++b;
  }
  int ca = lower_byte(*a), cb = lower_byte(*b);
  if (ca == cb) return 0;
  return ca < cb ? -1 : 1;
}

int text_compare_nocase_n(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int ca = lower_byte(a[i]), cb = lower_byte(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

// Case-sensitive, and relies on strcmp order; an empty table gives -1 because hi starts below lo.
int find_name(const char* text, const char* const* table, int count) {
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = std::strcmp(text, table[mid]);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

void quote_text(std::string& text) {
  // The size test keeps a lone quote character from passing as quoted text.
  if (text.size() > 1 && text.front() == text.back() && (text.front() == '"' || text.front() == '\''))
    return;
  char q = text.find('"') != std::string::npos ? '\'' : '"';
  text = q + text + q;
}

int32_t read_number(const char* text, bool* error, ErrorReporter rep) {
  *error = false;
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // Only the leading run of letters, digits and $ is read: "12+3" gives 12, and "- 5" fails
  // because nothing follows the sign directly.
  const char* end = p;
  while (is_literal_char(*end)) ++end;

  uint32_t radix;
  // Prefixes are tested before suffixes, so 0x1b is hexadecimal 27 while 101b is binary 5.
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    radix = 16;
    p += 2;
  } else if (p < end && *p == '$') {
    radix = 16;
    ++p;
  } else if (p < end) {
    switch (end[-1]) {
      case 'h': case 'H': radix = 16; --end; break;
      case 'q': case 'Q': case 'o': case 'O': radix = 8; --end; break;
      case 'b': case 'B': radix = 2; --end; break;
      default: radix = 10; break;
    }
  } else {
    radix = 10;
  }

  if (p >= end) {
    *error = true;
    return 0;
  }

  // limit is 2^32 / radix, computed in 32 bits: 429496729 for decimal, where a next digit of 6 or
  // more passes 4294967295. The other radixes divide 2^32 exactly, so at the limit any further
  // digit overflows.
  const uint32_t limit = 0x80000000u / (radix / 2);
  const uint32_t last = radix == 10 ? 6 : 0;
  uint32_t value = 0;
  bool overflow = false;
  for (; p < end; ++p) {
    char c = *p;
    if (c < '0' || (c > '9' && c < 'A')) {
      *error = true;
      return 0;
    }
    uint32_t digit;
    if (c >= 'a')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      digit = static_cast<uint32_t>(c - '0');
    if (digit >= radix) {
      *error = true;
      return 0;
    }
    if (value > limit || (value == limit && digit >= last)) overflow = true;
    value = value * radix + digit;
  }

  // Overflow leaves *error false, and the value modulo 2^32 is still returned.
  if (overflow)
    rep(sev::Warning | warn_class(kWarnNumberOverflow) | sev::NotInFinal,
        "numeric constant %s does not fit in 32 bits", text);
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int32_t char_constant_value(const char* start, int length, bool* warn) {
  uint32_t value = 0;
  for (int i = length - 1; i >= 0; --i) {
    // The top byte is about to be shifted out. "ab" gives 0x6261; "abcde" keeps its first four
    // characters and sets *warn, which is not cleared here.
    if ((value & 0xFF000000u) && warn) *warn = true;
    value = (value << 8) + static_cast<unsigned char>(start[i]);
  }
  return static_cast<int32_t>(value);
}

void derive_output_name(const std::string& input, std::string& output, const char* extension,
                        ErrorReporter rep) {
  if (!output.empty()) return;
  output = input;
  // The extension is what follows the last "." of the final path component;
  // a dot in a directory name is not an extension.
  size_t slash = output.rfind('/');
  size_t dot = output.rfind('.');
  size_t pos = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                   ? output.size()
                   : dot;
  // With ".o", x.asm becomes x.o; x.o itself would name the input again, so it falls through to
  // the fixed name.
  if (output.compare(pos, std::string::npos, extension) != 0) {
    output.replace(pos, std::string::npos, extension);
    return;
  }
  if (*extension)
    rep(sev::Warning | sev::NoLocation,
        "file name already ends in `%s': output will be in `fenk.out'", extension);
  else
    rep(sev::Warning | sev::NoLocation,
        "file name already has no extension: output will be in `fenk.out'");
  output = "fenk.out";
}

std::FILE* open_input_file(const char* name, const char* mode) {
  std::FILE* f = std::fopen(name, mode);
  if (!f) return nullptr;
  // A directory opens on some systems, but its first read fails.
  int c = std::fgetc(f);
  if (c == EOF) {
    if (std::ferror(f)) {
      std::fclose(f);
      return nullptr;
    }
    // An empty file is valid input, so its end-of-file mark is cleared.
    std::clearerr(f);
  } else {
    std::ungetc(c, f);
  }
  return f;
}

namespace {

// The new-handler is process-wide by nature, so the reporter it uses is too.
ErrorReporter out_of_memory_reporter;

void out_of_memory() {
  ErrorReporter rep = out_of_memory_reporter;
  // Report once; a failure while reporting must not recurse.
  std::set_new_handler(nullptr);
  if (rep) rep(sev::Fatal | sev::NoLocation, "out of memory");
  // Reached when no reporter is bound or it returns; a plain return would make operator new try
  // again.
  throw std::bad_alloc();
}

}  // namespace

void install_out_of_memory_handler(ErrorReporter rep) {
  out_of_memory_reporter = rep;
  std::set_new_handler(&out_of_memory);
}

bool close_written_file(std::FILE* file) {
  bool ok = std::fflush(file) == 0 && !std::ferror(file);
  // fclose stands first so that the file is closed even after a failed flush.
  return std::fclose(file) == 0 && ok;
}

void remove_written_file(const std::string& name) {
  if (name.empty()) return;
  std::error_code ec;
  // Does not follow links, so a link is removed and its target stays.
  auto st = std::filesystem::symlink_status(name, ec);
  if (ec) return;
  if (std::filesystem::is_regular_file(st) || std::filesystem::is_symlink(st))
    std::filesystem::remove(name, ec);
}

}  // namespace fenk
