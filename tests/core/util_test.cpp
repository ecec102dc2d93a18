/*
 * Checks the helpers shared by the assembler: number and character constants, output names,
 * quoting, text comparison, name search, file opening, the out-of-memory handler, segment numbers
 * and source positions. Many tests walk a table of inputs and expected results, with SCOPED_TRACE
 * naming the failing row. Where a helper can report, a Captured object supplies the reporter and
 * keeps its messages, so a test can also require silence.
 */
#include "core/util.h"

#include "core/segment.h"
#include "core/srcpos.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using fenk::ErrorReporter;

// Collects every message as "severity-word|text".
struct Captured {
  std::vector<std::pair<int, std::string>> messages;
  // The reporter holds a pointer to this object, which must therefore outlive it and stay in
  // place. Each message is stored as its severity bits and its formatted text, cut to 511
  // characters.
  ErrorReporter reporter() {
    return ErrorReporter{this, [](void* self, int severity, const char* fmt, va_list ap) {
                           char buf[512];
                           std::vsnprintf(buf, sizeof buf, fmt, ap);
                           static_cast<Captured*>(self)->messages.emplace_back(severity, buf);
                         }};
  }
};

struct NumberCase {
  const char* text;
  int32_t value;
  // `error` is the flag read_number sets for malformed text, without a message; `overflow` expects
  // a warning while the value is still returned.
  bool error;
  bool overflow;
};

TEST(ReadNumber, RadixSuffixesErrorsAndOverflow) {
  // Values wrap to 32 bits and are then read as signed. 2147483648 fits in 32 bits, so it becomes
  // INT32_MIN silently; 4294967300 is 2^32 + 4, so it gives 4 and a warning. "0b" is the digit 0
  // with a binary suffix, not a prefix lacking digits.
  const NumberCase cases[] = {
      {"0x1F", 31, false, false},
      {"0X1f", 31, false, false},
      {"$1F", 31, false, false},
      {"1Fh", 31, false, false},
      {"1fH", 31, false, false},
      {"777q", 511, false, false},
      {"777o", 511, false, false},
      {"777Q", 511, false, false},
      {"101b", 5, false, false},
      {"0b", 0, false, false},
      {"12", 12, false, false},
      {"  42", 42, false, false},
      {"-5", -5, false, false},
      {"0x1b", 27, false, false},       // "b" is a hex digit after 0x
      {"0ffffffffh", -1, false, false},
      {"2147483648", INT32_MIN, false, false},
      {"4294967295", -1, false, false},
      {"4294967296", 0, false, true},
      {"4294967300", 4, false, true},
      {"0x100000000", 0, false, true},
      {"100000000h", 0, false, true},
      {"11111111111111111111111111111111b", -1, false, false},
      {"111111111111111111111111111111111b", -1, false, true},
      {"37777777777q", -1, false, false},
      {"40000000000q", 0, false, true},
      {"-4294967296", 0, false, true},
      {"1$2", 0, true, false},
      {"12a", 0, true, false},
      {"", 0, true, false},
      {"-", 0, true, false},
      {"0x", 0, true, false},
      {"$", 0, true, false},
      {"h", 0, true, false},
      {"0x10h", 0, true, false},  // h is a digit of value 17
      {"19q", 0, true, false},
      {"102b", 0, true, false},
      {"99999999999x", 0, true, false},  // an error hides the overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Captured cap;
    // Starts as the opposite of the expected flag, so read_number has to write it on success as
    // well as on failure.
    bool error = !c.error;
    int32_t v = fenk::read_number(c.text, &error, cap.reporter());
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(error, c.error);
    // Exactly one warning on overflow, and none for malformed text, however many digits it has.
    ASSERT_EQ(cap.messages.size(), c.overflow ? 1u : 0u);
    if (c.overflow) {
      EXPECT_EQ(cap.messages[0].first, fenk::sev::Warning | fenk::warn_class(fenk::kWarnNumberOverflow) |
                                           fenk::sev::NotInFinal);
      EXPECT_EQ(cap.messages[0].second,
                std::string("numeric constant ") + c.text + " does not fit in 32 bits");
    }
  }
}

TEST(CharConstant, FirstCharacterLowestAndOverlongWarns) {
  // The first character is the lowest byte: "ab" is 0x61 + (0x62 << 8) = 0x6261. Characters after
  // the fourth are dropped with a warning. Bytes from 0x80 up count as unsigned, otherwise
  // "\xff\x80" would spread its sign into the upper half.
  struct Case {
    const char* text;
    int32_t value;
    bool warn;
  } cases[] = {
      {"", 0, false},
      {"a", 0x61, false},
      {"ab", 0x6261, false},
      {"abcd", 0x64636261, false},
      {"abcde", 0x64636261, true},
      {"\xff\x80", static_cast<int32_t>(0x80ff), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bool warn = false;
    int len = static_cast<int>(std::string(c.text).size());
    EXPECT_EQ(fenk::char_constant_value(c.text, len, &warn), c.value);
    EXPECT_EQ(warn, c.warn);
  }
}

TEST(DeriveOutputName, ExtensionReplacementAndFallback) {
  // The text from the last dot on is replaced by `ext`, so "a.b.asm" becomes "a.b.obj". When the
  // result would equal the input name, the fallback "fenk.out" is used and a warning tells which.
  struct Case {
    const char* input;
    const char* preset;
    const char* ext;
    const char* result;
    const char* warning;  // null when none
  } cases[] = {
      {"prog.asm", "", ".obj", "prog.obj", nullptr},
      {"prog.asm", "", "", "prog", nullptr},
      {"prog", "", ".obj", "prog.obj", nullptr},
      {"a.b.asm", "", ".obj", "a.b.obj", nullptr},
      {"prog.obj", "", ".obj", "fenk.out",
       "file name already ends in `.obj': output will be in `fenk.out'"},
      {"prog", "", "", "fenk.out", "file name already has no extension: output will be in `fenk.out'"},
      // A dot in a directory name does not start an extension.
      {"dir.x/prog", "", ".obj", "dir.x/prog.obj", nullptr},
      {"dir.x/prog", "", "", "fenk.out",
       "file name already has no extension: output will be in `fenk.out'"},
      {"prog.asm", "given.bin", ".obj", "given.bin", nullptr},
      {"prog.OBJ", "", ".obj", "prog.obj", nullptr},  // the comparison is case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Captured cap;
    // Both input and result: a name already present is kept as it is, and no warning is given.
    std::string out = c.preset;
    fenk::derive_output_name(c.input, out, c.ext, cap.reporter());
    EXPECT_EQ(out, c.result);
    if (c.warning) {
      ASSERT_EQ(cap.messages.size(), 1u);
      EXPECT_EQ(cap.messages[0].first, fenk::sev::Warning | fenk::sev::NoLocation);
      EXPECT_EQ(cap.messages[0].second, c.warning);
    } else {
      EXPECT_TRUE(cap.messages.empty());
    }
  }
}

TEST(QuoteText, WrapsUnlessAlreadyQuoted) {
  // Double quotes are the default; a text that contains one is wrapped in single quotes instead.
  // To count as already quoted, a text needs two separate matching quotes at its ends, which is
  // why a lone quote is still wrapped.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"a\"b", "'a\"b'"},
      {"'abc'", "'abc'"},
      {"\"abc\"", "\"abc\""},
      {"'", "\"'\""},        // a single quote alone is not a quoted text
      {"\"", "'\"'"},
      {"'abc\"", "''abc\"'"},  // mismatched ends: wrapped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string t = c.in;
    fenk::quote_text(t);
    EXPECT_EQ(t, c.out);
  }
}

// The results are exactly -1, 0 or 1, not just a sign, and a text that is a prefix of the other
// sorts first.
TEST(TextCompare, CaseInsensitiveOrdering) {
  EXPECT_EQ(fenk::text_compare_nocase("ABC", "abc"), 0);
  EXPECT_EQ(fenk::text_compare_nocase("abc", "abd"), -1);
  EXPECT_EQ(fenk::text_compare_nocase("abd", "ABC"), 1);
  EXPECT_EQ(fenk::text_compare_nocase("ab", "abc"), -1);
  EXPECT_EQ(fenk::text_compare_nocase("abc", "ab"), 1);
  EXPECT_EQ(fenk::text_compare_nocase("", ""), 0);
  EXPECT_EQ(fenk::text_compare_nocase_n("MOVSX", "movzx", 3), 0);
  // The first three letters agree and the fourth decides: s sorts before z.
  EXPECT_EQ(fenk::text_compare_nocase_n("MOVSX", "movzx", 4), -1);
  // A limit beyond both texts is harmless: the comparison ends at their terminating nulls.
  EXPECT_EQ(fenk::text_compare_nocase_n("ab", "AB", 10), 0);
  EXPECT_EQ(fenk::text_compare_nocase_n("ab", "ABc", 10), -1);
  EXPECT_EQ(fenk::text_compare_nocase_n("x", "y", 0), 0);
}

TEST(FindName, BinarySearchOverSortedTable) {
  // Must stay in ascending byte order, since the search halves the range by comparison; an
  // unsorted entry could be missed.
  const char* const table[] = {"abs", "bits", "cpu", "extern", "global", "section"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fenk::find_name(table[i], table, 6), i);
  EXPECT_EQ(fenk::find_name("BITS", table, 6), -1);  // case-sensitive
  // These two sort before the first and after the last entry, so the search runs off each end of
  // the range.
  EXPECT_EQ(fenk::find_name("aaa", table, 6), -1);
  EXPECT_EQ(fenk::find_name("zzz", table, 6), -1);
  EXPECT_EQ(fenk::find_name("abs", table, 0), -1);
}

TEST(OpenInputFile, RefusesDirectoriesAndKeepsFirstByte) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/fenk-open-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  // On Linux, fopen in a read mode succeeds on a directory and only the later read fails, so the
  // refusal needs a check of its own.
  EXPECT_EQ(fenk::open_input_file(dir, "r"), nullptr);
  EXPECT_EQ(fenk::open_input_file(dir, "rb"), nullptr);
  EXPECT_EQ(fenk::open_input_file((base + "/missing").c_str(), "rb"), nullptr);

  // Probing for readability must not eat the first byte or the end state.
  for (const std::string& contents : {std::string("AB"), std::string()}) {
    const std::string name = base + "/f";
    std::FILE* w = std::fopen(name.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    std::fputs(contents.c_str(), w);
    std::fclose(w);
    std::FILE* f = fenk::open_input_file(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    // Asks for more than the file holds, so the short read itself sets the end-of-file state
    // tested below.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), contents.size());
    EXPECT_EQ(std::string(buf, contents.size()), contents);
    EXPECT_TRUE(std::feof(f));
    EXPECT_FALSE(std::ferror(f));
    // The end of the file is found by seeking, as for incbin.
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(f), static_cast<long>(contents.size()));
    std::fclose(f);
    // Needed before the next round and for rmdir, which removes only an empty directory.
    std::remove(name.c_str());
  }
  rmdir(dir);
}

TEST(OutOfMemory, HandlerReportsFatalThroughGivenReporter) {
  Captured cap;
  struct Throwing {
    Captured* cap;
  } t{&cap};
  // Records the message and then throws, so the test also shows that the exception passes out
  // through the handler.
  ErrorReporter rep{&t, [](void* self, int severity, const char* fmt, va_list ap) {
                      char buf[128];
                      std::vsnprintf(buf, sizeof buf, fmt, ap);
                      static_cast<Throwing*>(self)->cap->messages.emplace_back(severity, buf);
                      throw fenk::AbortRun{1};
                    }};
  fenk::install_out_of_memory_handler(rep);
  std::new_handler h = std::get_new_handler();
  ASSERT_NE(h, nullptr);
  try {
    // Called directly, which exercises the handler without exhausting memory.
    h();
    FAIL() << "handler returned";
  } catch (const fenk::AbortRun& a) {
    EXPECT_EQ(a.status, 1);
  }
  ASSERT_EQ(cap.messages.size(), 1u);
  EXPECT_EQ(cap.messages[0].first, fenk::sev::Fatal | fenk::sev::NoLocation);
  EXPECT_EQ(cap.messages[0].second, "out of memory");
  // The handler is process-wide while `rep` points at locals of this test, so it must be gone
  // before they are.
  std::set_new_handler(nullptr);
}

// LabelTable::define tests the low bit of a segment as a case of its own; numbers from fresh()
// leave that bit clear.
TEST(SegmentNumbers, EvenNumbersFromZeroUntilReset) {
  fenk::SegmentNumbers n;
  EXPECT_EQ(n.fresh(), 0);
  EXPECT_EQ(n.fresh(), 2);
  EXPECT_EQ(n.fresh(), 4);
  n.reset();
  EXPECT_EQ(n.fresh(), 0);
}

// Each call compares the current position with the caller's saved one and then overwrites the
// saved one. The result is -2 when the file differs, otherwise the distance in lines.
TEST(SourcePosition, ChangedComparesSavedPosition) {
  fenk::SourcePosition pos;
  int32_t line = 7;
  std::optional<std::string> name = std::string("old.asm");
  // No current file: the saved position is taken over.
  EXPECT_EQ(pos.changed(line, name), -2);
  EXPECT_FALSE(name.has_value());
  EXPECT_EQ(line, 0);
  pos.set_file(std::string("a.asm"));
  pos.set_line(10);
  EXPECT_EQ(pos.changed(line, name), -2);
  EXPECT_EQ(name, "a.asm");
  EXPECT_EQ(line, 10);
  // The call before stored the current position, so nothing has changed now.
  EXPECT_EQ(pos.changed(line, name), 0);
  pos.set_line(13);
  EXPECT_EQ(pos.changed(line, name), 3);
  EXPECT_EQ(line, 13);
  pos.set_line(12);
  EXPECT_EQ(pos.changed(line, name), -1);
  pos.set_line(12 + 70000);
  // The distance is narrowed to 16 bits: 70000 - 65536 leaves 4464.
  EXPECT_EQ(pos.changed(line, name), static_cast<int16_t>(70000));
  // set_file returns the name it replaces.
  EXPECT_EQ(pos.set_file(std::string("b.asm")), "a.asm");
  EXPECT_EQ(pos.changed(line, name), -2);
  EXPECT_EQ(name, "b.asm");
}

}  // namespace
