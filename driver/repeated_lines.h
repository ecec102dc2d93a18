// The first pass's table of the lines that later lines repeat (see
// Driver::read_pass).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/pass_record.h"

namespace fenk {

// The first pass's table of the lines whose kept output a later line with
// the same text, bits and cpu repeats: open addressing over hashes of the
// text, slots that index the entries, the texts in one pool. It is kept
// small, since its memory is paid for in page faults on every run.
class RepeatedLines {
 public:
  struct Entry {
    uint32_t hash = 0;
    uint32_t text_at = 0;
    uint32_t text_length = 0;
    uint32_t cpu = 0;
    int32_t bits = 0;
    int32_t length = 0;
    PassRecord::KeptCalls calls;
  };
  static uint64_t hash(std::string_view text, int bits, uint32_t cpu) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(cpu) << 8) ^
                 static_cast<uint64_t>(bits);
    const char* p = text.data();
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w ^ (static_cast<uint64_t>(text.size()) << 56)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
  }
  const Entry* find(const std::string& text, int bits, uint32_t cpu, uint64_t h) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      if (!slots_[i]) return nullptr;
      const Entry& e = entries_[slots_[i] - 1];
      if (e.hash == tag && e.bits == bits && e.cpu == cpu && e.text_length == text.size() &&
          std::memcmp(texts_.data() + e.text_at, text.data(), text.size()) == 0)
        return &e;
    }
  }
  void add(const std::string& text, int bits, uint32_t cpu, uint64_t h,
           const PassRecord::KeptCalls& calls, int32_t length) {
    if (find(text, bits, cpu, h) || texts_.size() + text.size() > UINT32_MAX ||
        entries_.size() >= UINT32_MAX - 1)
      return;
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    Entry e;
    e.hash = static_cast<uint32_t>(h >> 32);
    e.text_at = static_cast<uint32_t>(texts_.size());
    e.text_length = static_cast<uint32_t>(text.size());
    e.cpu = cpu;
    e.bits = bits;
    e.length = length;
    e.calls = calls;
    texts_.append(text);
    entries_.push_back(e);
    place(static_cast<uint32_t>(entries_.size()), h);
  }

 private:
  void place(uint32_t entry, uint64_t h) {
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = entry;
  }
  void grow() {
    slots_.assign(slots_.empty() ? 4096 : slots_.size() * 2, 0);
    for (uint32_t k = 0; k < entries_.size(); ++k) {
      const Entry& e = entries_[k];
      place(k + 1, hash(std::string_view(texts_).substr(e.text_at, e.text_length), e.bits, e.cpu));
    }
  }
  std::vector<uint32_t> slots_;  // entry number + 1, 0: free
  std::vector<Entry> entries_;
  std::string texts_;
};

}  // namespace fenk
