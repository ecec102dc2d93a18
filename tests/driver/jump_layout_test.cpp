// The layout's passes against a plain model of a sizing pass that walks
// every item: same offsets after every pass, same answer to "did a label
// move", on random layouts built to need many passes (short and long
// jumps, forward and backward, targets near the edges of the short reach,
// big fixed items, jumps that shrink and grow).
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <random>
#include <vector>

#include "driver/jump_layout.h"

using fenk::JumpLayout;

namespace {

struct Item {
  int32_t size = 0;
  bool label = false;
  bool jump = false;
  int32_t short_size = 0, long_size = 0, tail = 0, target = 0;
};

// One pass as the assembler runs it: a target before the jump (or on its
// line) at its offset of this pass, one after it at its offset of the last.
bool model_pass(std::vector<Item>& items, std::vector<int64_t>& offsets, int64_t base) {
  std::vector<int64_t> now(items.size());
  int64_t at = base;
  bool moved = false;
  for (size_t i = 0; i < items.size(); ++i) {
    now[i] = at;
    if (items[i].label && now[i] != offsets[i]) moved = true;
    Item& it = items[i];
    if (it.jump) {
      const size_t t = static_cast<size_t>(it.target);
      const int64_t there = t <= i ? now[t] : offsets[t];
      const int64_t x = there - at - it.short_size;
      it.size = (x >= -128 && x <= 127 ? it.short_size : it.long_size) + it.tail;
    }
    at += it.size;
  }
  offsets = now;
  return moved;
}

// With `long_first` every jump starts long, as after a first pass that
// guessed far: shrinking then runs in chains, one link a pass.
std::vector<Item> random_items(std::mt19937& rng, int count, bool long_first) {
  std::uniform_int_distribution<int> pct(0, 99);
  std::vector<Item> items(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Item& it = items[static_cast<size_t>(i)];
    it.label = pct(rng) < 40;
    if (pct(rng) < 35) {
      it.jump = true;
      it.short_size = 2;
      it.long_size = pct(rng) < 50 ? 5 : 6;
      it.tail = pct(rng) < 20 ? pct(rng) % 9 : 0;
      const int reach = pct(rng) < 70 ? 1 + pct(rng) % (long_first ? 30 : 12) : 1 + pct(rng) * 3;
      int t = pct(rng) < 50 ? i + reach : i - reach;
      if (pct(rng) < 5) t = i;
      t = std::max(0, std::min(count - 1, t));
      it.target = t;
      it.size = (!long_first && pct(rng) < 50 ? it.short_size : it.long_size) + it.tail;
    } else {
      const int k = pct(rng);
      it.size = k < 10 ? 0 : k < 90 ? 1 + pct(rng) % 12 : 60 + pct(rng) * 2;
    }
  }
  // Every target is a label, as the assembler's jumps go to labels.
  for (Item& it : items)
    if (it.jump) items[static_cast<size_t>(it.target)].label = true;
  return items;
}

TEST(JumpLayout, PassesMatchTheWalk) {
  std::mt19937 rng(12345);
  int multi_pass = 0;
  int longest = 0;
  for (int round = 0; round < 2000; ++round) {
    const int count = 1 + static_cast<int>(rng() % (round % 5 == 0 ? 3000 : 300));
    std::vector<Item> items = random_items(rng, count, round % 2 == 1);
    const int64_t base = rng() % 3 == 0 ? 0x7c00 : 0;
    JumpLayout layout;
    for (const Item& it : items) {
      if (it.jump)
        layout.add_jump(it.size, it.short_size, it.long_size, it.tail, it.target, it.label);
      else
        layout.add_fixed(it.size, it.label);
    }
    ASSERT_TRUE(layout.start(static_cast<int32_t>(base)));
    // The offsets the labels had in the pass that gave the starting sizes.
    std::vector<int64_t> offsets(items.size());
    int64_t at = base;
    for (size_t i = 0; i < items.size(); ++i) {
      offsets[i] = at;
      at += items[i].size;
    }
    std::vector<int32_t> got;
    int passes = 0;
    for (; passes < 200; ++passes) {
      const bool expected = model_pass(items, offsets, base);
      ASSERT_EQ(layout.pass(), expected) << "round " << round << " pass " << passes;
      layout.offsets(got);
      for (size_t i = 0; i < items.size(); ++i)
        ASSERT_EQ(got[i], offsets[i]) << "round " << round << " pass " << passes << " item " << i;
      if (!expected && passes > 2) break;
    }
    if (passes > 3) ++multi_pass;
    longest = std::max(longest, passes);
  }
  // The random layouts do need passes beyond the first few, some of them
  // chains of many.
  EXPECT_GT(multi_pass, 100);
  EXPECT_GT(longest, 8);
}

TEST(JumpLayout, RefusesLayoutsThatCouldWrap) {
  JumpLayout big;
  big.add_fixed(0x7ffffff0, false);
  big.add_jump(2, 2, 5, 0, 0, true);
  EXPECT_TRUE(big.start(0));

  JumpLayout wraps;
  wraps.add_fixed(0x7ffffff0, false);
  wraps.add_jump(2, 2, 5, 0, 0, true);
  wraps.add_jump(2, 2, 5, 0, 0, true);
  wraps.add_jump(2, 2, 5, 0, 0, true);
  wraps.add_jump(2, 2, 5, 0, 0, true);
  EXPECT_FALSE(wraps.start(0));

  JumpLayout negative;
  negative.add_fixed(-4, false);
  EXPECT_FALSE(negative.start(0));
}

}  // namespace
