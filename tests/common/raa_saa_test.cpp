/*
 * Checks two growing containers against exact contents and sizes. Raa is a sparse array from
 * 32-bit positions to 32-bit values that adds levels as higher positions are written; Saa is a
 * byte sequence kept in blocks of at most 8192 bytes, read through a cursor or at a given
 * position. The tests build a fresh container, fill it around the block or level edges and read it
 * back. Where a panic is expected, a Recorder stands in as the reporter and AbortRun ends the
 * call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/recorder.h"
#include "common/raa.h"
#include "common/saa.h"

namespace fenk {
namespace {

using fenk_test::Recorder;

// ---- Raa ----

TEST(Raa, UntouchedPositionsReadZero) {
  Raa raa;
  for (int32_t pos : {0, 4095, 4096, 100000, -1, INT32_MAX}) EXPECT_EQ(raa.lookup(pos), 0) << pos;
  // Lookups must not build anything: even a read at INT32_MAX leaves the height at 0. A negative
  // position reads as 0 here, while a write to one is a panic.
  EXPECT_EQ(raa.height(), 0);
}

// Height 0 covers 4096 positions and each further level multiplies that by 1024. Height 1 thus
// ends at 4194303, and height 2 reaches past INT32_MAX, so no position needs a third. Each pair of
// writes sits on both sides of such a limit.
TEST(Raa, GrowsLevelsOnTopAndKeepsValues) {
  Raa raa;
  raa.write(0, 11);
  raa.write(4095, 12);
  EXPECT_EQ(raa.height(), 0);
  raa.write(4096, 13);
  EXPECT_EQ(raa.height(), 1);
  raa.write(4096 * 1024 - 1, 14);
  EXPECT_EQ(raa.height(), 1);
  raa.write(4096 * 1024, 15);
  EXPECT_EQ(raa.height(), 2);
  raa.write(INT32_MAX, -16);
  EXPECT_EQ(raa.height(), 2);

  EXPECT_EQ(raa.lookup(0), 11);
  EXPECT_EQ(raa.lookup(4095), 12);
  EXPECT_EQ(raa.lookup(4096), 13);
  EXPECT_EQ(raa.lookup(4096 * 1024 - 1), 14);
  EXPECT_EQ(raa.lookup(4096 * 1024), 15);
  EXPECT_EQ(raa.lookup(INT32_MAX), -16);
  // Neighbours in existing and missing subtrees stay 0.
  EXPECT_EQ(raa.lookup(1), 0);
  EXPECT_EQ(raa.lookup(4097), 0);
  EXPECT_EQ(raa.lookup(300000000), 0);
}

TEST(Raa, ScatteredWritesMatchAMap) {
  Raa raa;
  std::map<int32_t, int32_t> ref;
  // The fixed seed repeats the same positions in each run. A position drawn twice keeps its last
  // value in both containers.
  std::mt19937 gen(7);
  for (int i = 0; i < 3000; ++i) {
    // Mostly small positions (segment numbers), some far ones.
    int32_t pos = (i % 5 == 0) ? int32_t(gen() & 0x7FFFFFFF) : int32_t(gen() % 20000);
    int32_t value = int32_t(gen());
    raa.write(pos, value);
    ref[pos] = value;
  }
  for (auto [pos, value] : ref) ASSERT_EQ(raa.lookup(pos), value) << pos;
  for (int i = 0; i < 1000; ++i) {
    // The range is twice that of the small writes, so many of these positions were never written
    // and must read 0.
    int32_t pos = int32_t(gen() % 40000);
    auto it = ref.find(pos);
    ASSERT_EQ(raa.lookup(pos), it == ref.end() ? 0 : it->second) << pos;
  }
}

TEST(Raa, NegativeWriteIsPanic) {
  Recorder rec;
  Raa raa(rec.reporter());
  raa.write(5, 1);
  try {
    raa.write(-1, 99);
    FAIL() << "no AbortRun";
  } catch (const AbortRun& a) {
    EXPECT_EQ(a.status, 3);
  }
  ASSERT_EQ(rec.messages.size(), 1u);
  // Only the severity bits are compared; the other flags of the message are left open.
  EXPECT_EQ(rec.messages[0].first & sev::SeverityMask, sev::Panic);
  EXPECT_EQ(rec.messages[0].second, "negative position in raa_write");
  EXPECT_EQ(raa.lookup(5), 1);
}

// ---- Saa ----

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 8192
  // is 32, so data taken from the wrong block shows up.
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

// Leaves the cursor at the end of the data: a caller that reads sequentially afterwards must reset
// it first.
std::vector<size_t> chunk_lengths(Saa& saa) {
  std::vector<size_t> lengths;
  saa.reset_cursor();
  size_t n = 0;
  while (saa.next_chunk(&n)) lengths.push_back(n);
  return lengths;
}

TEST(Saa, HugeElementsArePanic) {
  Recorder rec;
  EXPECT_THROW(Saa(8193, rec.reporter()), AbortRun);
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].first, sev::Panic | sev::NoLocation);
  EXPECT_EQ(rec.messages[0].second, "SAA with huge elements");
  EXPECT_EQ(Saa(8192).block_size(), 8192u);
}

TEST(Saa, BlockSizeIsRoundedToTheElementSize) {
  EXPECT_EQ(Saa(1).block_size(), 8192u);
  // 8192 / 3 gives 2730 whole elements, hence 8190 bytes; for 100 it is 81 elements and 8100
  // bytes.
  EXPECT_EQ(Saa(3).block_size(), 8190u);
  EXPECT_EQ(Saa(4).block_size(), 8192u);
  EXPECT_EQ(Saa(100).block_size(), 8100u);
}

TEST(Saa, BytesAcrossBlocks) {
  Saa saa(1);
  std::string data = pattern(10000);
  saa.append_bytes(data.data(), 6000);
  // 2192 of these bytes fill the first block and the other 1808 open the second.
  saa.append_bytes(data.data() + 6000, 4000);
  EXPECT_EQ(saa.block_count(), 2u);
  EXPECT_EQ(saa.length(), 10000u);
  EXPECT_EQ(chunk_lengths(saa), (std::vector<size_t>{8192, 1808}));

  char buf[10];
  // Takes five bytes from each block.
  saa.read_at(8187, buf, 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(8187, 10));
  // A jump backwards, then forwards again.
  saa.read_at(3, buf, 4);
  EXPECT_EQ(std::string(buf, 4), data.substr(3, 4));
  saa.read_at(9990, buf, 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(9990, 10));

  // Sequential reads cross the boundary too.
  saa.reset_cursor();
  std::string seq(10000, '\0');
  EXPECT_EQ(saa.read_bytes(seq.data(), 8000), 8000u);
  EXPECT_EQ(saa.read_bytes(seq.data() + 8000, 2000), 2000u);
  EXPECT_EQ(seq, data);
  EXPECT_EQ(saa.read_bytes(buf, 1), 0u);
}

TEST(Saa, WriteAtPatchesInPlaceAndNeverGrows) {
  Saa saa(1);
  saa.append_bytes(nullptr, 9000);  // zero bytes
  std::string patch = pattern(20);
  // Crosses the block edge: 12 bytes land in the first block and 8 in the second.
  saa.write_at(8180, patch.data(), 20);
  saa.write_at(8990, patch.data(), 20);  // only 10 bytes exist there
  saa.write_at(20000, patch.data(), 5);  // beyond the data: nothing
  EXPECT_EQ(saa.length(), 9000u);
  EXPECT_EQ(saa.block_count(), 2u);

  // Filled with 'x' so that the zeros compared below must come from the array.
  std::string all(9000, 'x');
  saa.reset_cursor();
  ASSERT_EQ(saa.read_bytes(all.data(), 9000), 9000u);
  std::string expect(9000, '\0');
  expect.replace(8180, 20, patch);
  expect.replace(8990, 10, patch.substr(0, 10));
  EXPECT_EQ(all, expect);

  char buf[4] = {'a', 'b', 'c', 'd'};
  saa.read_at(9000, buf, 4);  // beyond the used data: buffer untouched
  EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST(Saa, ElementsNeverStraddleBlocks) {
  Saa saa(3);
  const int count = 8190 / 3 + 5;  // spills into a second block
  for (int i = 0; i < count; ++i) {
    uint8_t* p = static_cast<uint8_t*>(saa.append_element());
    p[0] = uint8_t(i);
    p[1] = uint8_t(i >> 8);
    p[2] = 0xEE;
  }
  EXPECT_EQ(chunk_lengths(saa), (std::vector<size_t>{8190, 15}));
  saa.reset_cursor();
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = static_cast<const uint8_t*>(saa.next_element());
    ASSERT_NE(p, nullptr) << i;
    ASSERT_EQ(p[0] | p[1] << 8, i);
    ASSERT_EQ(p[2], 0xEE);
  }
  // Once at the end the cursor stays there: asking again gives null again.
  EXPECT_EQ(saa.next_element(), nullptr);
  EXPECT_EQ(saa.next_element(), nullptr);
}

TEST(Saa, ElementAfterBytesStartsANewBlockWhenShort) {
  Saa saa(4);
  saa.append_bytes(nullptr, 8190);  // 2 bytes free: too few for an element
  std::memcpy(saa.append_element(), "WXYZ", 4);
  // The two spare bytes are not part of the data, so position 8190 is the first byte of the second
  // block.
  EXPECT_EQ(chunk_lengths(saa), (std::vector<size_t>{8190, 4}));
  char buf[4];
  saa.read_at(8190, buf, 4);
  EXPECT_EQ(std::string(buf, 4), "WXYZ");
}

TEST(Saa, EmptyArray) {
  Saa saa(4);
  saa.reset_cursor();
  EXPECT_EQ(saa.next_element(), nullptr);
  char buf[2] = {'a', 'b'};
  EXPECT_EQ(saa.read_bytes(buf, 2), 0u);
  saa.read_at(0, buf, 2);
  EXPECT_EQ(std::string(buf, 2), "ab");
}

std::string written(Saa& saa) {
  std::FILE* f = std::tmpfile();
  saa.write_to_file(f);
  std::string out;
  // The stream stands at its end after the write, and C requires a repositioning between writing
  // and reading it.
  std::rewind(f);
  // An int, because the data holds 0xFF bytes that a char could confuse with EOF.
  int c;
  while ((c = std::fgetc(f)) != EOF) out += char(c);
  std::fclose(f);
  return out;
}

TEST(Saa, WriteToFile) {
  Saa empty(1);
  EXPECT_EQ(written(empty), "");

  Saa saa(1);
  std::string data = pattern(20000);
  saa.append_bytes(data.data(), data.size());
  char buf[8];
  saa.read_at(100, buf, 8);  // moves the cursor; writing starts from 0 anyway
  EXPECT_EQ(written(saa), data);
}

}  // namespace
}  // namespace fenk
