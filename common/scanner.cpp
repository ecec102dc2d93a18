/*
 * Turns one NUL-terminated assembly line into tokens, one per call, by trying the token shapes in
 * a fixed order at the cursor: word, dollar sign, number, quoted constant, two-character operator,
 * single character. A short word is lower-cased and looked up in the reserved tables, while its
 * text keeps the spelling of the line. Identifier and float text is copied into storage that lasts
 * until it is reset, but quoted text points into the line itself, so the line has to outlive its
 * tokens.
 */
#include "common/scanner.h"

#include <cstring>

#include "common/util.h"
#include "encoder/insns.h"

namespace fenk {

namespace {

constexpr size_t kMaxIdentifier = 4095;
// Longer words are never reserved.
constexpr size_t kMaxReservedLength = 11;

// Prefix names, sorted; the id of entry i is kPrefixA16 + i.
const char* const kPrefixNames[] = {"a16", "a32",   "lock",  "o16",  "o32",  "rep",
                                    "repe", "repne", "repnz", "repz", "times"};
constexpr int kPrefixCount = sizeof(kPrefixNames) / sizeof(kPrefixNames[0]);

// Special words of the operand syntax, sorted; entry i is SpecialWord i.
const char* const kSpecialNames[] = {"byte",  "dword",  "far", "long",  "near", "nosplit",
                                     "qword", "short", "strict", "to", "tword", "word"};
constexpr int kSpecialCount = sizeof(kSpecialNames) / sizeof(kSpecialNames[0]);

// The conditional families, tried in this order.
struct ConditionalStem {
  const char* stem;
  int32_t instruction;
};
const ConditionalStem kConditionalStems[] = {{"cmov", I_CMOV}, {"j", I_J}, {"set", I_SET}};

// ASCII ranges only, independent of the locale. These tests are false for NUL, which is what ends
// the scanning loops at the end of the line.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return is_letter(c) || c == '_' || c == '.' || c == '?' || c == '@'; }
bool is_ident_char(char c) {
  return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '?' || c == '@' || c == '$' ||
         c == '#' || c == '~';
}
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Classify a lower-cased word of at most kMaxReservedLength characters.
int16_t classify_word(const char* word, ScanToken& tok) {
  int i = find_name(word, register_names, kRegisterCount);
  if (i >= 0) {
    // Register ids start at 1, which leaves 0 free and lets the prefix ids follow from 81.
    tok.value = i + 1;
    return kTokRegister;
  }
  i = find_name(word, mnemonic_names, kMnemonicCount);
  if (i >= 0) {
    tok.value = i;
    return kTokInstruction;
  }
  for (const ConditionalStem& family : kConditionalStems) {
    size_t n = std::strlen(family.stem);
    if (std::strncmp(word, family.stem, n) != 0) continue;
    // A matching stem is not enough: the rest must be a condition name, as "ne" in "jne", or the
    // word goes on to the later tables.
    i = find_name(word + n, condition_names, kConditionCount);
    if (i >= 0) {
      tok.value = family.instruction;
      tok.value2 = i;
      return kTokInstruction;
    }
  }
  i = find_name(word, kPrefixNames, kPrefixCount);
  if (i >= 0) {
    tok.value = kPrefixA16 + i;
    return kTokPrefix;
  }
  i = find_name(word, kSpecialNames, kSpecialCount);
  if (i >= 0) {
    tok.value = i;
    return kTokSpecial;
  }
  if (std::strcmp(word, "seg") == 0) return kTokSeg;
  if (std::strcmp(word, "wrt") == 0) return kTokWrt;
  return kTokIdentifier;
}

// Two-character operators, in the order they are tried.
struct TwoCharOp {
  char first, second;
  int16_t kind;
};
const TwoCharOp kTwoCharOps[] = {
    {'>', '>', kTokShr},      {'<', '<', kTokShl},        {'/', '/', kTokSignedDiv},
    {'%', '%', kTokSignedMod}, {'=', '=', '='},            {'<', '>', kTokNotEqual},
    {'!', '=', kTokNotEqual}, {'<', '=', kTokLessEq},     {'>', '=', kTokGreaterEq},
    {'&', '&', kTokLogicalAnd}, {'^', '^', kTokLogicalXor}, {'|', '|', kTokLogicalOr},
};

}  // namespace

int Scanner::scan(void* state, ScanToken& tok) { return static_cast<Scanner*>(state)->next(tok); }

void Scanner::reset() { copies_.clear(); }

// The deque never moves its strings when one is added, so the pointers in earlier tokens stay
// valid, even for short strings stored inline.
const char* Scanner::copy(const char* start, size_t length) {
  copies_.emplace_back(start, length);
  return copies_.back().c_str();
}

// The text pointer of the token that made the newest copy dangles after this.
void Scanner::drop_last() {
  if (!copies_.empty()) copies_.pop_back();
}

int Scanner::next(ScanToken& tok) {
  const char*& p = cursor_;
  tok.value = 0;
  tok.value2 = 0;
  tok.text = nullptr;
  while (is_space(*p)) ++p;
  char c = *p;

  // The cursor stays on the terminator, so further calls return the end token again.
  if (c == '\0' || c == ';') return tok.kind = kTokEnd;

  // Identifiers and reserved words; "$" in front makes the word plain.
  if (is_ident_start(c) || (c == '$' && is_ident_start(p[1]))) {
    bool plain = c == '$';
    if (plain) ++p;
    const char* start = p++;
    while (is_ident_char(*p)) ++p;
    size_t length = static_cast<size_t>(p - start);
    tok.text = copy(start, length < kMaxIdentifier ? length : kMaxIdentifier);
    // The length test also protects the 12-byte buffer below. "$eax" leaves here as the identifier
    // "eax".
    if (plain || length > kMaxReservedLength) return tok.kind = kTokIdentifier;
    char lower[kMaxReservedLength + 1];
    for (size_t i = 0; i < length; ++i) {
      char ch = start[i];
      lower[i] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    lower[length] = '\0';
    return tok.kind = classify_word(lower, tok);
  }

  // A dollar before a digit is left for the number branch, which keeps it in the digits.
  if (c == '$' && !is_letter(p[1]) && !is_digit(p[1])) {
    if (p[1] == '$') {
      p += 2;
      return tok.kind = kTokDoubleDollar;
    }
    ++p;
    return tok.kind = kTokDollar;
  }

  // Numbers and floating-point literals.
  if (is_digit(c) || c == '$') {
    const char* start = p++;
    while (is_letter(*p) || is_digit(*p)) ++p;
    if (*p == '.') {
      ++p;
      // A sign belongs to the literal only right after an e, so "1.5e+3" is one token but "1.5+3"
      // stops before the plus.
      while (is_letter(*p) || is_digit(*p) ||
             ((*p == '+' || *p == '-') && (p[-1] == 'e' || p[-1] == 'E')))
        ++p;
      tok.text = copy(start, static_cast<size_t>(p - start));
      return tok.kind = kTokFloat;
    }
    std::string digits(start, static_cast<size_t>(p - start));
    bool error = false;
    int32_t v = read_number(digits.c_str(), &error, rep_);
    if (error) return tok.kind = kTokBadNumber;
    tok.value = v;
    return tok.kind = kTokNumber;
  }

  // Quoted constants: the text stays in the line.
  if (c == '\'' || c == '"') {
    const char* start = p + 1;
    const char* end = std::strchr(start, c);
    if (!end) {
      // Without a closing quote the rest of the line is consumed, so the next call reports the
      // end.
      p = start + std::strlen(start);
      return tok.kind = kTokBadNumber;
    }
    p = end + 1;
    tok.text = start;
    // The text is not NUL-terminated at the closing quote, so readers need this length: 2 for
    // 'ab', 0 for ''.
    tok.value2 = static_cast<int32_t>(end - start);
    tok.value = char_constant_value(start, tok.value2, nullptr);
    return tok.kind = kTokNumber;
  }

  // Pairs go before single characters, otherwise "<<" would come out as two "<" tokens.
  for (const TwoCharOp& op : kTwoCharOps) {
    if (c == op.first && p[1] == op.second) {
      p += 2;
      return tok.kind = op.kind;
    }
  }

  ++p;
  // The unsigned cast keeps bytes above 127 positive; as a signed char, 0xFF would become -1,
  // which is kTokNone.
  return tok.kind = static_cast<unsigned char>(c);
}

}  // namespace fenk
