// The table of repeated lines is a cache: it may forget a line, but what it
// finds must be the line asked for, at the same bits and cpu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/repeated_lines.h"

using fenk::PassRecord;
using fenk::RepeatedLines;

namespace {

const RepeatedLines::Entry* find(const RepeatedLines& t, const std::string& text, int bits,
                                 uint32_t cpu) {
  return t.find(text, bits, cpu, RepeatedLines::hash(text, bits, cpu));
}

void add(RepeatedLines& t, const std::string& text, int bits, uint32_t cpu, int32_t length) {
  PassRecord::KeptCalls calls;
  calls.words_at = static_cast<uint32_t>(length);
  t.add(text, bits, cpu, RepeatedLines::hash(text, bits, cpu), calls, length);
}

TEST(RepeatedLines, FindsWhatWasKeptAndNothingElse) {
  RepeatedLines t(1 << 20);
  add(t, " mov eax, ebx", 32, 7, 2);
  add(t, " mov eax, ebx", 16, 7, 3);
  add(t, "", 32, 7, 0);
  const std::string longest(RepeatedLines::kTextBytes, 'x');
  add(t, longest, 32, 7, 5);
  add(t, longest + "x", 32, 7, 6);  // too long to keep

  ASSERT_NE(find(t, " mov eax, ebx", 32, 7), nullptr);
  EXPECT_EQ(find(t, " mov eax, ebx", 32, 7)->length, 2);
  EXPECT_EQ(find(t, " mov eax, ebx", 16, 7)->length, 3);
  EXPECT_EQ(find(t, " mov eax, ebx", 32, 8), nullptr);
  EXPECT_EQ(find(t, " mov eax, ecx", 32, 7), nullptr);
  EXPECT_EQ(find(t, " mov eax, eb", 32, 7), nullptr);
  ASSERT_NE(find(t, "", 32, 7), nullptr);
  EXPECT_EQ(find(t, longest, 32, 7)->calls.words_at, 5u);
  EXPECT_EQ(find(t, longest + "x", 32, 7), nullptr);
  EXPECT_EQ(find(RepeatedLines(), " mov eax, ebx", 32, 7), nullptr);
}

// Far more lines than the table holds: every line found is the one kept for
// its text, and the lines kept last are still there.
TEST(RepeatedLines, ForgetsOldLinesButNeverConfusesThem) {
  RepeatedLines t(1 << 12);
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back(" add eax, " + std::to_string(i));
  for (int i = 0; i < 20000; ++i) add(t, texts[static_cast<size_t>(i)], 32, 1, i);
  int found = 0;
  for (int i = 0; i < 20000; ++i) {
    const RepeatedLines::Entry* e = find(t, texts[static_cast<size_t>(i)], 32, 1);
    if (!e) continue;
    ++found;
    EXPECT_EQ(e->length, i);
  }
  EXPECT_GT(found, 0);
  EXPECT_LT(found, 20000);
  EXPECT_NE(find(t, texts.back(), 32, 1), nullptr);
}

// Lines that differ only in their last characters spread over the sets: a
// table with room for four times as many keeps nearly all of them.
TEST(RepeatedLines, LinesThatDifferAtTheEndSpreadOverTheSets) {
  RepeatedLines t(1 << 16);  // 4,096 slots
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back(" mov dword [ebx+4], " + std::to_string(i));
  for (int i = 0; i < 1000; ++i) add(t, texts[static_cast<size_t>(i)], 32, 1, i);
  int found = 0;
  for (const std::string& text : texts) found += find(t, text, 32, 1) != nullptr;
  EXPECT_GE(found, 950);
}

}  // namespace
