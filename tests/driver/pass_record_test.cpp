// The record of the first pass: its text test for a line whose last operand
// is a bare name (a wrong answer would let a replay keep an operand that a
// new parse would compute differently), and the output kept by fixed lines
// for the final pass.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/pass_record.h"

using fenk::PassRecord;

namespace {

struct BareCase {
  const char* text;
  int operand;  // the operand that is the bare name, -1 for none
};

TEST(PassRecord, BareNameOperand) {
  const BareCase cases[] = {
      {"jmp next", 0},
      {"  jz   .loop  ", 0},
      {"call F1", 0},
      {"start: jmp short far_away", 0},
      {"jnz near L5", 0},
      {"mov esi, table", 1},
      {"x: mov ax,msg", 1},
      {"push ..@12.top", 0},
      // Anything more than the name is an expression or an address.
      {"jmp next+2", -1},
      {"jmp next - 1", -1},
      {"mov eax, [table]", -1},
      {"mov ax, seg msg", -1},
      {"mov ax, msg wrt dgroup", -1},
      {"jmp far target", -1},
      {"jmp $", -1},
      {"jmp $name", -1},
      {"call 1234", -1},
      {"mov 5, eax", -1},
      {"mov ax, 0x10", -1},
      {"add eax, ebx, ecx", -1},
      {"times 3 nop", -1},
      {"nop", -1},
      {"label:", -1},
      {"", -1},
      // The shape alone: that the first word read no value (a register) is
      // known from the parse, which must have read exactly one name.
      {"dd x, y", 1},
  };
  for (const BareCase& c : cases)
    EXPECT_EQ(PassRecord::bare_name_operand(c.text), c.operand) << c.text;
}

}  // namespace

namespace {

using fenk::OutKind::Address;
using fenk::OutKind::RawData;
using fenk::OutKind::Reserve;

// One emit() call as the format saw it, with the position at that moment.
struct Call {
  int32_t segment;
  uint32_t type;
  std::string data;  // the bytes; an address: its four value bytes
  bool null_data;
  std::string where;
  bool operator==(const Call&) const = default;
};

struct CallLog final : fenk::NullOutputFormat {
  const fenk::SourcePosition* pos = nullptr;
  std::vector<Call> calls;
  void emit(int32_t segto, const void* data, uint32_t type, int32_t target,
            int32_t wrt) override {
    EXPECT_EQ(target, fenk::kNoSegment);
    EXPECT_EQ(wrt, fenk::kNoSegment);
    const uint32_t kind = type & fenk::OutKind::KindMask;
    const size_t n = kind == Address ? 4 : kind == RawData ? (type & fenk::OutKind::SizeMask) : 0;
    const char* p = static_cast<const char*>(data);
    calls.push_back({segto, type, data ? std::string(p, n) : std::string(), data == nullptr,
                     *pos->file() + ":" + std::to_string(pos->line())});
  }
};

void at(fenk::SourcePosition& pos, const char* file, int32_t line) {
  pos.set_file(std::string(file));
  pos.set_line(line);
}

// The output kept by fixed lines comes back call by call, in order, each at
// its own line's position, after the lines folded together; a dropped
// line's output leaves nothing behind.
TEST(PassRecord, KeptOutputComesBackInOrderAtEachLine) {
  PassRecord record;
  record.start(true);
  fenk::SourcePosition pos;
  const int32_t value = 0x11223344, minus_two = -2;

  at(pos, "a.asm", 1);  // "start: db 1, 2 / dd 11223344h" in one
  ASSERT_TRUE(record.begin_output(pos));
  record.keep_emit(RawData | 2, "\x01\x02");
  record.keep_emit(Address | 4, &value);
  record.add_fixed(6, "start", pos);
  at(pos, "a.asm", 2);  // "resb 8 / db 5"
  ASSERT_TRUE(record.begin_output(pos));
  record.keep_emit(Reserve | 8, nullptr);
  record.keep_emit(RawData | 1, "\x05");
  record.add_fixed(9, nullptr, pos);
  at(pos, "a.asm", 3);  // encoded again in the final pass
  ASSERT_TRUE(record.begin_output(pos));
  record.keep_emit(RawData | 3, "xyz");
  record.drop_output();
  record.add_line("jmp 0x100", pos);
  at(pos, "b.inc", 7);  // folds into the Line step as its tail
  ASSERT_TRUE(record.begin_output(pos));
  record.keep_emit(Address | 2, &minus_two);
  record.add_fixed(2, nullptr, pos);
  at(pos, "b.inc", 8);  // a label alone emits nothing
  ASSERT_TRUE(record.begin_output(pos));
  record.add_fixed(0, "next", pos);
  at(pos, "b.inc", 9);
  ASSERT_TRUE(record.begin_output(pos));
  record.keep_emit(RawData | 0, "");
  record.add_fixed(0, nullptr, pos);
  record.complete();

  const auto& steps = record.steps();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].length, 15);
  EXPECT_EQ(steps[0].lines, 2);
  EXPECT_EQ(steps[1].kind, PassRecord::Kind::Line);
  EXPECT_EQ(steps[1].tail, 2);
  EXPECT_EQ(steps[1].lines, 2);
  EXPECT_EQ(steps[2].lines, 2);

  CallLog log;
  fenk::SourcePosition replayed;
  log.pos = &replayed;
  record.begin_replay();
  for (const PassRecord::Step& s : steps)
    if (s.output) record.emit_output(s, 5, log, replayed);
  const std::string v(reinterpret_cast<const char*>(&value), 4);
  const std::string m(reinterpret_cast<const char*>(&minus_two), 4);
  const std::vector<Call> expected = {
      {5, RawData | 2, "\x01\x02", false, "a.asm:1"}, {5, Address | 4, v, false, "a.asm:1"},
      {5, Reserve | 8, "", true, "a.asm:2"},           {5, RawData | 1, "\x05", false, "a.asm:2"},
      {5, Address | 2, m, false, "b.inc:7"},           {5, RawData | 0, "", false, "b.inc:9"},
  };
  EXPECT_EQ(log.calls, expected);

  // A second walk gives the same calls: the steps are not used up.
  log.calls.clear();
  record.begin_replay();
  for (const PassRecord::Step& s : steps)
    if (s.output) record.emit_output(s, 5, log, replayed);
  EXPECT_EQ(log.calls, expected);
}

// Lines of one position (a macro's expansion), a line before the one kept
// last (after %line), calls of one byte each and a dropped line elsewhere
// between kept ones: each call still comes back on its own, at its line.
TEST(PassRecord, KeptOutputOfLinesAtOnePositionAndOfSingleBytes) {
  PassRecord record;
  record.start(true);
  fenk::SourcePosition pos;
  auto line = [&](const char* file, int32_t n, const char* bytes, bool keep) {
    at(pos, file, n);
    ASSERT_TRUE(record.begin_output(pos));
    for (const char* b = bytes; *b; ++b) record.keep_emit(RawData | 1, b);
    if (keep)
      record.add_fixed(static_cast<int32_t>(std::strlen(bytes)), nullptr, pos);
    else {
      record.drop_output();
      record.add_line("line", pos);
    }
  };
  at(pos, "m.asm", 4);
  ASSERT_TRUE(record.begin_output(pos));
  record.add_fixed(0, "top", pos);
  line("m.asm", 5, "ab", true);
  line("m.asm", 5, "c", true);
  line("m.asm", 9, "x", false);  // after %line, say
  line("m.asm", 5, "de", true);
  line("m.asm", 2, "f", true);
  line("m.asm", 3, "", true);
  line("n.asm", 3, "g", true);
  record.complete();

  CallLog log;
  fenk::SourcePosition replayed;
  log.pos = &replayed;
  record.begin_replay();
  for (const PassRecord::Step& s : record.steps()) {
    // The final pass processes a Line step at its position before its tail.
    if (s.kind == PassRecord::Kind::Line) record.restore_position(s, replayed);
    if (s.output) record.emit_output(s, 1, log, replayed);
  }
  std::string got;
  for (const Call& c : log.calls) {
    EXPECT_EQ(c.type, RawData | 1);
    got += c.data + "@" + c.where + " ";
  }
  EXPECT_EQ(got, "a@m.asm:5 b@m.asm:5 c@m.asm:5 d@m.asm:5 e@m.asm:5 f@m.asm:2 g@n.asm:3 ");
}

// Past the budget the record gives up its kept output (the final pass then
// reads the source) and stays a record the optimisation passes replay.
TEST(PassRecord, KeptOutputPastTheBudgetIsGivenUp) {
  PassRecord record;
  record.start(true);
  fenk::SourcePosition pos;
  const std::string block(PassRecord::kOutputBytes, 'x');
  size_t kept = 0;
  while (record.keeps_output()) {
    at(pos, "big.asm", static_cast<int32_t>(kept + 1));
    ASSERT_TRUE(record.begin_output(pos));
    record.keep_emit(RawData | PassRecord::kOutputBytes, block.data());
    record.add_fixed(PassRecord::kOutputBytes, nullptr, pos);
    ++kept;
    ASSERT_LE(kept * block.size(), PassRecord::kOutputBudget + block.size());
  }
  // The budget counts the words beside the bytes.
  EXPECT_GT(kept * block.size(), PassRecord::kOutputBudget - PassRecord::kOutputBudget / 64);
  record.add_fixed(1, "after", pos);
  record.complete();
  EXPECT_TRUE(record.replayable());
  EXPECT_FALSE(record.writes_output());
}

}  // namespace
