#include "parse/scanner.h"

#include <cstring>
#include <string>

#include "core/util.h"
#include "isa/insns.h"

namespace fenk {

namespace {

constexpr size_t kMaxIdentifier = 4095;
constexpr size_t kMaxReservedLength = ReservedWords::kMaxLength;

// Prefix names, sorted; the id of entry i is kPrefixA16 + i.
static_assert(kPrefixA16 == kRegisterCount + 1, "prefix ids follow the register numbers");
#define FENK_NAME(NAME) constexpr LowerName kPrefixText##NAME{#NAME};
FENK_PREFIXES(FENK_NAME)
#undef FENK_NAME
const char* const kPrefixNames[] = {
#define FENK_NAME(NAME) kPrefixText##NAME.text,
    FENK_PREFIXES(FENK_NAME)
#undef FENK_NAME
};

// Special words of the operand syntax, sorted; entry i is SpecialWord i.
#define FENK_NAME(NAME) constexpr LowerName kSpecialText##NAME{#NAME};
FENK_SPECIAL_WORDS(FENK_NAME)
#undef FENK_NAME
const char* const kSpecialNames[] = {
#define FENK_NAME(NAME) kSpecialText##NAME.text,
    FENK_SPECIAL_WORDS(FENK_NAME)
#undef FENK_NAME
};

// The conditional families, tried in this order.
struct ConditionalStem {
  const char* stem;
  int32_t instruction;
};
const ConditionalStem kConditionalStems[] = {{"cmov", I_CMOV}, {"j", I_J}, {"set", I_SET}};

using scan_chars::has;
using scan_chars::kDigit;
using scan_chars::kIdentChar;
using scan_chars::kIdentStart;
using scan_chars::kLetter;
using scan_chars::kSingle;
using scan_chars::kSpace;
using scan_chars::is_digit;
using scan_chars::is_ident_char;
using scan_chars::is_ident_start;
using scan_chars::is_letter;

}  // namespace

// Every register, mnemonic, conditional instruction (stem plus condition),
// prefix and special word, with the token it becomes. Where a word would fit
// more than one group the first group in that order wins.
ReservedWords::ReservedWords() {
  for (int i = 0; i < kRegisterCount; ++i) add(register_names[i], kTokRegister, i + 1, 0);
  for (int i = 0; i < kMnemonicCount; ++i) add(mnemonic_names[i], kTokInstruction, i, 0);
  for (const ConditionalStem& family : kConditionalStems)
    for (int i = 0; i < kConditionCount; ++i)
      add(std::string(family.stem) + condition_names[i], kTokInstruction, family.instruction,
          i);
  for (int i = 0; i < kPrefixCount; ++i) add(kPrefixNames[i], kTokPrefix, kPrefixA16 + i, 0);
  for (int i = 0; i < kSpecialCount; ++i) add(kSpecialNames[i], kTokSpecial, i, 0);
  add("seg", kTokSeg, 0, 0);
  add("wrt", kTokWrt, 0, 0);
}

void ReservedWords::add(const std::string& word, int16_t kind, int32_t value, int32_t value2) {
  if (word.empty() || word.size() > kMaxReservedLength) return;
  uint64_t key0;
  uint32_t key1;
  pack(word.data(), word.size(), key0, key1);
  uint32_t i = hash(key0, key1) & kMask;
  for (; slots_[i] != 0; i = (i + 1) & kMask) {
    const Entry& old = entries_[slots_[i] - 1];
    if (old.length == word.size() && std::memcmp(old.name, word.data(), word.size()) == 0)
      return;  // an earlier group has it
  }
  entries_.emplace_back();
  slots_[i] = static_cast<uint16_t>(entries_.size());
  Entry& e = entries_.back();
  std::memcpy(e.name, word.data(), word.size());
  e.name[word.size()] = '\0';
  e.length = static_cast<uint8_t>(word.size());
  e.key0 = key0;
  e.key1 = key1;
  e.kind = kind;
  e.value = value;
  e.value2 = value2;
}

namespace {

const ReservedWords& reserved_words() {
  static const ReservedWords words;
  return words;
}

// The value of a hexadecimal digit, -1 for other characters.
struct HexDigitValue {
  int8_t value[256] = {};
  constexpr HexDigitValue() {
    for (int c = 0; c < 256; ++c)
      value[c] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1);
  }
};
constexpr HexDigitValue kHexDigitValue{};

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

Scanner::Scanner(ErrorReporter rep) : rep_(rep), words_(&reserved_words()) {}

int Scanner::scan(void* state, ScanToken& tok) { return static_cast<Scanner*>(state)->next(tok); }

const char* Scanner::copy_to_new_block(const char* start, size_t length) {
  constexpr size_t kBlockSize = 4096;
  const size_t need = length + 1;
  if (blocks_.empty() || used_ + need > blocks_[block_].size) {
    if (!blocks_.empty()) {
      ++block_;
      used_ = 0;
    }
    if (block_ == blocks_.size()) {
      blocks_.push_back({nullptr, 0});
    }
    Block& b = blocks_[block_];
    if (b.size < need) {
      b.size = need > kBlockSize ? need : kBlockSize;
      b.data = std::make_unique<char[]>(b.size);
    }
  }
  char* out = blocks_[block_].data.get() + used_;
  std::memcpy(out, start, length);
  out[length] = '\0';
  used_ += need;
  return out;
}

int Scanner::read_literal(const char* start, size_t length, ScanToken& tok) {
  // The number reader wants the literal alone, ended by a null.
  char small[64];
  std::string large;
  const char* digits = small;
  if (length < sizeof small) {
    std::memcpy(small, start, length);
    small[length] = '\0';
  } else {
    large.assign(start, length);
    digits = large.c_str();
  }
  bool error = false;
  int32_t v = read_number(digits, &error, rep_);
  if (error) return tok.kind = kTokBadNumber;
  tok.value = v;
  return tok.kind = kTokNumber;
}

// Identifiers and reserved words; `p` is at the first character.
int Scanner::scan_word(const char* p, ScanToken& tok) {
  const char* start = p;
  do ++p;
  while (is_ident_char(*p));
  cursor_ = p;
  const size_t length = static_cast<size_t>(p - start);
  if (length <= kMaxReservedLength) {
    uint64_t key0;
    uint32_t key1;
    ReservedWords::pack(start, length, key0, key1);
    uint64_t low0 = key0;
    uint32_t low1 = key1;
    ReservedWords::fold(length, low0, low1);
    if (const ReservedWords::Entry* e = words_->find(low0, low1, length)) {
      tok.value = e->value;
      tok.value2 = e->value2;
      tok.kind = e->kind;
      // A reserved word written as the table holds it needs no copy: its
      // text is the table's. (Both ends are calls the function ends with,
      // so the usual word saves no registers.)
      if (low0 != key0 || low1 != key1) return copied(start, length, tok);
      tok.text = e->name;
      return tok.kind;
    }
  }
  return name(start, length, tok);
}

int Scanner::name(const char* start, size_t length, ScanToken& tok) {
  if (length > kMaxIdentifier) length = kMaxIdentifier;
  // The copy made here while the block has room, else by a call the
  // function ends with (so the usual name saves no registers).
  if (blocks_.empty() || used_ + length + 1 > blocks_[block_].size)
    return name_in_new_block(start, length, tok);
  char* out = blocks_[block_].data.get() + used_;
  for (size_t i = 0; i < length; ++i) out[i] = start[i];
  out[length] = '\0';
  used_ += length + 1;
  tok.text = out;
  return tok.kind = kTokIdentifier;
}

int Scanner::name_in_new_block(const char* start, size_t length, ScanToken& tok) {
  tok.text = copy_to_new_block(start, length);
  return tok.kind = kTokIdentifier;
}

int Scanner::copied(const char* start, size_t length, ScanToken& tok) {
  tok.text = copy(start, length);
  return tok.kind;
}

int Scanner::scan_other(const char* p, ScanToken& tok) {
  const int kind = scan_rest(p, tok);
  cursor_ = p;
  return kind;
}

// Everything but words, single characters and the end, on a cursor of its
// own: a local the compiler keeps in a register.
int Scanner::scan_rest(const char*& p, ScanToken& tok) {
  const char c = *p;
  if (c == '$' && is_ident_start(p[1])) {
    // The "$" makes the word a name, whatever it spells.
    const char* start = ++p;
    do ++p;
    while (is_ident_char(*p));
    return name(start, static_cast<size_t>(p - start), tok);
  }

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
      while (is_letter(*p) || is_digit(*p) ||
             ((*p == '+' || *p == '-') && (p[-1] == 'e' || p[-1] == 'E')))
        ++p;
      tok.text = copy(start, static_cast<size_t>(p - start));
      return tok.kind = kTokFloat;
    }
    const size_t length = static_cast<size_t>(p - start);
    // Up to nine decimal digits, or 0x and up to eight hexadecimal ones, are
    // a number the reader would take as it is (it cannot overflow).
    if (length <= 9) {
      int32_t v = 0;
      size_t i = 0;
      while (i < length && is_digit(start[i])) v = v * 10 + (start[i++] - '0');
      if (i == length) {
        tok.value = v;
        return tok.kind = kTokNumber;
      }
    }
    if (length >= 3 && length <= 10 && start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) {
      uint32_t v = 0;
      size_t i = 2;
      for (; i < length; ++i) {
        const int digit = kHexDigitValue.value[static_cast<unsigned char>(start[i])];
        if (digit < 0) break;
        v = v << 4 | static_cast<uint32_t>(digit);
      }
      if (i == length) {
        tok.value = static_cast<int32_t>(v);
        return tok.kind = kTokNumber;
      }
    }
    return read_literal(start, length, tok);
  }

  // Quoted constants: the text stays in the line.
  if (c == '\'' || c == '"') {
    const char* start = p + 1;
    const char* end = std::strchr(start, c);
    if (!end) {
      p = start + std::strlen(start);
      return tok.kind = kTokBadNumber;
    }
    p = end + 1;
    tok.text = start;
    tok.value2 = static_cast<int32_t>(end - start);
    tok.value = char_constant_value(start, tok.value2, nullptr);
    return tok.kind = kTokNumber;
  }

  // Only these characters start an operator of two.
  switch (c) {
    case '>': case '<': case '/': case '%': case '=': case '!': case '&': case '^': case '|':
      for (const TwoCharOp& op : kTwoCharOps) {
        if (c == op.first && p[1] == op.second) {
          p += 2;
          return tok.kind = op.kind;
        }
      }
      break;
    default:
      break;
  }

  ++p;
  return tok.kind = static_cast<unsigned char>(c);
}

}  // namespace fenk
