// The first pass's table of the lines that later lines repeat (see
// Driver::read_pass).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "driver/pass_record.h"

namespace fenk {

// The lines whose kept output a later line with the same text, bits and cpu
// repeats. It is a cache, not a complete index: a line it does not find is
// parsed and encoded as usual, so it may forget lines, and it does. The
// lines of a large source go to random places of any table, and a table of
// every distinct line costs more in cache and TLB misses (and page faults)
// than the parses it spares; so it holds a bounded number of lines, each
// with its text in its own 64-byte slot, in sets of four found by the hash:
//   - the tags of a set (a part of the hash, 0 for a free slot) lie apart
//     from the slots, 16 bytes a set, so a line that is not there costs one
//     miss and a line that is there one more;
//   - a full set gives up its oldest line to a new one;
//   - a text longer than a slot holds is not kept (few lines are).
// The slots are left uninitialised until used, so a small source touches
// the memory of the lines it keeps, not the whole table.
class RepeatedLines {
 public:
  static constexpr size_t kTextBytes = 32;
  struct alignas(64) Entry {
    uint32_t cpu = 0;
    int32_t length = 0;
    int32_t bits = 0;
    uint32_t text_length = 0;
    PassRecord::KeptCalls calls;
    char text[kTextBytes];
  };
  static_assert(sizeof(Entry) == 64);

  // A table for a source of about `bytes` bytes: a slot for every 16 bytes
  // of it (a line takes 20 or more), at most kMaxEntries in all.
  static constexpr size_t kMaxEntries = size_t{1} << 16;
  static constexpr size_t kWays = 4;
  RepeatedLines() = default;  // keeps nothing
  explicit RepeatedLines(size_t bytes) {
    size_t entries = 256;
    while (entries < kMaxEntries && entries * 16 < bytes) entries *= 2;
    sets_ = entries / kWays;
    tags_ = std::make_unique<Tags[]>(sets_);  // zeroed: every slot free
    entries_ = std::make_unique_for_overwrite<Entry[]>(entries);
  }

  static uint64_t hash(std::string_view text, int bits, uint32_t cpu) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(cpu) << 8) ^
                 static_cast<uint64_t>(bits);
    const char* p = text.data();
    const size_t size = text.size();
    uint64_t w = 0;
    if (size >= 8) {
      // Whole words, then the last eight bytes (overlapping the words
      // before when the size is not a multiple of eight).
      size_t n = size;
      for (; n > 8; p += 8, n -= 8) {
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
      }
      std::memcpy(&w, text.data() + size - 8, 8);
    } else {
      for (size_t i = 0; i < size; ++i) w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    // Every bit of the last word reaches the low bits, which pick the set
    // (the last characters are the ones that tell lines apart most often).
    h ^= w ^ (static_cast<uint64_t>(size) << 56);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
  }

  const Entry* find(std::string_view text, int bits, uint32_t cpu, uint64_t h) const {
    if (text.size() > kTextBytes || sets_ == 0) return nullptr;
    const size_t set = set_of(h);
    const uint32_t tag = tag_of(h);
    const Tags& t = tags_[set];
    for (size_t way = 0; way < kWays; ++way) {
      if (t.tag[way] != tag) continue;
      const Entry& e = entries_[set * kWays + way];
      if (e.bits == bits && e.cpu == cpu && e.text_length == text.size() &&
          std::memcmp(e.text, text.data(), text.size()) == 0)
        return &e;
    }
    return nullptr;
  }

  // Keeps a line that find() did not find (a text too long is not kept).
  void add(std::string_view text, int bits, uint32_t cpu, uint64_t h,
           const PassRecord::KeptCalls& calls, int32_t length) {
    if (text.size() > kTextBytes || sets_ == 0) return;
    const size_t set = set_of(h);
    Tags& t = tags_[set];
    size_t way = 0;
    while (way < kWays && t.tag[way] != 0) ++way;
    if (way == kWays) {  // full: the oldest line gives way
      way = t.oldest;
      t.oldest = static_cast<uint8_t>((t.oldest + 1) % kWays);
    }
    t.tag[way] = tag_of(h);
    Entry& e = entries_[set * kWays + way];
    e.cpu = cpu;
    e.length = length;
    e.bits = bits;
    e.text_length = static_cast<uint32_t>(text.size());
    e.calls = calls;
    std::memcpy(e.text, text.data(), text.size());
  }

 private:
  struct Tags {
    uint32_t tag[kWays] = {};
    uint8_t oldest = 0;
  };
  size_t set_of(uint64_t h) const { return static_cast<size_t>(h) & (sets_ - 1); }
  // Never 0, which marks a free slot.
  static uint32_t tag_of(uint64_t h) { return static_cast<uint32_t>(h >> 32) | 1; }

  size_t sets_ = 0;
  std::unique_ptr<Tags[]> tags_;
  std::unique_ptr<Entry[]> entries_;
};

}  // namespace fenk
