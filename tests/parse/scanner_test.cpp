/*
 * Checks how the scanner cuts a line into tokens and what each token carries. Most tests go
 * through scan_all, which resets the scanner, loads one line and copies the tokens into Tok values
 * that can be compared and printed. The remaining tests drive the scanner directly to pin down
 * where the cursor stops, which texts point into the line and how long copied names stay valid.
 */
#include "parse/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isa/insns.h"

namespace {

using namespace fenk;

// Holds its own copy of the text, so it remains valid after the scanner is reset or the line is
// gone.
struct Tok {
  // The defaults and the implicit conversion let the tables write {kTokDollar} or {'+'} for tokens
  // without values; single-character operators use the character itself as their kind.
  Tok(int k, int32_t v = 0, int32_t v2 = 0, std::string t = "")
      : kind(k), value(v), value2(v2), text(std::move(t)) {}
  int kind;
  int32_t value;
  int32_t value2;
  std::string text;  // "" when the token has none
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.kind << " " << t.value << " " << t.value2 << " '" << t.text << "'}";
}

// All tokens of a line up to (not including) End.
std::vector<Tok> scan_all(Scanner& s, const char* line) {
  std::vector<Tok> out;
  // The reset lets one scanner serve many lines, but it ends the life of names copied earlier,
  // which is why the texts are copied out below.
  s.reset();
  s.set_line(line);
  ScanToken t;
  // The guard ends the loop after 100 tokens, so a scanner that never reaches the end fails the
  // comparison instead of hanging. The token is reused for each call, so a text or second value
  // left over from the previous token would show up as a mismatch.
  for (int guard = 0; guard < 100 && s.next(t) != kTokEnd; ++guard) {
    std::string text;
    // A number token with text is a quoted string. Its text points into the line and has no
    // terminator at the closing quote, so value2 supplies the length.
    if (t.text) text = t.kind == kTokNumber ? std::string(t.text, t.value2) : t.text;
    out.push_back({t.kind, t.value, t.value2, text});
  }
  return out;
}

struct ScanCase {
  const char* line;
  std::vector<Tok> tokens;
};

TEST(Scanner, WordsNumbersQuotesAndOperators) {
  // A quoted string has its first character in the low byte: 'ab' is 0x61 + 0x62 * 256 = 0x6261. A
  // dollar before a digit starts a hexadecimal number, so $1F is 31, but before a letter it makes
  // a plain name, so $FF and $mov are identifiers. A float needs its point, which makes 1e5 a bad
  // number. 0xFFFFFFFF fills all 32 bits and reads as -1. In 0x12$3 the dollar ends the first
  // number and begins a second.
  const ScanCase cases[] = {
      {"mov", {{kTokInstruction, I_MOV, 0, "mov"}}},
      {"MOV", {{kTokInstruction, I_MOV, 0, "MOV"}}},
      {"$mov", {{kTokIdentifier, 0, 0, "mov"}}},
      {"jnz", {{kTokInstruction, I_J, 23, "jnz"}}},
      {"cmovge", {{kTokInstruction, I_CMOV, 7, "cmovge"}}},
      {"SetA", {{kTokInstruction, I_SET, 0, "SetA"}}},
      {"jmp", {{kTokInstruction, I_JMP, 0, "jmp"}}},
      {"jx", {{kTokIdentifier, 0, 0, "jx"}}},
      {"prefetchnta", {{kTokInstruction, I_PREFETCHNTA, 0, "prefetchnta"}}},
      {"eax", {{kTokRegister, 33, 0, "eax"}}},
      {"ST0", {{kTokRegister, 57, 0, "ST0"}}},
      {"times", {{kTokPrefix, 91, 0, "times"}}},
      {"a16 repnz", {{kTokPrefix, 81, 0, "a16"}, {kTokPrefix, 89, 0, "repnz"}}},
      {"word", {{kTokSpecial, 11, 0, "word"}}},
      {"Byte", {{kTokSpecial, 0, 0, "Byte"}}},
      {"seg wrt", {{kTokSeg, 0, 0, "seg"}, {kTokWrt, 0, 0, "wrt"}}},
      {"$ ", {{kTokDollar}}},
      {"$$", {{kTokDoubleDollar}}},
      {"$+1", {{kTokDollar}, {'+'}, {kTokNumber, 1}}},
      {"$1F", {{kTokNumber, 31}}},
      {"$FF", {{kTokIdentifier, 0, 0, "FF"}}},
      {"12h", {{kTokNumber, 18}}},
      {"0x10", {{kTokNumber, 16}}},
      {"1.5e-3", {{kTokFloat, 0, 0, "1.5e-3"}}},
      {"3.0E+10,", {{kTokFloat, 0, 0, "3.0E+10"}, {','}}},
      {"1e5", {{kTokBadNumber}}},
      {"12hx", {{kTokBadNumber}}},
      {"'ab'", {{kTokNumber, 0x6261, 2, "ab"}}},
      {"\"a;b\",1", {{kTokNumber, 0x623B61, 3, "a;b"}, {','}, {kTokNumber, 1}}},
      {"''", {{kTokNumber, 0, 0, ""}}},
      {"'ab", {{kTokBadNumber}}},
      {"a<>b", {{kTokIdentifier, 0, 0, "a"}, {kTokNotEqual}, {kTokIdentifier, 0, 0, "b"}}},
      {"a==b", {{kTokIdentifier, 0, 0, "a"}, {'='}, {kTokIdentifier, 0, 0, "b"}}},
      {"a-1", {{kTokIdentifier, 0, 0, "a"}, {'-'}, {kTokNumber, 1}}},
      {">> << // %% != <= >= && ^^ || = < > % / ^ |",
       {{kTokShr}, {kTokShl}, {kTokSignedDiv}, {kTokSignedMod}, {kTokNotEqual}, {kTokLessEq},
        {kTokGreaterEq}, {kTokLogicalAnd}, {kTokLogicalXor}, {kTokLogicalOr}, {'='}, {'<'},
        {'>'}, {'%'}, {'/'}, {'^'}, {'|'}}},
      {"[es:bx+4]", {{'['}, {kTokRegister, 39, 0, "es"}, {':'}, {kTokRegister, 7, 0, "bx"},
                     {'+'}, {kTokNumber, 4}, {']'}}},
      {"..@1.x ?a @b _c .d$#~", {{kTokIdentifier, 0, 0, "..@1.x"}, {kTokIdentifier, 0, 0, "?a"},
                                {kTokIdentifier, 0, 0, "@b"}, {kTokIdentifier, 0, 0, "_c"},
                                {kTokIdentifier, 0, 0, ".d$#~"}}},
      {"aaaaaaaaaaaa", {{kTokIdentifier, 0, 0, "aaaaaaaaaaaa"}}},
      // Letters of a reserved word replaced by `@' or `_' (the characters
      // next to the capitals) make a plain name.
      {"e@x _ax @x jm_ MO@ PUS_", {{kTokIdentifier, 0, 0, "e@x"}, {kTokIdentifier, 0, 0, "_ax"},
                                   {kTokIdentifier, 0, 0, "@x"}, {kTokIdentifier, 0, 0, "jm_"},
                                   {kTokIdentifier, 0, 0, "MO@"}, {kTokIdentifier, 0, 0, "PUS_"}}},
      {"0x0 0XfF 0xFFFFFFFF 0x00000000a", {{kTokNumber, 0}, {kTokNumber, 255},
                                           {kTokNumber, -1}, {kTokNumber, 10}}},
      {"0x 0xg 0x1fh 0x12$3",
       {{kTokBadNumber}, {kTokBadNumber}, {kTokBadNumber}, {kTokNumber, 0x12}, {kTokNumber, 3}}},
      {"; mov", {}},
      {"nop ; comment", {{kTokInstruction, I_NOP, 0, "nop"}}},
      {"  \t ", {}},
  };
  Scanner s;
  for (const ScanCase& c : cases) EXPECT_EQ(scan_all(s, c.line), c.tokens) << c.line;
}

// Every reserved word, however its letters are cased, is the token its
// lower-case spelling is.
TEST(Scanner, ReservedWordsInAnyCase) {
  std::vector<std::string> words;
  for (int i = 0; i < kRegisterCount; ++i) words.push_back(register_names[i]);
  for (int i = 0; i < kMnemonicCount; ++i) words.push_back(mnemonic_names[i]);
  // Conditional mnemonics are not in the mnemonic table, so they are built here from each stem and
  // condition name.
  for (const char* stem : {"cmov", "j", "set"})
    for (int i = 0; i < kConditionCount; ++i) words.push_back(std::string(stem) + condition_names[i]);
  for (const char* w : {"a16", "o32", "lock", "repnz", "times", "byte", "nosplit", "tword", "seg"})
    words.push_back(w);
  Scanner s;
  for (const std::string& w : words) {
    const std::vector<Tok> lower = scan_all(s, w.c_str());
    ASSERT_EQ(lower.size(), 1u) << w;
    // Words of 12 letters or more are not recognized as reserved even in lower case, so there is
    // no cased form to compare.
    if (w.size() > 11) {
      EXPECT_EQ(lower[0].kind, kTokIdentifier) << w;  // too long to be reserved
      continue;
    }
    EXPECT_NE(lower[0].kind, kTokIdentifier) << w;
    std::string upper = w, mixed = w;
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i] >= 'a' && w[i] <= 'z') {
        upper[i] = static_cast<char>(w[i] - 'a' + 'A');
        // Capitals go on the odd positions only, so "mov" is tried as "MOV" and "mOv"; digits, as
        // in a16, are left alone.
        if (i % 2) mixed[i] = upper[i];
      }
    }
    for (const std::string& v : {upper, mixed}) {
      std::vector<Tok> got = scan_all(s, v.c_str());
      ASSERT_EQ(got.size(), 1u) << v;
      // The token keeps the spelling of the source. That is checked first, then the text is
      // overwritten so that the comparison below covers the kind and both values.
      EXPECT_EQ(got[0].text, v);
      got[0].text = w;
      EXPECT_EQ(got[0], lower[0]) << v;
    }
  }
}

TEST(Scanner, EndLeavesTheCursorOnTheSemicolon) {
  Scanner s;
  const char* line = "1 ;x";
  s.set_line(line);
  ScanToken t;
  s.next(t);
  EXPECT_EQ(s.next(t), kTokEnd);
  // The semicolon is at index 2, after the number and the space. The scanner does not step past
  // it, so asking again gives the end once more.
  EXPECT_EQ(s.cursor(), line + 2);
  EXPECT_EQ(s.next(t), kTokEnd);
}

TEST(Scanner, QuotedTextPointsIntoTheLine) {
  Scanner s;
  const char* line = "db 'xyz'";
  s.set_line(line);
  ScanToken t;
  s.next(t);
  s.next(t);
  // The quote is at index 3, so the text starts at index 4 of the caller's own buffer; the line
  // must outlive the token.
  EXPECT_EQ(t.text, line + 4);
}

// A name is cut to 4095 characters, and the 905 left over are skipped instead of becoming a second
// name, so the next token is y.
TEST(Scanner, LongIdentifiersAreCutAndCopiesSurviveUntilReset) {
  std::string line(5000, 'x');
  line += " y";
  Scanner s;
  s.set_line(line.c_str());
  ScanToken a, b;
  s.next(a);
  s.next(b);
  EXPECT_EQ(a.kind, kTokIdentifier);
  // This is read after the second scan, so it also shows that scanning y did not overwrite the
  // first name.
  EXPECT_EQ(std::string(a.text), std::string(4095, 'x'));
  EXPECT_STREQ(b.text, "y");
  // The first copy is still intact after later scans.
  EXPECT_EQ(std::string(a.text).size(), 4095u);
}

}  // namespace
