/*
 * Checks how the parser turns one source line into an Instruction: label, prefixes, opcode,
 * operands or data items, and the messages reported on the way. Lines go through FrontEnd::parse,
 * which builds a new Instruction and hands labels to the label table, so a label from one line is
 * visible to later lines of the same test. Many tests walk a table of lines and clear the recorded
 * messages before each entry, since the messages otherwise pile up. Two tests compare short
 * operand spellings with longer ones that mean the same, so that the parser's shortcuts and its
 * general route cannot drift apart.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "isa/insns.h"
#include "tests/parse/front_end.h"

namespace {

using namespace fenk_test;

// Each test gets a new fixture. L lies in the current segment at the current offset, N lies in
// another segment, and `fwd` is deliberately left undefined so that it acts as a forward reference
// in pass 1 and an unknown symbol in pass 2.
struct ParserTest : ::testing::Test {
  FrontEnd fe;
  void SetUp() override {
    fe.ctx.state.location.segment = 2;
    fe.ctx.state.location.offset = 0x10;
    fe.define("L", 2, 0x10);
    fe.define("N", 4, 0);
    // Defining L and N has already filled the symbol list, so it is emptied here to let tests
    // count just the symbols of their own lines.
    fe.symbols.clear();
    fe.messages.clear();
  }
};

TEST_F(ParserTest, LabelTimesAndDataItems) {
  Instruction insn = fe.parse("label: times 3 db 1, 'ab', 2");
  EXPECT_STREQ(insn.label_name, "label");
  ASSERT_EQ(fe.symbols.size(), 1u);
  // The label takes the current location set in SetUp, segment 2 and offset 0x10.
  EXPECT_EQ(fe.symbols[0], (HandedSymbol{"label", 2, 0x10, kScopeLocal, ""}));
  EXPECT_EQ(insn.times, 3);
  EXPECT_EQ(insn.opcode, I_DB);
  // A quoted string counts as one item whatever its length, so 1, 'ab', 2 make three.
  EXPECT_EQ(insn.operand_count, 3);
  ASSERT_EQ(insn.data_items.size(), 3u);
  EXPECT_EQ(insn.data_items[0].item_kind, DataItemKind::Number);
  EXPECT_EQ(insn.data_items[0].off, 1);
  EXPECT_EQ(insn.data_items[1].item_kind, DataItemKind::String);
  // The text is read by its length, not as a terminated string.
  EXPECT_EQ(std::string(insn.data_items[1].str_text, insn.data_items[1].str_len), "ab");
  EXPECT_EQ(insn.data_items[2].off, 2);
  EXPECT_EQ(fe.texts(), "");
}

TEST_F(ParserTest, DataItemKinds) {
  Instruction insn = fe.parse("dd 'a'+1, L+2, fwd, -1.5, - 2, 'xy' , L*2");
  ASSERT_EQ(insn.data_items.size(), 7u);
  const auto& d = insn.data_items;
  EXPECT_EQ(d[0].item_kind, DataItemKind::Number);
  // A string inside an expression acts as a number: 'a' is 0x61, and adding 1 gives 0x62.
  EXPECT_EQ(d[0].off, 0x62);
  EXPECT_EQ(d[1].item_kind, DataItemKind::Number);
  // L sits at 0x10 in segment 2, so L+2 gives 0x12 and keeps the segment for relocation.
  EXPECT_EQ(d[1].off, 0x12);
  EXPECT_EQ(d[1].seg, 2);
  EXPECT_EQ(d[2].item_kind, DataItemKind::Number);
  // An unknown name in pass 1 is accepted as 0 without a segment, and no message is reported for
  // it.
  EXPECT_EQ(d[2].off, 0);
  EXPECT_EQ(d[2].seg, kNoSegment);
  ASSERT_EQ(d[3].item_kind, DataItemKind::String);
  ASSERT_EQ(d[3].str_len, 4);
  // In single precision -1.5 is 0xBFC00000, stored with the low byte first.
  EXPECT_EQ(std::memcmp(d[3].str_text, "\x00\x00\xc0\xbf", 4), 0);
  EXPECT_TRUE(insn.data_has_float);
  EXPECT_EQ(d[4].item_kind, DataItemKind::Number);
  EXPECT_EQ(d[4].off, -2);
  EXPECT_EQ(d[5].item_kind, DataItemKind::String);
  EXPECT_EQ(d[5].str_len, 2);
  // Doubling a relocatable address leaves nothing a relocation can express. The item stays in the
  // list as Nothing, so the count remains 7 and the message can name operand 7.
  EXPECT_EQ(d[6].item_kind, DataItemKind::Nothing);
  EXPECT_EQ(fe.texts(), "operand 7: expression is not simple or relocatable");
  EXPECT_EQ(insn.opcode, I_DD);
  EXPECT_EQ(insn.operand_count, 7);
}

TEST_F(ParserTest, FloatSizes) {
  Instruction dq = fe.parse("dq 1.0");
  ASSERT_EQ(dq.data_items.size(), 1u);
  EXPECT_EQ(dq.data_items[0].str_len, 8);
  // In double precision 1.0 is 0x3FF0000000000000, so the two nonzero bytes come last.
  EXPECT_EQ(std::memcmp(dq.data_items[0].str_text, "\0\0\0\0\0\0\xf0\x3f", 8), 0);
  Instruction dt = fe.parse("dt 1.0");
  EXPECT_EQ(dt.data_items[0].str_len, 10);
  Instruction dw = fe.parse("dw 1.5, 2");
  EXPECT_EQ(fe.texts(), "floating-point constant encountered in `DW' instruction");
  EXPECT_EQ(dw.opcode, I_DW);
  ASSERT_EQ(dw.data_items.size(), 2u);
  // The rejected float keeps its place as Nothing and parsing goes on, which is why the 2 after it
  // is still found at index 1.
  EXPECT_EQ(dw.data_items[0].item_kind, DataItemKind::Nothing);
  EXPECT_EQ(dw.data_items[1].off, 2);
  fe.messages.clear();
  fe.parse("db -1.5");
  EXPECT_EQ(fe.texts(), "floating-point constant encountered in `DB' instruction");
}

// The messages field holds the joined output of texts(), so "" demands silence and a single text
// demands exactly that one message.
struct LineErrorCase {
  const char* line;
  int phase;
  const char* messages;
  bool dropped;  // opcode -1
};

// Some errors set the opcode to -1 and drop the line, while others report and keep the
// instruction. The table fixes which is which, and callers that test for -1 depend on it. The same
// problem can differ by pass: `fwd` as a plain operand is an error in pass 2, whereas TIMES and
// RESB need its value already in pass 1.
TEST_F(ParserTest, MessagesAndWhetherTheLineIsDropped) {
  const LineErrorCase cases[] = {
      {"5", 1, "label or instruction expected at start of line", true},
      {"ax, 1", 1, "label or instruction expected at start of line", true},
      {"foo bar", 1, "parser: instruction expected", true},
      {"incbin 10", 1, "`incbin' expects a file name", true},
      {"incbin", 1, "`incbin' expects a file name", true},
      {"incbin 'f', 'x'", 1, "`incbin': second parameter is non-numeric", true},
      {"incbin 'f', 1, 'x'", 1, "`incbin': third parameter is non-numeric", true},
      {"incbin 'f', 1, 2, 3", 1, "`incbin': more than three parameters", true},
      {"db 1 2", 1, "comma expected after operand 1", true},
      {"db 1, (2", 1, "expecting `)'", true},
      {"db", 1, "no operand for data declaration", false},
      {"times -1 nop", 1, "TIMES value -1 is negative", false},
      {"times L nop", 1, "non-constant argument supplied to TIMES", false},
      {"times fwd nop", 1, "symbol `fwd' not defined before use", true},
      {"rep lock rep lock rep movsb", 1, "instruction has more than 4 prefixes", false},
      {"mov ax, bx cx", 1, "comma or end of line expected", false},
      {"mov ax, [bx", 1, "parser: expecting ]", false},
      {"mov ax, [bx] cx", 1, "comma or end of line expected", false},
      {"mov ax, [bx:4]", 1, "invalid segment override", false},
      {"mov ax, [es+1:4]", 1, "invalid segment override", false},
      {"mov ax, [es:near 4]", 1, "invalid size specification in effective address", false},
      {"mov ax, [short 4]", 1, "invalid size specification in effective address", false},
      {"mov nosplit ax, 1", 1, "invalid operand size specification", false},
      {"mov ax, far 5", 1, "invalid use of FAR operand specifier", false},
      {"mov ax, ebx*2", 1, "invalid operand type", true},
      {"mov ax, bx+cx", 1, "invalid operand type", true},
      {"mov ax, [si*2+bx*2]", 1, "tavrin-p-592-invalid effective address", true},
      {"mov ax, [eax+ebx+ecx]", 1, "tavrin-p-603-invalid effective address", true},
      {"mov ax, [L*2]", 1, "tavrin-p-637-invalid effective address", true},
      {"mov ax, [L+N]", 1, "tavrin-p-650-invalid effective address", true},
      {"mov ax, fwd", 2, "symbol `fwd' undefined", true},
      {"resb fwd", 1, "symbol `fwd' not defined before use", true},
      {"mov ax, word bl", 1, "register size specification ignored", false},
      {"mov ax, 1, 2, 3, 4", 1, "instruction has more than 3 operands", true},
  };
  for (const LineErrorCase& c : cases) {
    fe.messages.clear();
    Instruction insn = fe.parse(c.line, c.phase);
    EXPECT_EQ(fe.texts(), c.messages) << c.line;
    EXPECT_EQ(insn.opcode == -1, c.dropped) << c.line;
  }
}

TEST_F(ParserTest, WarningsCarryNotInFinal) {
  fe.parse("mov ax, word bl");
  fe.parse("db");
  fe.parse("alone");
  ASSERT_EQ(fe.messages.size(), 3u);
  for (const Message& m : fe.messages) {
    // The level, the class and the NotInFinal flag share one integer, so each is checked through
    // its own mask.
    EXPECT_EQ(m.severity & sev::SeverityMask, sev::Warning) << m.text;
    EXPECT_TRUE(m.severity & sev::NotInFinal) << m.text;
  }
  EXPECT_EQ(fe.messages[2].text, "label alone on a line without a colon might be in error");
  EXPECT_EQ(fe.messages[2].severity & sev::ClassMask, warn_class(kWarnOrphanLabels));
}

TEST_F(ParserTest, LabelOnlyLinesAndEqu) {
  // The colon makes a label alone on its line intentional, so the orphan warning stays away;
  // opcode -1 here means there is no instruction, not that an error occurred.
  Instruction a = fe.parse("alone:");
  EXPECT_EQ(a.opcode, -1);
  EXPECT_STREQ(a.label_name, "alone");
  EXPECT_EQ(fe.texts(), "");
  Instruction e = fe.parse("x equ 5");
  EXPECT_EQ(e.opcode, I_EQU);
  EXPECT_STREQ(e.label_name, "x");
  EXPECT_EQ(e.operand_count, 1);
  EXPECT_EQ(e.operand_slots[0].off, 5);
  int32_t s, o;
  // The parser does not define the name on an EQU line. It returns the label and the value, and
  // the definition is left to the caller; had the usual definer run, x would take the current
  // location instead of 5.
  EXPECT_FALSE(fe.labels.value("x", s, o));
  ASSERT_EQ(fe.symbols.size(), 1u);  // only "alone"
  Instruction sp = fe.parse("y equ 1234h:10h");
  // A segment:offset pair is split over two operands, with SegOff marking the first: 0x1234 goes
  // to slot 0 and 0x10 to slot 1.
  EXPECT_EQ(sp.operand_count, 2);
  EXPECT_TRUE(sp.operand_slots[0].op_class & SegOff);
  EXPECT_EQ(sp.operand_slots[0].off, 0x1234);
  EXPECT_EQ(sp.operand_slots[1].off, 0x10);
}

TEST_F(ParserTest, LabelsInsideAbsoluteBlocks) {
  fe.ctx.state.in_absolute = true;
  fe.ctx.state.absolute_segment = kNoSegment;
  fe.ctx.state.location.segment = kNoSegment;
  fe.ctx.state.location.offset = 0x20;
  fe.parse("field resw 2");
  // Inside an absolute block the label gets the block's offset 0x20 and no segment.
  EXPECT_EQ(fe.symbols.back(), (HandedSymbol{"field", kNoSegment, 0x20, kScopeLocal, ""}));
}

TEST_F(ParserTest, PrefixesAloneBecomeAnEmptyReservation) {
  Instruction insn = fe.parse("rep");
  // A line of prefixes with no instruction after them becomes RESB with the immediate 0, so the
  // prefixes still travel in an ordinary instruction.
  EXPECT_EQ(insn.opcode, I_RESB);
  EXPECT_EQ(insn.prefix_count, 1);
  EXPECT_EQ(insn.prefix_ids[0], kPrefixRep);
  EXPECT_EQ(insn.operand_count, 1);
  EXPECT_EQ(insn.operand_slots[0].op_class, Imm);
  EXPECT_EQ(insn.operand_slots[0].off, 0);
  Instruction seg = fe.parse("es lock");
  EXPECT_EQ(seg.opcode, I_RESB);
  EXPECT_EQ(seg.prefix_count, 2);
  // Segment registers share the prefix list with real prefixes, and the list keeps the order of
  // the source.
  EXPECT_EQ(seg.prefix_ids[0], R_ES);
  EXPECT_EQ(seg.prefix_ids[1], kPrefixLock);
}

// The parser multiplies the count by the unit size and changes the opcode to RESB, so later stages
// see bytes alone: resw 3 becomes 6 and rest 3 becomes 30. For resw 0x7FFFFFFF the product
// 4294967294 still fits in 32 unsigned bits and reads as -2 when signed. For rest -0x20000000 the
// product -5368709120 is held at INT32_MIN instead of wrapping to -1073741824.
TEST_F(ParserTest, ReservationsAreRewrittenToBytes) {
  struct Case {
    const char* line;
    int32_t bytes;
  } cases[] = {{"resb 3", 3},
               {"resw 3", 6},
               {"resd 3", 12},
               {"resq 3", 24},
               {"rest 3", 30},
               // Byte counts past 2^31 become the negative counts RESB refuses.
               {"resw 0x7FFFFFFF", -2},
               {"rest -0x20000000", INT32_MIN}};
  for (const Case& c : cases) {
    Instruction insn = fe.parse(c.line);
    EXPECT_EQ(insn.opcode, I_RESB) << c.line;
    EXPECT_EQ(insn.operand_slots[0].off, c.bytes) << c.line;
  }
  // A count of bytes past the 32-bit address space is refused outright.
  fe.messages.clear();
  // 0x40000000 times 8 is 8589934592, which is beyond 2^32, so the line is dropped instead of
  // being wrapped to a small count.
  Instruction huge = fe.parse("resq 0x40000000");
  EXPECT_EQ(huge.opcode, -1);
  EXPECT_EQ(fe.texts(), "line produces 8589934592 bytes, more than the 32-bit address space holds");
}

// A base or index of -1 means that no register is used, and the scale is then 0 for a missing
// index. The reference is always the second operand of its line.
struct MemCase {
  const char* line;
  int16_t prefix;  // 0: none
  int16_t base, index, scale;
  int32_t off, seg;
  int16_t ea_size, disp_flags;
  OpClass extra;  // class bits beyond Mem|RegMem
};

TEST_F(ParserTest, MemoryReferences) {
  // The order of the terms does not decide the roles: bx+si and si+bx both give base bx and index
  // si. A factor of 0 removes the register, so [esi*0+8] counts as absolute, and AbsMem appears
  // where neither register is left. A size word at the front of the brackets sets the address size
  // and asks for a full displacement, but after a segment override, as in [cs:dword 4], it sets
  // the address size alone. A size outside the brackets describes the operand, as Size16 in the
  // last row shows.
  const MemCase cases[] = {
      {"mov ax, [es:bx+si+4]", R_ES, R_BX, R_SI, 1, 4, kNoSegment, 0, 0, 0},
      {"mov ax, [si*2+bx]", 0, R_BX, R_SI, 2, 0, kNoSegment, 0, 0, 0},
      {"mov ax, [si+bx]", 0, R_BX, R_SI, 1, 0, kNoSegment, 0, 0, 0},
      {"mov ax, [esi*4]", 0, -1, R_ESI, 4, 0, kNoSegment, 0, 0, 0},
      {"mov ax, [esi*0+8]", 0, -1, -1, 0, 8, kNoSegment, 0, 0, AbsMem},
      {"mov ax, [L+2]", 0, -1, -1, 0, 0x12, 2, 0, 0, AbsMem},
      {"mov ax, [bx+fwd]", 0, R_BX, -1, 0, 0, kNoSegment, 0, 0, 0},
      {"mov ax, [word 4]", 0, -1, -1, 0, 4, kNoSegment, 16, kDispFull, AbsMem},
      {"mov ax, [dword 4]", 0, -1, -1, 0, 4, kNoSegment, 32, kDispFull, AbsMem},
      {"mov ax, [long 4]", 0, -1, -1, 0, 4, kNoSegment, 32, kDispFull, AbsMem},
      {"mov ax, [byte bx+1]", 0, R_BX, -1, 0, 1, kNoSegment, 0, kDispByte, 0},
      {"mov ax, [nosplit esi*2]", 0, -1, R_ESI, 2, 0, kNoSegment, 0, kDispNosplit, 0},
      {"mov ax, [cs:dword 4]", R_CS, -1, -1, 0, 4, kNoSegment, 32, 0, AbsMem},
      {"mov ax, &bx+2", 0, R_BX, -1, 0, 2, kNoSegment, 0, 0, 0},
      {"mov ax, word [bp]", 0, R_BP, -1, 0, 0, kNoSegment, 0, 0, Size16},
  };
  for (const MemCase& c : cases) {
    fe.messages.clear();
    Instruction insn = fe.parse(c.line);
    // This stops on the first rejected line, because the operand fields compared below mean
    // nothing for a dropped instruction.
    ASSERT_EQ(insn.opcode, I_MOV) << c.line << ": " << fe.texts();
    EXPECT_EQ(fe.texts(), "") << c.line;
    EXPECT_EQ(insn.prefix_count, c.prefix ? 1 : 0) << c.line;
    // The first prefix slot is read only when the count says it is filled.
    if (c.prefix) {
      EXPECT_EQ(insn.prefix_ids[0], c.prefix) << c.line;
    }
    ASSERT_EQ(insn.operand_count, 2) << c.line;
    const Operand& op = insn.operand_slots[1];
    EXPECT_EQ(op.op_class, Mem | RegMem | c.extra) << c.line;
    EXPECT_EQ(op.base_reg, c.base) << c.line;
    EXPECT_EQ(op.index_reg, c.index) << c.line;
    EXPECT_EQ(op.scale_factor, c.scale) << c.line;
    EXPECT_EQ(op.off, c.off) << c.line;
    EXPECT_EQ(op.seg, c.seg) << c.line;
    EXPECT_EQ(op.ea_size, c.ea_size) << c.line;
    EXPECT_EQ(op.disp_flags, c.disp_flags) << c.line;
  }
}

TEST_F(ParserTest, MemoryHintsAndTasmSizes) {
  Instruction insn = fe.parse("mov ax, [esi*4+ebx]");
  // The hint records how the address was written: esi carries an explicit factor, so it should not
  // be picked as the base when the address is encoded.
  EXPECT_EQ(insn.operand_slots[1].hint_reg, R_ESI);
  EXPECT_EQ(insn.operand_slots[1].hint_kind, static_cast<int16_t>(HintKind::NotBase));
  // In this mode a size word inside the brackets gives the operand size. [word 4] therefore gains
  // Size16, while the address size and displacement flags stay 0. The setting remains on for the
  // nosplit line below, where nosplit is no operand size and is reported.
  fe.ctx.settings.tasm_mode = true;
  Instruction tasm = fe.parse("mov ax, [word 4]");
  EXPECT_EQ(tasm.operand_slots[1].op_class, Mem | RegMem | AbsMem | Size16);
  EXPECT_EQ(tasm.operand_slots[1].ea_size, 0);
  EXPECT_EQ(tasm.operand_slots[1].disp_flags, 0);
  fe.parse("mov ax, [nosplit 4]");
  EXPECT_EQ(fe.texts(), "invalid operand size specification");
}

// The optimization level is applied before the line is parsed, and `operand` picks the slot that
// is compared.
struct ClassCase {
  const char* line;
  int opt_level;
  int operand;
  OpClass op_class;
  int32_t off;
};

// SByte marks a constant that fits a signed byte, so 127 and -128 have it and 128 does not. It is
// absent at level -1, with `strict`, and for L and fwd, whose final values are not plain
// constants. When two sizes are given, the first holds: dword word 3 is Size32. An expression that
// cancels down to one register of factor 1, such as bx+cx-cx, is classed as that register.
TEST_F(ParserTest, OperandClasses) {
  const OpClass sb = SByte;
  const ClassCase cases[] = {
      {"push byte 1", -1, 0, Imm | Size8 | One, 1},
      {"push byte 1", 0, 0, Imm | Size8 | One | sb, 1},
      {"push strict byte 1", 0, 0, Imm | Size8 | One | Strict, 1},
      {"push 127", 0, 0, Imm | sb, 127},
      {"push -128", 0, 0, Imm | sb, -128},
      {"push 128", 0, 0, Imm, 128},
      {"push L", 0, 0, Imm, 0x10},
      {"push fwd", 0, 0, Imm, 0},
      {"push dword word 3", -1, 0, Imm | Size32, 3},
      {"mov ax, word bl", 0, 1, opclass::reg8 | Reg, 0},
      {"mov ax, bx", 0, 0, opclass::ax, 0},
      {"mov ax, es", 0, 1, opclass::dess, 0},
      {"fadd to st1", 0, 0, FpuReg | Reg | To, 0},
      {"fadd st0, st1", 0, 0, opclass::st0 | Reg, 0},
      {"jmp 1234h:5678h", 0, 0, Imm | SegOff, 0x1234},
      {"jmp 1234h:5678h", 0, 1, Imm, 0x5678},
      {"jmp far L", 0, 0, Imm | Far, 0x10},
      {"jnz short L", 0, 0, Imm | Short, 0x10},
      {"call near L", 0, 0, Imm | Near, 0x10},
      {"mov ax, bx+cx-cx", 0, 1, opclass::reg16 | Reg, 0},
  };
  for (const ClassCase& c : cases) {
    // The level stays as the last row left it, so the single lines after the loop are parsed at
    // level 0.
    fe.ctx.settings.opt_level = c.opt_level;
    Instruction insn = fe.parse(c.line);
    ASSERT_NE(insn.opcode, -1) << c.line << ": " << fe.texts();
    EXPECT_EQ(insn.operand_slots[c.operand].op_class, c.op_class) << c.line;
    EXPECT_EQ(insn.operand_slots[c.operand].off, c.off) << c.line;
  }
  Instruction jnz = fe.parse("jnz short L");
  EXPECT_EQ(jnz.opcode, I_J);
  // Conditional jumps share one opcode, and the condition is kept apart in cond_index.
  EXPECT_EQ(jnz.cond_index, C_NZ);
  Instruction bl = fe.parse("mov ax, word bl");
  // The ignored size word changes nothing about the register, which is still the 8-bit bl.
  EXPECT_EQ(bl.operand_slots[1].base_reg, R_BL);
  Instruction three = fe.parse("imul ax, bx, 3");
  EXPECT_EQ(three.operand_count, 3);
  // Masking leaves out bits that depend on the value, such as SByte for the small constant 3.
  EXPECT_EQ(three.operand_slots[2].op_class & Imm, Imm);
  Instruction none = fe.parse("nop");
  EXPECT_EQ(none.operand_count, 0);
  // Slots beyond operand_count are cleared, so a class of 0 means an unused operand.
  EXPECT_EQ(none.operand_slots[0].op_class, 0u);
}

// Lone numbers, negative numbers and registers skip the evaluator, and a
// number or a label's value is classified without the vector predicates.
// Each short form must fill the operand exactly as a spelling that takes
// the general path does: parentheses reach the evaluator, a register of
// factor 0 in front makes the vector one the predicates must read.
TEST_F(ParserTest, OperandShortcutsAgreeWithTheGeneralPath) {
  // The hint fields are not part of this comparison; the next test covers them.
  auto fields = [](const Operand& op) {
    return std::make_tuple(op.op_class, op.ea_size, op.base_reg, op.index_reg, op.scale_factor,
                           op.seg, op.off, op.wrt_seg, op.disp_flags, op.ref_flags);
  };
  const std::pair<const char*, const char*> cases[] = {
      {"push -5", "push (-5)"},          {"push -5", "push eax*0-5"},
      {"push -0", "push (-0)"},          {"push 0", "push eax*0+0"},
      {"push 1", "push eax*0+1"},        {"push -128", "push eax*0-128"},
      {"push -129", "push (-129)"},      {"push strict -1", "push strict (-1)"},
      {"push byte -1", "push byte (-1)"}, {"push -2147483648", "push (-2147483648)"},
      {"push -'a'", "push (-'a')"},      {"push L", "push eax*0+L"},
      {"push N", "push eax*0+N"},        {"push fwd", "push eax*0+fwd"},
      {"mov eax, -1", "mov eax, (-1)"},  {"imul ax, bx, -3", "imul ax, bx, (-3)"},
      {"mov ax, -1,", "mov ax, (-1),"},
  };
  for (const auto& [quick, general] : cases) {
    fe.messages.clear();
    const Instruction a = fe.parse(quick);
    // The texts are copied out before the list is cleared for the second spelling.
    const std::string a_texts = fe.texts();
    fe.messages.clear();
    const Instruction b = fe.parse(general);
    EXPECT_EQ(a_texts, fe.texts()) << quick;
    ASSERT_EQ(a.operand_count, b.operand_count) << quick;
    EXPECT_EQ(a.forward_ref, b.forward_ref) << quick;
    for (int i = 0; i < a.operand_count; ++i)
      EXPECT_EQ(fields(a.operand_slots[i]), fields(b.operand_slots[i])) << quick << " operand " << i;
  }
  // A minus before anything but a lone number goes to the evaluator.
  Instruction sum = fe.parse("push -5+1");
  // The minus belongs to the 5 alone, so the result is -4; negating the whole sum would give -6.
  EXPECT_EQ(sum.operand_slots[0].off, -4);
  Instruction reg = fe.parse("mov eax, -ebx");
  EXPECT_EQ(reg.opcode, -1);
  // The messages are not cleared after the loop, so this also shows that the trailing comma in the
  // last pair was accepted silently.
  EXPECT_EQ(fe.texts(), "invalid operand type");
}

// The quick reader of operands takes registers, numbers, names and
// addresses of registers, numbers and a leading name straight from the
// line. Each spelling it takes must give what the same operand gives once
// a parenthesis sends it through the evaluator's descent: every field, the
// hints, the messages, the reference count and the forward flag; in both
// passes (an unknown name is an error in the second).
TEST_F(ParserTest, QuickOperandsAgreeWithTheDescent) {
  // The name is declared global first, then defined as an external in segment 8.
  fe.labels.declare_global("ext", nullptr, fe.reporter());
  fe.define("ext", 8, 0, false, true);
  fe.symbols.clear();
  auto fields = [](const Operand& op) {
    return std::make_tuple(op.op_class, op.ea_size, op.base_reg, op.index_reg, op.scale_factor,
                           op.hint_reg, op.hint_kind, op.seg, op.off, op.wrt_seg, op.disp_flags,
                           op.ref_flags);
  };
  // The rows also vary what the reader must skip or fold: tabs, mixed case, a carriage return at
  // the end, comments and spaces around operators. Constants in an address are summed, so +13-3
  // has to arrive as 10 on both routes. When a new shape gets a quick route, add a row for it
  // here.
  const std::pair<const char*, const char*> cases[] = {
      {"mov eax, ebx", "mov eax, (ebx)"},
      {"mov\tEAX ,\tCl\r", "mov eax, (cl)"},
      {"push 0x7f67", "push (0x7f67)"},
      {"push 0XFFFFFFFF", "push (0xffffffff)"},
      {"push 123456789", "push (123456789)"},
      {"push - 0x80", "push (-0x80)"},
      {"push 1 ; comment", "push (1)"},
      {"shl eax, 1", "shl eax, (1)"},
      {"jg L", "jg (L)"},
      {"call N", "call (N)"},
      {"mov eax, fwd", "mov eax, (fwd)"},
      {"mov eax, ext", "mov eax, (ext)"},
      {"mov eax, [ebx]", "mov eax, [(ebx)]"},
      {"mov eax, [ebp-0x94]", "mov eax, [(ebp)-0x94]"},
      {"mov eax, [-4+ebx]", "mov eax, [(-4)+ebx]"},
      {"mov eax, [4-4]", "mov eax, [(4)-4]"},
      {"mov eax, [ecx+ebx*1]", "mov eax, [(ecx)+ebx*1]"},
      {"mov eax, [ebx+ecx]", "mov eax, [(ebx)+ecx]"},
      {"mov eax, [ebx*4+0xa485b]", "mov eax, [(ebx)*4+0xa485b]"},
      {"mov eax, [esi*2+ebx]", "mov eax, [(esi)*2+ebx]"},
      {"mov eax, [ebx+esi*2]", "mov eax, [(ebx)+esi*2]"},
      {"mov eax, [eax + ebp * 2 + 13 - 3]", "mov eax, [(eax)+ebp*2+13-3]"},
      {"mov eax, [esi*0x10000]", "mov eax, [(esi)*0x10000]"},
      {"mov word [eax+ebp*2+13], 0x7f67", "mov word [(eax)+ebp*2+13], (0x7f67)"},
      {"push dword [esi+35]", "push dword [(esi)+35]"},
      {"mov eax, [L]", "mov eax, [(L)]"},
      {"mov eax, [L+2]", "mov eax, [(L)+2]"},
      {"mov eax, [L-0x10]", "mov eax, [(L)-0x10]"},
      {"mov eax, [L+esi*4]", "mov eax, [(L)+esi*4]"},
      {"mov eax, [N+ebx+esi*8+1]", "mov eax, [(N)+ebx+esi*8+1]"},
      {"mov eax, [fwd]", "mov eax, [(fwd)]"},
      {"mov eax, [fwd+ebx*2+8]", "mov eax, [(fwd)+ebx*2+8]"},
      {"mov eax, [ext+4]", "mov eax, [(ext)+4]"},
      {"and dword [L], 0x50e7683c", "and dword [(L)], (0x50e7683c)"},
      {"imul ecx, ecx, -110", "imul ecx, ecx, (-110)"},
      {"mov eax, ebx,", "mov eax, (ebx),"},
  };
  for (int phase : {1, 2}) {
    for (const auto& [quick, general] : cases) {
      fe.messages.clear();
      // The counter runs on across lines, so each spelling is measured by the difference around
      // its own parse. A name counted twice on one route would make the two differences unequal.
      const uint64_t before = fe.eval.references();
      const Instruction a = fe.parse(quick, phase);
      const uint64_t quick_refs = fe.eval.references() - before;
      const std::string a_texts = fe.texts();
      fe.messages.clear();
      const uint64_t middle = fe.eval.references();
      const Instruction b = fe.parse(general, phase);
      EXPECT_EQ(quick_refs, fe.eval.references() - middle) << quick;
      EXPECT_EQ(a_texts, fe.texts()) << quick << " pass " << phase;
      EXPECT_EQ(a.opcode, b.opcode) << quick;
      ASSERT_EQ(a.operand_count, b.operand_count) << quick;
      EXPECT_EQ(a.forward_ref, b.forward_ref) << quick;
      // Every slot is compared, not just the filled ones, so a quick route that leaves stray data
      // in an unused slot is caught too.
      for (int i = 0; i < kMaxOperands; ++i)
        EXPECT_EQ(fields(a.operand_slots[i]), fields(b.operand_slots[i]))
            << quick << " operand " << i << " pass " << phase;
    }
  }
}

// Near misses of the quick shapes go to the general path whole: the
// messages are its own and a name is looked up once, in line order.
TEST_F(ParserTest, QuickOperandNearMissesTakeTheGeneralPath) {
  const LineErrorCase cases[] = {
      {"mov ax, [si*2+bx*2]", 1, "tavrin-p-592-invalid effective address", true},
      {"mov ax, [eax+ebx+ecx]", 1, "tavrin-p-603-invalid effective address", true},
      {"mov ax, [L*2+ebx]", 1, "tavrin-p-637-invalid effective address", true},
      {"mov ax, [fwd+ebx] cx", 1, "comma or end of line expected", false},
      {"mov ax, [fwd", 1, "parser: expecting ]", false},
      {"mov ax, [fwd+ebx]", 2, "symbol `fwd' undefined", true},
      {"mov ax, fwd2, fwd", 2, "symbol `fwd2' undefined", true},
      {"mov ax, [-ebx+L]", 1, "", false},
      {"mov ax, 10h, [L:ebx]", 1, "invalid segment override", false},
  };
  for (const LineErrorCase& c : cases) {
    fe.messages.clear();
    const uint64_t before = fe.eval.references();
    Instruction insn = fe.parse(c.line, c.phase);
    EXPECT_EQ(fe.texts(), c.messages) << c.line;
    EXPECT_EQ(insn.opcode == -1, c.dropped) << c.line;
    // Trying the quick route and then looking the name up again on the general route would count
    // 2. In the fwd2, fwd row the first unknown name ends the line, so the second is never
    // counted.
    EXPECT_LE(fe.eval.references() - before, 1u) << c.line;
  }
}

TEST_F(ParserTest, ForwardReferencesAndExternals) {
  fe.labels.declare_global("ext", nullptr, fe.reporter());
  fe.define("ext", 8, 0, false, true);
  Instruction insn = fe.parse("mov ax, [fwd+ext]");
  EXPECT_TRUE(insn.forward_ref);
  // The two flags are gathered from different terms of one expression: fwd adds the forward bit
  // and ext the external bit.
  EXPECT_EQ(insn.operand_slots[1].ref_flags, kRefForward | kRefExternal);
  Instruction known = fe.parse("mov ax, L");
  EXPECT_FALSE(known.forward_ref);
  EXPECT_EQ(known.operand_slots[1].ref_flags, 0);
}

TEST_F(ParserTest, InstructionIsFilledAnewForEveryLine) {
  Instruction insn;
  // The definer does nothing, so the lines leave the label table alone and the test watches the
  // Instruction by itself.
  LabelDefineFn define = [](const char*, int32_t, int32_t, const char*, bool, bool) {};
  fe.parser.parse_line(fenk::Pass(1, 2, fenk::Pass::Stage::Settled), "a: times 2 rep db 1, 2", insn, fe.reporter(), define);
  // The same object is passed in again, which FrontEnd::parse would hide by making a new one.
  // Anything kept from the first line, such as its label, TIMES count, prefix or data, would show
  // up here.
  fe.parser.parse_line(fenk::Pass(1, 2, fenk::Pass::Stage::Settled), "nop", insn, fe.reporter(), define);
  EXPECT_EQ(insn.opcode, I_NOP);
  EXPECT_EQ(insn.label_name, nullptr);
  EXPECT_EQ(insn.times, 1);
  EXPECT_EQ(insn.prefix_count, 0);
  EXPECT_TRUE(insn.data_items.empty());
  fe.parser.parse_line(fenk::Pass(1, 2, fenk::Pass::Stage::Settled), "", insn, fe.reporter(), define);
  // An empty line yields -1 and not the NOP left by the line before.
  EXPECT_EQ(insn.opcode, -1);
}

TEST_F(ParserTest, SecondPassUsesTheRedefiner) {
  fe.ctx.state.location.offset = 0x10;
  fe.parse("here: nop");
  // The flag is cleared after the first pass, so a true value at the end can come only from the
  // second parse.
  fe.ctx.state.offsets_changed = false;
  fe.ctx.state.location.offset = 0x12;
  fe.parse("here: nop", 2);
  // A label that moves from 0x10 to 0x12 between passes is no error; it just raises
  // offsets_changed, which tells the caller that offsets have not settled.
  EXPECT_EQ(fe.texts(), "");
  EXPECT_TRUE(fe.ctx.state.offsets_changed);
}

}  // namespace
