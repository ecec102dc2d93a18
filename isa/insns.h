// The encoder's static vocabulary: operand classes, registers, instruction
// numbers, condition suffixes, the instruction template record and its flags,
// and the code-string language the templates are written in.
#pragma once
#include <cstdint>

#include "isa/insn.h"

namespace fenk {

// ---------------------------------------------------------------------------
// Operand classes. A template operand class is satisfied by an operand when
// every bit of the template's class is present in the operand's class.

constexpr OpClass Size8 = 0x00000001;
constexpr OpClass Size16 = 0x00000002;
constexpr OpClass Size32 = 0x00000004;
constexpr OpClass Size64 = 0x00000008;  // also carried by MMX registers
constexpr OpClass Size80 = 0x00000010;  // also carried by XMM registers
constexpr OpClass SizeMask = 0x000000FF;
constexpr OpClass Far = 0x00000020;
constexpr OpClass Near = 0x00000040;
constexpr OpClass Short = 0x00000080;
constexpr OpClass To = 0x00000100;
constexpr OpClass SegOff = 0x00000200;  // first half of a seg:off immediate
constexpr OpClass Strict = 0x00000400;
constexpr OpClass St0 = 0x00000800;
constexpr OpClass Reg = 0x00001000;
constexpr OpClass Imm = 0x00002000;
constexpr OpClass Mem = 0x00004000;
constexpr OpClass Accum = 0x00010000;
constexpr OpClass Count = 0x00020000;
constexpr OpClass Data = 0x00040000;
constexpr OpClass SegReg = 0x00080000;
constexpr OpClass SpecialReg = 0x00100000;
constexpr OpClass RegMem = 0x00200000;
constexpr OpClass AbsMem = 0x00400000;
constexpr OpClass One = 0x00800000;
// Subclass bits 24..29: their meaning depends on the register kind.
constexpr OpClass FpuReg = 0x01000000;
constexpr OpClass SegCs = 0x01000000;
constexpr OpClass SegDsEsSs = 0x02000000;
constexpr OpClass SegFsGs = 0x04000000;
constexpr OpClass Seg67 = 0x08000000;
constexpr OpClass CtrlReg = 0x08000000;
constexpr OpClass DebugReg = 0x10000000;
constexpr OpClass TestReg = 0x20000000;
constexpr OpClass SByte = 0x40000000;

// Composite classes used by the template table.
namespace opclass {
constexpr OpClass reg8 = RegMem | Reg | Size8;
constexpr OpClass reg16 = RegMem | Reg | Size16;
constexpr OpClass reg32 = RegMem | Reg | Size32;
constexpr OpClass rm8 = RegMem | Size8;
constexpr OpClass rm16 = RegMem | Size16;
constexpr OpClass rm32 = RegMem | Size32;
constexpr OpClass mem = RegMem | Mem;
constexpr OpClass mem8 = mem | Size8;
constexpr OpClass mem16 = mem | Size16;
constexpr OpClass mem32 = mem | Size32;
constexpr OpClass mem64 = mem | Size64;
constexpr OpClass mem80 = mem | Size80;
constexpr OpClass memoffs = mem | AbsMem;
constexpr OpClass al = Accum | reg8;
constexpr OpClass ax = Accum | reg16;
constexpr OpClass eax = Accum | reg32;
constexpr OpClass cl = Count | reg8;
constexpr OpClass cx = Count | reg16;
constexpr OpClass ecx = Count | reg32;
constexpr OpClass dx = Data | reg16;
constexpr OpClass sreg = SegReg | Reg | Size16;
constexpr OpClass cs = SegCs | sreg;
constexpr OpClass dess = SegDsEsSs | sreg;
constexpr OpClass fsgs = SegFsGs | sreg;
constexpr OpClass seg67 = Seg67 | sreg;
constexpr OpClass creg = CtrlReg | SpecialReg | Reg | Size32;
constexpr OpClass dreg = DebugReg | SpecialReg | Reg | Size32;
constexpr OpClass treg = TestReg | SpecialReg | Reg | Size32;
constexpr OpClass fpureg = FpuReg;
constexpr OpClass st0 = FpuReg | St0;
constexpr OpClass mmxreg = RegMem | Reg | Size64;
constexpr OpClass xmmreg = RegMem | Reg | Size80;
constexpr OpClass imm = Imm;
constexpr OpClass imm8 = Imm | Size8;
constexpr OpClass imm16 = Imm | Size16;
constexpr OpClass imm32 = Imm | Size32;
constexpr OpClass sbyte = SByte | Imm;
constexpr OpClass one = One | Imm;
constexpr OpClass imm_short = Imm | Short;
constexpr OpClass imm_near = Imm | Near;
constexpr OpClass imm_far = Imm | Far;
constexpr OpClass imm_segoff = Imm | SegOff;
}  // namespace opclass

// ---------------------------------------------------------------------------
// Registers, numbered 1..80 in alphabetical order of their names (the list is
// isa/registers.inc); 0 (in the class and code tables) and -1 (in operand
// fields) mean no register.

enum RegisterNumber : int16_t {
  R_NONE = 0,
#define FENK_REGISTER(NAME, CLASS, CODE) R_##NAME,
#include "isa/registers.inc"
#undef FENK_REGISTER
  R_AFTER_LAST
};

constexpr int kRegisterCount = R_AFTER_LAST - 1;
static_assert(kRegisterCount == 80);

// Register names, sorted, lower case: register_names[n - 1] is the name of
// register number n (so the table can be searched as a sorted list of 80).
extern const char* const* const register_names;
// Class (without the Reg bit for x87 registers) and 3-bit encoding, indexed by
// register number 0..80; entry 0 holds 0 and -1.
extern const OpClass* const register_classes;
extern const int8_t* const register_codes;

// Name of register number `reg`, or nullptr outside 1..80.
const char* register_name(int reg);

// ---------------------------------------------------------------------------
// Instruction numbers: the index of the name in mnemonic_names. The sorted
// mnemonics (including the data and reservation pseudo-instructions) come
// first, then the stems of the conditional instructions.

enum InstructionNumber : int16_t {
  I_NONE = -1,
#define FENK_MNEMONIC(NAME) I_##NAME,
#define FENK_STEM(NAME) I_##NAME,
#include "isa/mnemonics.inc"
#undef FENK_MNEMONIC
#undef FENK_STEM
  I_AFTER_LAST
};

// The stems close the list.
constexpr int kStemCount = 0
#define FENK_MNEMONIC(NAME)
#define FENK_STEM(NAME) +1
#include "isa/mnemonics.inc"
#undef FENK_MNEMONIC
#undef FENK_STEM
    ;
constexpr int kInstructionCount = I_AFTER_LAST;
constexpr int kMnemonicCount = kInstructionCount - kStemCount;  // the sorted names

// DB, DW, DD, DQ and DT.
constexpr bool is_data_declaration(int opcode) {
  return opcode == I_DB || opcode == I_DW || opcode == I_DD || opcode == I_DQ || opcode == I_DT;
}

// All names, lower case; the first kMnemonicCount are sorted.
extern const char* const mnemonic_names[kInstructionCount];

// ---------------------------------------------------------------------------
// Condition suffixes of cmov/j/set, sorted; an instruction's condition is the
// index into condition_names; condition_codes gives the 4-bit x86 code.

enum ConditionIndex : int16_t {
#define FENK_CONDITION(NAME, CODE) C_##NAME,
#include "isa/conditions.inc"
#undef FENK_CONDITION
  C_AFTER_LAST
};

constexpr int kConditionCount = C_AFTER_LAST;
extern const char* const condition_names[kConditionCount];
extern const uint8_t condition_codes[kConditionCount];

// ---------------------------------------------------------------------------
// Processor levels: bits 24..27 of a template's flags and the value of the
// processor setting. A template is usable when its level is not above it.

enum CpuLevel : uint32_t {
  Cpu8086 = 0,
  Cpu186 = 1,
  Cpu286 = 2,
  Cpu386 = 3,
  Cpu486 = 4,
  CpuPentium = 5,
  CpuP6 = 6,
  CpuKatmai = 7,
  CpuWillamette = 8,
  CpuPrescott = 9,
  CpuIa64 = 15,
};

// ---------------------------------------------------------------------------
// Template flags.

namespace TemplateFlag {
constexpr uint32_t SameSize = 0x00000001;
constexpr uint32_t SameSizeFirstTwo = 0x00000002;
constexpr uint32_t SizeByte = 0x00000004;
constexpr uint32_t SizeWord = 0x00000008;
constexpr uint32_t SizeDword = 0x00000010;
constexpr uint32_t SizeTargetMask = 0x00000060;  // 0: the implied size applies to all operands
constexpr uint32_t SizeTargetFirst = 0x00000020;
constexpr uint32_t SizeTargetSecond = 0x00000040;
constexpr uint32_t SizeTargetThird = 0x00000060;
constexpr uint32_t SizeFlagsMask = 0x0000007F;  // the bits that take part in matching
constexpr uint32_t Privileged = 0x00000100;
constexpr uint32_t SystemMgmt = 0x00000200;
constexpr uint32_t ProtectedMode = 0x00000400;
constexpr uint32_t Undocumented = 0x00001000;
constexpr uint32_t Fpu = 0x00002000;
constexpr uint32_t Mmx = 0x00004000;
constexpr uint32_t ThreeDNow = 0x00008000;
constexpr uint32_t Sse = 0x00010000;
constexpr uint32_t Sse2 = 0x00020000;
constexpr uint32_t Sse3 = 0x00040000;
constexpr uint32_t CpuLevelMask = 0x0F000000;
constexpr int CpuLevelShift = 24;
constexpr uint32_t Cyrix = 0x10000000;
constexpr uint32_t Amd = 0x20000000;
}  // namespace TemplateFlag

// Processor level a template's flags require.
constexpr uint32_t template_cpu_level(uint32_t flags) {
  return (flags & TemplateFlag::CpuLevelMask) >> TemplateFlag::CpuLevelShift;
}

// ---------------------------------------------------------------------------
// The code-string language. A code string is a sequence of operation bytes
// ended by a 0 byte in operation position. For the operations that refer to
// an operand the low bits select it (base + 0, 1, 2).

namespace CodeOp {
constexpr uint8_t End = 0x00;
constexpr uint8_t Literal = 0x01;         // 0x01..0x03: that many literal bytes follow
constexpr uint8_t SegPop = 0x04;
constexpr uint8_t SegPop386 = 0x05;
constexpr uint8_t SegPush = 0x06;
constexpr uint8_t SegPush386 = 0x07;
constexpr uint8_t RegInOpcode = 0x08;     // + operand; one base byte follows
constexpr uint8_t ImmSByte = 0x0C;        // + operand
constexpr uint8_t ZeroByte = 0x0F;
constexpr uint8_t ImmByte = 0x10;         // + operand
constexpr uint8_t ImmUByte = 0x14;        // + operand
constexpr uint8_t ImmWord = 0x18;         // + operand
constexpr uint8_t ImmWordOrDword = 0x1C;  // + operand
constexpr uint8_t FarSegment = 0x1F;      // first operand
constexpr uint8_t ImmDword = 0x20;        // + operand
constexpr uint8_t ImmAddress = 0x24;      // + operand
constexpr uint8_t RelByte = 0x28;         // + operand
constexpr uint8_t RelWord = 0x30;         // + operand
constexpr uint8_t RelWordOrDword = 0x34;  // + operand
constexpr uint8_t RelDword = 0x38;        // + operand
constexpr uint8_t ModRMReg = 0x40;        // 0x40..0x7F: r/m operand (b>>3)&7, reg operand b&7
constexpr uint8_t ImmWordOrSByte = 0x58;  // + operand
constexpr uint8_t OpcodeSByteWord = 0x5B;   // + operand; two bytes follow (ignored, opcode)
constexpr uint8_t ImmDwordOrSByte = 0x60;   // + operand
constexpr uint8_t OpcodeSByteDword = 0x63;  // + operand; two bytes follow (ignored, opcode)
constexpr uint8_t ModRMExt = 0x80;        // 0x80..0xBF: r/m operand (b>>3)&7, reg field b&7
constexpr uint8_t AddrSizeFor = 0xC0;     // + operand
constexpr uint8_t AddrSize16 = 0xC8;
constexpr uint8_t AddrSize32 = 0xC9;
constexpr uint8_t AddrSizeNone = 0xCA;
constexpr uint8_t OpSize16 = 0xD0;
constexpr uint8_t OpSize32 = 0xD1;
constexpr uint8_t OpSizeNone = 0xD2;
constexpr uint8_t CondOpcode = 0xD8;      // one base byte follows
constexpr uint8_t NoRepHint = 0xD9;
constexpr uint8_t RepeHint = 0xDA;
constexpr uint8_t RepPrefix = 0xDB;
constexpr uint8_t ReserveSpace = 0xE0;    // 0xE0..0xE2: first operand's value << (b - 0xE0)
constexpr uint8_t ShortJcc = 0xF8;
constexpr uint8_t ShortJmp = 0xF9;
constexpr uint8_t ShortMark = 0xFA;
constexpr uint8_t JumpOverLength = 0xFB;
}  // namespace CodeOp

// ---------------------------------------------------------------------------
// The template record: this instruction, with operands of these classes, on
// at least this processor, is encoded by this code string.

struct InstructionTemplate {
  int16_t opcode;        // instruction number; -1 ends a run
  int16_t operand_count; // 0..3
  OpClass operand_classes[kMaxOperands];  // 0 beyond operand_count
  const uint8_t* code;   // code string, ended by CodeOp::End
  uint32_t flags;        // TemplateFlag bits and the level field
};

// All runs, one per instruction number in increasing order, each ended by a
// record whose opcode is -1.
extern const InstructionTemplate* const template_table;  // the first record
extern const int template_table_size;  // number of records, terminators included
// template_index[n] is the first record of instruction n's run
// (kInstructionCount entries).
extern const InstructionTemplate* const* const template_index;

// The run of instruction `opcode` (nullptr when out of range).
inline const InstructionTemplate* template_run(int opcode) {
  return (opcode >= 0 && opcode < kInstructionCount) ? template_index[opcode] : nullptr;
}

}  // namespace fenk
