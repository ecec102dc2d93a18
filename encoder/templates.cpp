// Builds the instruction template table at compile time from the rows of
// templates.inc: the hexadecimal code strings become byte strings in one
// pool, the runs are ended by terminator records and indexed by instruction
// number.
#include "encoder/insns.h"

namespace fenk {

namespace {

using namespace opclass;
using namespace TemplateFlag;

// Processor level of a row, as it sits in the flags.
constexpr uint32_t level(CpuLevel l) { return static_cast<uint32_t>(l) << CpuLevelShift; }
constexpr uint32_t P8086 = level(Cpu8086);
constexpr uint32_t P186 = level(Cpu186);
constexpr uint32_t P286 = level(Cpu286);
constexpr uint32_t P386 = level(Cpu386);
constexpr uint32_t P486 = level(Cpu486);
constexpr uint32_t PENT = level(CpuPentium);
constexpr uint32_t P6 = level(CpuP6);
constexpr uint32_t KATMAI = level(CpuKatmai);
constexpr uint32_t WILLAMETTE = level(CpuWillamette);
constexpr uint32_t PRESCOTT = level(CpuPrescott);
constexpr uint32_t IA64 = level(CpuIa64);

struct Row {
  int16_t opcode;
  int16_t operand_count;
  OpClass classes[kMaxOperands];
  const char* hex;  // code string as hexadecimal byte pairs separated by blanks
  uint32_t flags;
};

constexpr Row kRows[] = {
#define T0(op, code, fl) {I_##op, 0, {0, 0, 0}, code, fl},
#define T1(op, a, code, fl) {I_##op, 1, {a, 0, 0}, code, fl},
#define T2(op, a, b, code, fl) {I_##op, 2, {a, b, 0}, code, fl},
#define T3(op, a, b, c, code, fl) {I_##op, 3, {a, b, c}, code, fl},
#include "encoder/templates.inc"
#undef T0
#undef T1
#undef T2
#undef T3
};

constexpr int kRowCount = sizeof kRows / sizeof kRows[0];

constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw "bad hexadecimal digit in a code string";
}

// Number of bytes a hexadecimal code string holds (without the terminator).
constexpr int hex_length(const char* s) {
  int n = 0;
  while (*s) {
    if (*s == ' ') {
      ++s;
      continue;
    }
    hex_digit(s[0]);
    hex_digit(s[1]);
    s += 2;
    ++n;
  }
  return n;
}

constexpr int pool_size() {
  int n = 1;  // the shared empty string of the terminators
  for (const Row& r : kRows) n += hex_length(r.hex) + 1;
  return n;
}

constexpr bool rows_in_order() {
  for (int i = 0; i < kRowCount; ++i) {
    if (kRows[i].opcode < 0 || kRows[i].opcode >= kInstructionCount) return false;
    if (i > 0 && kRows[i].opcode < kRows[i - 1].opcode) return false;
  }
  return true;
}
static_assert(rows_in_order(), "template rows must be grouped by instruction in increasing order");

struct CodePool {
  uint8_t bytes[pool_size()] = {};
  int offsets[kRowCount] = {};
};

constexpr CodePool make_pool() {
  CodePool p;
  int at = 1;  // bytes[0] is the empty string
  for (int i = 0; i < kRowCount; ++i) {
    p.offsets[i] = at;
    for (const char* s = kRows[i].hex; *s;) {
      if (*s == ' ') {
        ++s;
        continue;
      }
      p.bytes[at++] = static_cast<uint8_t>(hex_digit(s[0]) * 16 + hex_digit(s[1]));
      s += 2;
    }
    p.bytes[at++] = 0;
  }
  return p;
}

constexpr CodePool kPool = make_pool();

constexpr int kTableSize = kRowCount + kInstructionCount;

struct Table {
  InstructionTemplate records[kTableSize] = {};
  int first[kInstructionCount] = {};
};

constexpr Table make_table() {
  Table t;
  int row = 0;
  int at = 0;
  for (int op = 0; op < kInstructionCount; ++op) {
    t.first[op] = at;
    for (; row < kRowCount && kRows[row].opcode == op; ++row) {
      const Row& r = kRows[row];
      t.records[at++] = InstructionTemplate{r.opcode, r.operand_count,
                                            {r.classes[0], r.classes[1], r.classes[2]},
                                            &kPool.bytes[kPool.offsets[row]], r.flags};
    }
    t.records[at++] = InstructionTemplate{-1, 0, {0, 0, 0}, &kPool.bytes[0], 0};
  }
  return t;
}

constexpr Table kTable = make_table();

struct Index {
  const InstructionTemplate* runs[kInstructionCount] = {};
};

constexpr Index make_index() {
  Index x;
  for (int op = 0; op < kInstructionCount; ++op) x.runs[op] = &kTable.records[kTable.first[op]];
  return x;
}

constexpr Index kIndex = make_index();

}  // namespace

const InstructionTemplate* const template_table = kTable.records;
const int template_table_size = kTableSize;
const InstructionTemplate* const* const template_index = kIndex.runs;

}  // namespace fenk
