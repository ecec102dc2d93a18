// The standard scanner: splits one assembly line into ScanTokens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/report.h"
#include "parse/token.h"

namespace fenk {

// Character classes of the scanner (and of the preprocessor's tokeniser and
// the driver's identifier check), looked up in a table of bits.
namespace scan_chars {
constexpr uint8_t kLetter = 1, kDigit = 2, kIdentStart = 4, kIdentChar = 8, kSpace = 16,
                  kSingle = 32;
struct CharTable {
  uint8_t bits[256] = {};
  constexpr CharTable() {
    for (int c = 0; c < 256; ++c) {
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool digit = c >= '0' && c <= '9';
      bool start = letter || c == '_' || c == '.' || c == '?' || c == '@';
      uint8_t v = 0;
      if (letter) v |= kLetter;
      if (digit) v |= kDigit;
      if (start) v |= kIdentStart;
      if (start || digit || c == '$' || c == '#' || c == '~') v |= kIdentChar;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') v |= kSpace;
      // Characters that are a token by themselves wherever they stand.
      if (c == ',' || c == '[' || c == ']' || c == '+' || c == '-' || c == '*' || c == ':' ||
          c == '(' || c == ')' || c == '~')
        v |= kSingle;
      bits[c] = v;
    }
  }
};
inline constexpr CharTable kChars{};
inline bool has(char c, uint8_t bit) { return kChars.bits[static_cast<unsigned char>(c)] & bit; }
inline bool is_letter(char c) { return has(c, kLetter); }
inline bool is_digit(char c) { return has(c, kDigit); }
inline bool is_ident_start(char c) { return has(c, kIdentStart); }
inline bool is_ident_char(char c) { return has(c, kIdentChar); }
}  // namespace scan_chars

// The reserved words of the operand syntax, hashed for the scanner: the
// table is built in scanner.cpp.
class ReservedWords {
 public:
  // Longer words are never reserved.
  static constexpr size_t kMaxLength = 11;

  struct Entry {
    char name[kMaxLength + 1] = {};
    // The name packed as `pack` packs it, for comparing in registers.
    uint64_t key0 = 0;
    uint32_t key1 = 0;
    uint8_t length = 0;
    int16_t kind = 0;
    int32_t value = 0;
    int32_t value2 = 0;
  };

  ReservedWords();

  // The hash of a packed name.
  static uint32_t hash(uint64_t key0, uint32_t key1) {
    const uint64_t m = (key0 + key1 * 0x9E3779B97F4A7C15ull) * 0xFF51AFD7ED558CCDull;
    return static_cast<uint32_t>(m >> 40);
  }

  // A name of at most kMaxLength characters packed into two
  // integers that tell apart any two names of the same length: the first
  // and the last eight, four or two characters, read only from inside the
  // name.
  static void pack(const char* word, size_t length, uint64_t& key0, uint32_t& key1) {
    key1 = 0;
    if (length >= 8) {
      std::memcpy(&key0, word, 8);
      std::memcpy(&key1, word + length - 4, 4);
    } else if (length >= 4) {
      uint32_t first, last;
      std::memcpy(&first, word, 4);
      std::memcpy(&last, word + length - 4, 4);
      key0 = first | uint64_t{last} << 32;
    } else if (length >= 2) {
      uint16_t first, last;
      std::memcpy(&first, word, 2);
      std::memcpy(&last, word + length - 2, 2);
      key0 = first | uint64_t{last} << 16;
    } else {
      key0 = length ? static_cast<unsigned char>(word[0]) : 0;
    }
  }

  // A packed word with bit 5 set in every byte `pack` took from it: capital
  // letters become small ones. Of the other characters of a word only `@'
  // and `_' change, and into characters no reserved word holds (they are
  // all small letters and digits), so a word folded this way matches an
  // entry exactly when its lower-case form does.
  static void fold(size_t length, uint64_t& key0, uint32_t& key1) {
    key0 |= length >= 4 ? 0x2020202020202020ull : length >= 2 ? 0x20202020ull : 0x20ull;
    key1 |= length >= 8 ? 0x20202020u : 0u;
  }

  // The entry of a lower-cased word of `length` characters, packed, or null.
  const Entry* find(uint64_t key0, uint32_t key1, size_t length) const {
    for (uint32_t i = hash(key0, key1) & kMask;; i = (i + 1) & kMask) {
      const uint16_t slot = slots_[i];
      if (slot == 0) return nullptr;
      const Entry& e = entries_[slot - 1];
      if (e.key0 == key0 && e.key1 == key1 && e.length == length) return &e;
    }
  }

 private:
  static constexpr uint32_t kSlots = 8192;
  static constexpr uint32_t kMask = kSlots - 1;

  void add(const std::string& word, int16_t kind, int32_t value, int32_t value2);

  // The probe table is small enough to stay in the cache: each slot holds
  // 1 + the index of its entry, 0 when empty.
  uint16_t slots_[kSlots] = {};
  std::vector<Entry> entries_;
};

class Scanner {
 public:
  // rep receives the number reader's overflow warning.
  explicit Scanner(ErrorReporter rep = silent_reporter());
  void set_reporter(ErrorReporter rep) { rep_ = rep; }

  // Point the scanner at a line (which must outlive the tokens).
  void set_line(const char* text) {
    cursor_ = text;
    pending_count_ = 0;
  }
  const char* cursor() const { return cursor_; }
  // Go back to a cursor taken before; tokens handed back are dropped.
  void set_cursor(const char* p) {
    cursor_ = p;
    pending_count_ = 0;
  }

  // Whether tokens handed back wait to be read again.
  bool has_pending() const { return pending_count_ != 0; }

  // The ScanFn: `state` is the Scanner.
  static int scan(void* state, ScanToken& tok);
  // The kind of the reserved word spelt by `length` characters at `start`
  // (in any case), with its value and value2 in tok; kTokEnd when the word
  // is not reserved. No copy is made and the cursor stays.
  int reserved(const char* start, size_t length, ScanToken& tok) const {
    if (length > ReservedWords::kMaxLength) return kTokEnd;
    uint64_t key0;
    uint32_t key1;
    ReservedWords::pack(start, length, key0, key1);
    ReservedWords::fold(length, key0, key1);
    const ReservedWords::Entry* e = words_->find(key0, key1, length);
    if (!e) return kTokEnd;
    tok.value = e->value;
    tok.value2 = e->value2;
    return e->kind;
  }
  // The next token; words and the rarer tokens are read out of line.
  int next(ScanToken& tok) {
    using namespace scan_chars;
    if (pending_count_ != 0) [[unlikely]] {
      tok = pending_[--pending_count_];
      return tok.kind;
    }
    const char* p = cursor_;
    while (has(*p, kSpace)) ++p;
    tok.value = 0;
    tok.value2 = 0;
    tok.text = nullptr;
    const char c = *p;
    if (has(c, kIdentStart)) return scan_word(p, tok);
    if (has(c, kSingle)) {
      cursor_ = p + 1;
      return tok.kind = static_cast<unsigned char>(c);
    }
    if (c == '\0' || c == ';') {
      cursor_ = p;
      return tok.kind = kTokEnd;
    }
    return scan_other(p, tok);
  }
  // Hand `tok` back: the next call of next() returns it again. Up to
  // kMaxPending tokens can be handed back, the last one first out.
  static constexpr int kMaxPending = 16;
  void unget(const ScanToken& tok) {
    if (pending_count_ < kMaxPending) pending_[pending_count_++] = tok;
  }

  // Drop all copies made for identifiers and float literals.
  void reset() {
    pending_count_ = 0;
    block_ = 0;
    used_ = 0;
  }
  const char* copy(const char* start, size_t length) {
    // Room in the current block: the common case, kept inline.
    if (!blocks_.empty() && used_ + length + 1 <= blocks_[block_].size) {
      char* out = blocks_[block_].data.get() + used_;
      for (size_t i = 0; i < length; ++i) out[i] = start[i];
      out[length] = '\0';
      used_ += length + 1;
      return out;
    }
    return copy_to_new_block(start, length);
  }

 private:
  const char* copy_to_new_block(const char* start, size_t length);
  // The token kinds apart from the end and single characters, each ending
  // with the cursor after the token.
  [[gnu::noinline]] int scan_word(const char* p, ScanToken& tok);
  // A word that is a name: its copy, cut at the longest name kept.
  [[gnu::noinline]] int name(const char* start, size_t length, ScanToken& tok);
  [[gnu::noinline]] int name_in_new_block(const char* start, size_t length, ScanToken& tok);
  // A reserved word not written as the table holds it: the token takes a
  // copy of the text.
  [[gnu::noinline]] int copied(const char* start, size_t length, ScanToken& tok);
  [[gnu::noinline]] int scan_other(const char* p, ScanToken& tok);
  [[gnu::always_inline]] inline int scan_rest(const char*& p, ScanToken& tok);
  // A number literal the quick path does not take, read by the number reader.
  [[gnu::noinline]] int read_literal(const char* start, size_t length, ScanToken& tok);

  // The copies live in blocks that are kept from line to line, so scanning
  // allocates only while a line is longer than any before it.
  struct Block {
    std::unique_ptr<char[]> data;
    size_t size;
  };

  const char* cursor_ = "";
  ErrorReporter rep_;
  const ReservedWords* words_;  // the table the words are looked up in
  ScanToken pending_[kMaxPending];
  int pending_count_ = 0;
  std::vector<Block> blocks_;
  size_t block_ = 0;  // the block being filled
  size_t used_ = 0;   // bytes used in it
};

}  // namespace fenk
