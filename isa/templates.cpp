// Builds the instruction template table at compile time from the rows of
// templates.inc: the code steps of each row become its byte code in one
// pool, the runs are ended by terminator records and indexed by instruction
// number.
#include <initializer_list>

#include "isa/insns.h"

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
  const char* steps;  // code steps in the notation of templates.inc
  uint32_t flags;
};

constexpr Row kRows[] = {
#define T0(op, code, fl) {I_##op, 0, {0, 0, 0}, code, fl},
#define T1(op, a, code, fl) {I_##op, 1, {a, 0, 0}, code, fl},
#define T2(op, a, b, code, fl) {I_##op, 2, {a, b, 0}, code, fl},
#define T3(op, a, b, c, code, fl) {I_##op, 3, {a, b, c}, code, fl},
#include "isa/templates.inc"
#undef T0
#undef T1
#undef T2
#undef T3
};

constexpr int kRowCount = sizeof kRows / sizeof kRows[0];

// ---------------------------------------------------------------------------
// The notation of the code steps, turned into byte code. A malformed step
// throws, which stops the compilation at the row. Plain character loops
// keep the evaluation of all rows within the compilers' step limits.

// One step of the text: `len` characters at `s`.
struct Word {
  const char* s;
  int len;
  constexpr bool is(const char* name) const {
    int i = 0;
    for (; i < len; ++i)
      if (name[i] != s[i]) return false;
    return name[i] == '\0';
  }
};

// The named steps, grouped by first letter; those marked `operand` take
// `:k` and add k to the code.
struct NamedStep {
  const char* name;
  uint8_t code;
  bool operand;
};

constexpr NamedStep kNamedSteps[] = {
    {"asz", CodeOp::AddrSizeFor, true},
    {"a16", CodeOp::AddrSize16, false},
    {"a32", CodeOp::AddrSize32, false},
    {"a_none", CodeOp::AddrSizeNone, false},
    {"farseg", CodeOp::FarSegment, false},
    {"ib", CodeOp::ImmByte, true},
    {"iw", CodeOp::ImmWord, true},
    {"id", CodeOp::ImmDword, true},
    {"ibs", CodeOp::ImmSByte, true},
    {"ibu", CodeOp::ImmUByte, true},
    {"iwd", CodeOp::ImmWordOrDword, true},
    {"iws", CodeOp::ImmWordOrSByte, true},
    {"ids", CodeOp::ImmDwordOrSByte, true},
    {"iaddr", CodeOp::ImmAddress, true},
    {"jump_over", CodeOp::JumpOverLength, false},
    {"norep", CodeOp::NoRepHint, false},
    {"o16", CodeOp::OpSize16, false},
    {"o32", CodeOp::OpSize32, false},
    {"o_none", CodeOp::OpSizeNone, false},
    {"rel8", CodeOp::RelByte, true},
    {"rel", CodeOp::RelWordOrDword, true},
    {"rel16", CodeOp::RelWord, true},
    {"rel32", CodeOp::RelDword, true},
    {"rep", CodeOp::RepPrefix, false},
    {"repe", CodeOp::RepeHint, false},
    {"reserve", CodeOp::ReserveSpace, false},
    {"reserve2", CodeOp::ReserveSpace + 1, false},
    {"reserve4", CodeOp::ReserveSpace + 2, false},
    {"seg_pop", CodeOp::SegPop, false},
    {"seg_pop386", CodeOp::SegPop386, false},
    {"seg_push", CodeOp::SegPush, false},
    {"seg_push386", CodeOp::SegPush386, false},
    {"short_jcc", CodeOp::ShortJcc, false},
    {"short_jmp", CodeOp::ShortJmp, false},
    {"short_mark", CodeOp::ShortMark, false},
    {"zero", CodeOp::ZeroByte, false},
};
constexpr int kNamedStepCount = sizeof kNamedSteps / sizeof kNamedSteps[0];

// Where the names of each first letter start in kNamedSteps: a name is
// looked for among those of its letter only.
struct NameGroups {
  int first[27] = {};
  constexpr NameGroups() {
    for (int c = 0; c <= 26; ++c) {
      first[c] = kNamedStepCount;
      for (int i = kNamedStepCount - 1; i >= 0; --i)
        if (kNamedSteps[i].name[0] - 'a' >= c) first[c] = i;
    }
  }
};
constexpr NameGroups kNameGroups{};

constexpr const NamedStep* find_named_step(Word name) {
  const int c = name.s[0] - 'a';
  if (c < 0 || c >= 26) return nullptr;
  for (int i = kNameGroups.first[c]; i < kNameGroups.first[c + 1]; ++i)
    if (name.is(kNamedSteps[i].name)) return &kNamedSteps[i];
  return nullptr;
}

constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the word starts with two hexadecimal digits.
constexpr bool starts_hex(Word w) {
  return w.len >= 2 && hex_digit(w.s[0]) >= 0 && hex_digit(w.s[1]) >= 0;
}

constexpr uint8_t hex_byte(const char* s) {
  return static_cast<uint8_t>(hex_digit(s[0]) * 16 + hex_digit(s[1]));
}

// An operand number (or ModRM digit) 0..max.
constexpr int digit(char c, int max) {
  if (c < '0' || c > '0' + max) throw "code step: bad operand number";
  return c - '0';
}

// Appends the byte code of one row's steps to out[at...].
constexpr void assemble_steps(const char* text, uint8_t* out, int& at) {
  int literal_at = -1;  // the count byte of the literal run being written
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    Word w{p, 0};
    while (p[w.len] && p[w.len] != ' ') ++w.len;
    p += w.len;

    if (w.len == 2 && starts_hex(w)) {
      // Opcode bytes in a row form one literal run of up to three.
      if (literal_at < 0) {
        literal_at = at;
        out[at++] = 0;
      }
      if (out[literal_at] == 3) throw "code step: more than three opcode bytes in a row";
      ++out[literal_at];
      out[at++] = hex_byte(w.s);
      continue;
    }
    literal_at = -1;
    if (w.is("wait")) {
      out[at++] = CodeOp::Literal;
      out[at++] = 0x9B;
    } else if (w.len > 3 && starts_hex(w) && w.s[2] == '+') {
      // 70+cc, 58+r:k, 81+sw:k, 81+sd:k
      const uint8_t opcode = hex_byte(w.s);
      const Word what{w.s + 3, w.len - 3};
      if (what.is("cc")) {
        out[at++] = CodeOp::CondOpcode;
        out[at++] = opcode;
      } else if (what.len == 3 && what.s[0] == 'r' && what.s[1] == ':') {
        out[at++] = static_cast<uint8_t>(CodeOp::RegInOpcode + digit(what.s[2], 2));
        out[at++] = opcode;
      } else if (what.len == 4 && what.s[0] == 's' && (what.s[1] == 'w' || what.s[1] == 'd') &&
                 what.s[2] == ':') {
        const int base = what.s[1] == 'w' ? CodeOp::OpcodeSByteWord : CodeOp::OpcodeSByteDword;
        out[at++] = static_cast<uint8_t>(base + digit(what.s[3], 2));
        out[at++] = 1;  // not read: the step itself writes the opcode that follows
        out[at++] = opcode;
      } else {
        throw "code step: unknown opcode form";
      }
    } else if (w.len == 6 && w.s[0] == '/' && w.s[1] == 'r' && w.s[2] == ':' && w.s[4] == ',') {
      // ModRM, register operand in the reg field: /r:m,r
      out[at++] =
          static_cast<uint8_t>(CodeOp::ModRMReg + digit(w.s[3], 2) * 8 + digit(w.s[5], 2));
    } else if (w.len == 4 && w.s[0] == '/' && w.s[2] == ':') {
      // ModRM, a digit in the reg field: /N:m
      out[at++] =
          static_cast<uint8_t>(CodeOp::ModRMExt + digit(w.s[3], 2) * 8 + digit(w.s[1], 7));
    } else {
      Word name = w;
      int operand = -1;
      if (w.len > 2 && w.s[w.len - 2] == ':') {
        name.len -= 2;
        operand = digit(w.s[w.len - 1], 2);
      }
      const NamedStep* named = find_named_step(name);
      if (!named) throw "code step: unknown name";
      if (named->operand != (operand >= 0)) throw "code step: operand number expected";
      out[at++] = static_cast<uint8_t>(named->code + (named->operand ? operand : 0));
    }
  }
}

// Whether `text` assembles to exactly `want` (n bytes).
constexpr bool assembles_to(const char* text, std::initializer_list<uint8_t> want) {
  uint8_t out[16] = {};
  int at = 0;
  assemble_steps(text, out, at);
  if (at != static_cast<int>(want.size())) return false;
  int i = 0;
  for (const uint8_t b : want)
    if (out[i++] != b) return false;
  return true;
}
static_assert(assembles_to("o16 asz:0 81+sw:1 /2:0 iws:1", {0xD0, 0xC0, 0x5C, 0x01, 0x81, 0x82, 0x59}));
static_assert(assembles_to("wait asz:0 DD /6:0", {0x01, 0x9B, 0xC0, 0x01, 0xDD, 0x86}));
static_assert(assembles_to("o32 0F 0F /r:1,0 ib:2 0F", {0xD1, 0x02, 0x0F, 0x0F, 0x48, 0x12, 0x01, 0x0F}));
static_assert(assembles_to("58+r:0 70+cc 69+sd:2 a_none", {0x08, 0x58, 0xD8, 0x70, 0x65, 0x01, 0x69, 0xCA}));
static_assert(assembles_to("zero rel8:0 iaddr:1 short_jmp", {0x0F, 0x28, 0x25, 0xF9}));

constexpr bool rows_in_order() {
  for (int i = 0; i < kRowCount; ++i) {
    if (kRows[i].opcode < 0 || kRows[i].opcode >= kInstructionCount) return false;
    if (i > 0 && kRows[i].opcode < kRows[i - 1].opcode) return false;
  }
  return true;
}
static_assert(rows_in_order(), "template rows must be grouped by instruction in increasing order");

// No step gives more bytes than it has characters, so the text lengths
// bound the byte code.
constexpr int capacity() {
  int n = 1;
  for (const Row& r : kRows) {
    const char* p = r.steps;
    while (*p) ++p;
    n += static_cast<int>(p - r.steps) + 1;
  }
  return n;
}

// The byte code of all rows, each ended by CodeOp::End, after the shared
// empty string of the terminators at offset 0.
struct Assembled {
  uint8_t bytes[capacity()] = {};
  int offsets[kRowCount] = {};
  int size = 1;
};

constexpr Assembled assemble_rows() {
  Assembled a;
  for (int i = 0; i < kRowCount; ++i) {
    a.offsets[i] = a.size;
    assemble_steps(kRows[i].steps, a.bytes, a.size);
    a.bytes[a.size++] = CodeOp::End;
  }
  return a;
}

constexpr Assembled kAssembled = assemble_rows();

// The pool holds exactly the bytes assembled.
struct CodePool {
  uint8_t bytes[kAssembled.size] = {};
  int offsets[kRowCount] = {};
};

constexpr CodePool make_pool() {
  CodePool p;
  for (int i = 0; i < kAssembled.size; ++i) p.bytes[i] = kAssembled.bytes[i];
  for (int i = 0; i < kRowCount; ++i) p.offsets[i] = kAssembled.offsets[i];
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
