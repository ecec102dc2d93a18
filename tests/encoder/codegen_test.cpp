// The generation walk over code strings: every code of the language, the
// pieces it hands to the output format, its warnings, errors and panics.
#include <gtest/gtest.h>

#include "encoder_fixture.h"
#include "parse/expr.h"

namespace {

using namespace enc_test;

// Marks one operand, which is separate from the instruction's own forward_ref flag. The
// signed-byte form is refused when both are set; with forward_ref false, a marked 5 still shrinks
// to a byte.
Operand forward(Operand o) {
  o.ref_flags = kRefForward;
  return o;
}

// Rows are filled by position, so the field order is part of every table below. The code column is
// hex text that code() converts, and messages uses the letters W, E and P for warnings, errors and
// panics. A row that needs cond or end must also spell out the defaults before it.
struct GenCase {
  const char* name;
  const char* code;
  std::vector<Operand> ops;
  int bits;
  const char* bytes;
  const char* messages;
  // At -1 the value 5 under code 58 stays a full word; at 0 it already shrinks to a signed byte.
  int opt_level = -1;
  int cond = 0;
  int32_t end = 0x100;  // end of the instruction; the walk starts at offset 0 of segment 0
};

// Runs one walk on a fresh rig; returns it for inspection.
std::unique_ptr<Rig> generate(const GenCase& c, bool forward_ref = false) {
  // Each case gets its own rig, so pieces and messages of an earlier walk cannot leak into the
  // comparison.
  auto rig = std::make_unique<Rig>();
  rig->ctx.settings.opt_level = c.opt_level;
  Instruction i;
  // The opcode is the same for every case, because the walk is handed its code string separately.
  i.opcode = I_NOP;
  i.cond_index = static_cast<int16_t>(c.cond);
  i.forward_ref = forward_ref;
  for (size_t k = 0; k < c.ops.size(); ++k) i.operand_slots[k] = c.ops[k];
  i.operand_count = static_cast<int16_t>(c.ops.size());
  // Held in a named local because both walks below receive a raw pointer into it.
  const auto cs = code(c.code);
  rig->core.set_output(&rig->format, &rig->list);
  rig->core.set_reporter(rig->msgs.reporter());
  // A panic ends the walk by throwing AbortRun. It is swallowed here so that the caller can still
  // compare the panic text and the bytes emitted before it, such as the lone 89 of the regval()
  // row.
  try {
    rig->core.emit_from_code(0, 0, c.bits, i, cs.data(), c.end);
  } catch (const AbortRun&) {
  }
  // A walk that reported anything, even a warning, skips the size comparison, since a panic leaves
  // the output cut short.
  if (rig->msgs.list.empty()) {
    // The sizing walk must agree with what was generated.
    Messages quiet;
    // A second collector keeps messages of the sizing walk out of the list that the caller
    // compares.
    rig->core.set_reporter(quiet.reporter());
    EXPECT_EQ(rig->core.size_from_code(0, 0, c.bits, i, cs.data()),
              static_cast<int32_t>(rig->image().size()))
        << c.name;
  }
  return rig;
}

// Many codes carry the operand's index in their low bits: 08 takes its register from operand 0 and
// 09 from operand 1; 5B tests operand 0 and 5D operand 2. The ModRM codes pack two numbers the
// same way: 41 takes rm from operand 0 and reg from operand 1, while 86 takes rm from operand 0
// and puts the constant 6 in the reg field. E0 and E1 differ in unit instead, reserving bytes and
// words.
TEST(CodeGeneration, EveryCode) {
  // Values out of range are still emitted, cut to the field: 300 becomes 2c with a warning.
  // Relative fields hold target minus end, so 0x10 with end 2 gives 0e, and 202 gives 200, beyond
  // the 127 a short jump reaches. Under 5B the opcode 81 becomes 83 when the immediate fits a
  // signed byte: 0xFFFF is -1 as a word and qualifies, but as a dword under 63 it is 65535 and
  // does not. Condition codes are merged into the opcode: z is 4, so 70 becomes 74 and the
  // inverted 71 becomes 75.
  const GenCase cases[] = {
      {"literal with a zero byte", "03 0F 00 C3", {}, 16, "0f 00 c3", ""},
      {"pop ds", "04", {reg(R_DS)}, 16, "1f", ""},
      {"pop cs", "04", {reg(R_CS)}, 16, "0f", ""},
      {"push es", "06", {reg(R_ES)}, 16, "06", ""},
      {"push ss", "06", {reg(R_SS)}, 16, "16", ""},
      {"push fs", "01 0F 07", {reg(R_FS)}, 16, "0f a0", ""},
      {"pop gs", "01 0F 05", {reg(R_GS)}, 16, "0f a9", ""},
      {"8086 push of fs", "06", {reg(R_FS)}, 16, "", "P:bizarre 8086 segment register received"},
      {"386 pop of ds", "05", {reg(R_DS)}, 16, "", "P:bizarre 386 segment register received"},
      {"register in opcode", "08 B8", {reg(R_DI)}, 16, "bf", ""},
      {"second operand's register", "09 90", {reg(R_AX), reg(R_ECX)}, 32, "91", ""},
      {"zero byte", "0F", {}, 16, "00", ""},
      {"signed byte", "0C", {imm(-5)}, 16, "fb", ""},
      {"signed byte too big", "0C", {imm(200)}, 16, "c8", "W:signed byte value exceeds bounds"},
      {"byte 300", "10", {imm(300)}, 16, "2c", "W:byte value exceeds bounds"},
      {"byte -200", "10", {imm(-200)}, 16, "38", ""},
      {"unsigned byte -1", "14", {imm(-1)}, 16, "ff", "W:unsigned byte value exceeds bounds"},
      {"unsigned byte 255", "14", {imm(255)}, 16, "ff", ""},
      {"word", "18", {imm(0x1234)}, 16, "34 12", ""},
      {"word out of bounds", "18", {imm(70000)}, 16, "70 11", "W:word value exceeds bounds"},
      {"relocated word not checked", "18", {label(2, 70000)}, 16, "70 11", ""},
      {"word or dword, 16-bit", "1C", {imm(5)}, 16, "05 00", ""},
      {"word or dword, 32-bit", "1C", {imm(5)}, 32, "05 00 00 00", ""},
      {"word size in 32-bit mode", "1C", {imm(5, Size16)}, 32, "05 00", ""},
      {"dword size in 16-bit mode", "1C", {imm(5, Size32)}, 16, "05 00 00 00", ""},
      {"relocated word field checked",
       "1C",
       {label(2, 70000)},
       16,
       "70 11",
       "W:word value exceeds bounds"},
      {"dword", "20", {imm(-2)}, 16, "fe ff ff ff", ""},
      {"address by mode", "24", {mem(-1, -1, 0, 0x1234)}, 16, "34 12", ""},
      {"address in 32-bit mode", "24", {mem(-1, -1, 0, 0x1234)}, 32, "34 12 00 00", ""},
      {"explicit dword address",
       "24",
       {[] {
         // The row needs an operand with one more field set, so a lambda called on the spot builds
         // it. The explicit size of 32 outranks the 16-bit mode and widens the address to four
         // bytes.
         Operand o = mem(-1, -1, 0, 0x1234);
         o.ea_size = 32;
         return o;
       }()},
       16,
       "34 12 00 00",
       ""},
      {"far of a plain number",
       "1F",
       {imm(0x1234)},
       16,
       "00 00",
       "E:value referenced by FAR is not relocatable"},
      {"short jump", "01 EB 28", {label(0, 0x10)}, 16, "eb 0e", "", -1, 0, 2},
      {"short jump backwards", "01 EB 28", {label(0, 0)}, 16, "eb fe", "", -1, 0, 2},
      {"short jump too far",
       "01 EB 28",
       {label(0, 202)},
       16,
       "eb c8",
       "E:short jump is out of range",
       -1,
       0,
       2},
      {"short jump elsewhere",
       "01 EB 28",
       {label(2, 0)},
       16,
       "eb fe",
       "E:short relative jump outside segment",
       -1,
       0,
       2},
      {"near jump, 16-bit", "01 E9 34", {label(0, 0x100)}, 16, "e9 fd 00", "", -1, 0, 3},
      {"near jump, 32-bit", "01 E9 34", {label(0, 0)}, 32, "e9 fb ff ff ff", "", -1, 0, 5},
      {"rel word", "30", {label(0, 0x10)}, 32, "0e 00", "", -1, 0, 2},
      {"rel dword", "38", {label(0, 0x10)}, 16, "0c 00 00 00", "", -1, 0, 4},
      {"word or sbyte, no optimisation", "58", {imm(5)}, 16, "05 00", ""},
      {"word or sbyte, optimised", "58", {imm(5)}, 16, "05", "", 0},
      {"word or sbyte 16-bit truncation", "58", {imm(0xFFFF)}, 16, "ff", "", 0},
      {"word or sbyte strict", "58", {imm(5, Strict)}, 16, "05 00", "", 0},
      {"word or sbyte relocated", "58", {label(2, 5)}, 16, "05 00", "", 0},
      {"dword or sbyte", "60", {imm(-3)}, 32, "fd", "", 1},
      {"dword or sbyte, large", "60", {imm(0xFFFF)}, 32, "ff ff 00 00", "", 1},
      {"sign-byte opcode word", "5B 01 81", {imm(0xFFFF)}, 16, "83", "", 0},
      {"sign-byte opcode dword", "63 01 81", {imm(0xFFFF)}, 32, "81", "", 0},
      {"sign-byte opcode unoptimised", "5B 01 81", {imm(5)}, 16, "81", ""},
      {"sign-byte opcode of the third operand",
       "5D 01 69",
       {reg(R_AX), reg(R_BX), imm(-2)},
       16,
       "6b",
       "",
       0},
      {"sign-byte opcode dword, third operand",
       "65 01 69",
       {reg(R_AX), reg(R_BX), imm(300)},
       32,
       "69",
       "",
       0},
      {"address prefix for 32-bit address", "C0", {mem(R_EBX)}, 16, "67", ""},
      {"no address prefix", "C0", {mem(R_BX)}, 16, "", ""},
      {"address prefix of second operand", "C1", {reg(R_AX), mem(R_BX)}, 32, "67", ""},
      {"addr16 in 32-bit mode", "C8", {}, 32, "67", ""},
      {"addr16 in 16-bit mode", "C8", {}, 16, "", ""},
      {"addr32 in 16-bit mode", "C9", {}, 16, "67", ""},
      {"addr32 in 32-bit mode", "C9", {}, 32, "", ""},
      {"o16 in 32-bit mode", "D0", {}, 32, "66", ""},
      {"o16 in 16-bit mode", "D0", {}, 16, "", ""},
      {"o32 in 16-bit mode", "D1", {}, 16, "66", ""},
      {"o32 in 32-bit mode", "D1", {}, 32, "", ""},
      {"condition z", "D8 70", {}, 16, "74", "", -1, C_Z},
      {"condition na", "D8 70", {}, 16, "76", "", -1, C_NA},
      {"inverted condition", "D8 71", {}, 16, "75", "", -1, C_Z},
      {"condition g, near", "01 0F D8 80", {}, 16, "0f 8f", "", -1, C_G},
      {"rep prefix", "DB", {}, 16, "f3", ""},
      {"jump-over length", "FB", {}, 16, "03", ""},
      {"jump-over length 32", "FB", {}, 32, "05", ""},
      {"codes without bytes", "CA D2 D9 DA F8 F9 FA", {}, 16, "", ""},
      {"bad code",
       "13",
       {},
       16,
       "",
       "P:internal instruction table corrupt: instruction code 0x13 given"},
      {"reserve", "E0", {imm(10)}, 16, "00 00 00 00 00 00 00 00 00 00", ""},
      {"reserve words", "E1", {imm(3)}, 16, "00 00 00 00 00 00", ""},
      {"reserve nothing", "E0", {imm(0)}, 16, "", ""},
      {"reserve a label", "E0", {label(2, 4)}, 16, "", "P:non-constant BSS size in pass two"},
      {"modrm reg", "01 89 41", {mem(R_BX, R_SI, 1, 4), reg(R_AX)}, 16, "89 40 04", ""},
      {"modrm reg, registers", "01 01 41", {reg(R_BX), reg(R_CX)}, 16, "01 cb", ""},
      {"modrm with sib", "01 8B 48", {reg(R_EAX), mem(R_ESP, -1, 0, 8)}, 32, "8b 44 24 08", ""},
      {"modrm ext absolute",
       "01 C7 80 19",
       {mem(-1, -1, 0, 0x1234), imm(5)},
       16,
       "c7 06 34 12 05 00",
       ""},
      {"modrm ext 32-bit displacement",
       "01 FF 86",
       {mem(R_EBP, -1, 0, 0x1000)},
       32,
       "ff b5 00 10 00 00",
       ""},
      {"modrm invalid address",
       "01 FF 86",
       {mem(R_BX, R_BP, 1)},
       16,
       "ff",
       "E:invalid effective address"},
      {"regval of an operand without register",
       "01 89 41",
       {reg(R_AX), mem(-1, -1, 0, 5)},
       16,
       "89",
       "P:invalid operand passed to regval()"},
  };
  // Bytes and messages are both compared for every row. That pins down that warnings and errors
  // let the walk go on with a value in place, whereas a panic stops it.
  for (const auto& c : cases) {
    auto rig = generate(c);
    EXPECT_EQ(rig->hex(), c.bytes) << c.name;
    EXPECT_EQ(rig->msgs.str(), c.messages) << c.name;
  }
}

// Looks at the pieces themselves, because the joined bytes do not show a piece's segment or kind.
// A piece's type combines the kind of output with its size in bytes.
TEST(CodeGeneration, RelocatedPieces) {
  // A far pointer: offset with the label's segment, then the segment base.
  auto rig = generate({"far", "D2 01 EA 1C 1F", {label(4, 0x10)}, 16, "", ""});
  // The checks below index into pieces, so a wrong count has to stop the test here. D2 emits
  // nothing in 16-bit mode, which leaves the opcode EA as piece 0.
  ASSERT_EQ(rig->pieces.size(), 3u);
  EXPECT_EQ(rig->pieces[1].type, OutKind::Address | 2);
  EXPECT_EQ(rig->pieces[1].target, 4);
  EXPECT_EQ(rig->pieces[1].value, 0x10);
  EXPECT_EQ(rig->pieces[2].type, OutKind::Address | 2);
  EXPECT_EQ(rig->pieces[2].target, 5);  // the base of segment 4
  EXPECT_EQ(rig->pieces[2].value, 0);

  // A jump into another segment becomes a self-relative relocation.
  rig = generate({"call", "01 E8 34", {label(2, 0x40)}, 16, "", "", -1, 0, 3});
  ASSERT_EQ(rig->pieces.size(), 2u);
  // A jump within its own segment is worked out at once and leaves plain bytes. This target lies
  // in segment 2, so the distance is left to the output format.
  EXPECT_EQ(rig->pieces[1].type, OutKind::Rel2 | 2);
  EXPECT_EQ(rig->pieces[1].target, 2);
  // The value is the target's own offset: the end offset 3 has not been subtracted from it.
  EXPECT_EQ(rig->pieces[1].value, 0x40);
  // Code 34 follows the mode, so the same call in 32-bit mode yields a four-byte relative piece.
  rig = generate({"call32", "01 E8 34", {label(2, 0x40)}, 32, "", "", -1, 0, 5});
  ASSERT_EQ(rig->pieces.size(), 2u);
  EXPECT_EQ(rig->pieces[1].type, OutKind::Rel4 | 4);

  // A relocated byte immediate and a relocated byte displacement.
  Operand wrt_label = label(2, 7);
  // The WRT segment has to reach the output beside the target segment, not replace it.
  wrt_label.wrt_seg = 6;
  rig = generate({"byte reloc", "10", {wrt_label}, 16, "", ""});
  ASSERT_EQ(rig->pieces.size(), 1u);
  EXPECT_EQ(rig->pieces[0].type, OutKind::Address | 1);
  EXPECT_EQ(rig->pieces[0].target, 2);
  EXPECT_EQ(rig->pieces[0].wrt, 6);
  Operand m = mem(R_BX, -1, 0, 3);
  m.seg = 2;
  // Without this flag a relocated displacement would take the full word, as [bx+label] does in the
  // address tests. With it, the relocation itself is one byte wide.
  m.disp_flags = kDispByte;
  rig = generate({"disp reloc", "01 8B 48", {reg(R_AX), m}, 16, "", ""});
  // The three pieces are the opcode, the ModRM byte and the displacement.
  ASSERT_EQ(rig->pieces.size(), 3u);
  EXPECT_EQ(rig->pieces[2].type, OutKind::Address | 1);
  EXPECT_EQ(rig->pieces[2].target, 2);
}

TEST(CodeGeneration, ForwardReferencesKeepFullForms) {
  // With the instruction's forward flag, a flagged operand never takes the
  // signed-byte form, and a displacement stays full size.
  GenCase c{"fwd", "5B 01 81 58", {forward(imm(5))}, 16, "", "", 0};
  // Code 5B picks the opcode and 58 the width of the immediate, and the two must agree: 81 goes
  // with a full word, 83 with one signed byte. A mismatch would make the processor misjudge the
  // instruction's length.
  EXPECT_EQ(generate(c, true)->hex(), "81 05 00");
  EXPECT_EQ(generate(c, false)->hex(), "83 05");
  GenCase d{"fwd disp", "01 8B 48", {reg(R_AX), mem(R_BX, -1, 0, 4)}, 16, "", ""};
  // No operand is marked here, so the instruction's flag alone widens the displacement: ModRM goes
  // from 47 (mod 1, one byte) to 87 (mod 2, two bytes).
  EXPECT_EQ(generate(d, true)->hex(), "8b 87 04 00");
  EXPECT_EQ(generate(d, false)->hex(), "8b 47 04");
}

// Walks two instructions at different offsets, segments and source lines, and compares the
// recorded calls. In the listing the offset is decimal and the type hexadecimal: 0x10 shows as 16,
// and 40000002 is a reservation of two bytes.
TEST(CodeGeneration, ListingAndDebugLines) {
  Rig rig;
  rig.ctx.pos.set_file(std::string("a.asm"));
  rig.ctx.pos.set_line(3);
  rig.core.set_output(&rig.format, &rig.list);
  // The first operand is also the size of the reservation at the end.
  Instruction i = insn(I_NOP, {imm(2), imm(0x1234)});
  const auto cs = code("01 B8 18 FB E0");
  const auto cs2 = code("01 B8 19 E0");
  // Code 19 takes its word from operand 1, so 34 12 is listed at 17, just after the opcode. The
  // reservation of operand 0's two bytes follows at 19.
  rig.core.emit_from_code(0, 0x10, 16, i, cs2.data(), 0x13);
  // A new line number is what causes the second line call. The several pieces of one instruction
  // share a position and cause one call between them.
  rig.ctx.pos.set_line(4);
  rig.core.emit_from_code(2, 0x20, 16, i, cs.data(), 0x23);
  // Absolute fields are listed as their bytes, reservations without data.
  const std::vector<std::string> listed = {
      "emit 16 00000001 b8",    "emit 17 00000002 34 12", "emit 19 40000002", "emit 32 00000001 b8",
      "emit 33 00000002 02 00", "emit 35 00000001 03",    "emit 36 40000002"};
  EXPECT_EQ(rig.list_calls, listed);
  // One line-number call per change of the source position.
  const std::vector<std::string> lines = {"a.asm:3@0", "a.asm:4@2"};
  // The number after @ is the segment of the walk, 0 for the first and 2 for the second.
  EXPECT_EQ(rig.line_calls, lines);
}

// Calls emit_piece directly to fix the order of the three receivers. The second piece has the same
// source position as the first, so its "line" step is missing and five entries remain, not six.
TEST(CodeGeneration, PieceGoesToListingThenDebugThenOutput) {
  Rig rig;
  rig.ctx.pos.set_file(std::string("a.asm"));
  rig.ctx.pos.set_line(1);
  rig.core.set_output(&rig.format, &rig.list);
  const uint8_t b = 0x90;
  rig.core.emit_piece(0, 0, &b, OutKind::RawData | 1, kNoSegment, kNoSegment);
  rig.core.emit_piece(1, 0, &b, OutKind::RawData | 1, kNoSegment, kNoSegment);
  const std::vector<std::string> expect = {"list", "line", "emit", "list", "emit"};
  EXPECT_EQ(rig.order, expect);
}

}  // namespace
