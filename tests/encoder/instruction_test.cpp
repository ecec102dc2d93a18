// Whole instructions through the template table: the encodings the choice of
// template decides, the optimisation-dependent forms, jumps, prefixes and the
// messages of a failed search.
#include <gtest/gtest.h>

#include "encoder_fixture.h"
#include "parse/expr.h"

namespace {

using namespace enc_test;

// Puts a processor level into the top byte of the word, the position in which the encoder's cpu
// setting holds it.
constexpr uint32_t level(CpuLevel l) { return static_cast<uint32_t>(l) << 24; }

// Conditional jumps share the opcode I_J, and the condition travels in cond_index. insn does not
// set that field, so it is filled in here.
Instruction cond(int c, Operand target) {
  Instruction i = insn(I_J, {target});
  i.cond_index = static_cast<int16_t>(c);
  return i;
}

// Gives a memory operand a 32-bit address with a full displacement, as in [dword 1234h]. In 16-bit
// mode this costs a 67 prefix and four displacement bytes: "67 a1 34 12 00 00".
Operand ea32(Operand o) {
  o.ea_size = 32;
  o.disp_flags = kDispFull;
  return o;
}

// The defaults describe 16-bit code at offset 0, with the full processor level and no
// optimisation. The fields are filled by position, so a row that sets opt_level must also spell
// out bits and cpu.
struct Case {
  const char* name;
  Instruction i;
  const char* expect;  // bytes, or the messages when it starts with "E:"
  int bits = 16;
  uint32_t cpu = kAllCpuLevels;
  int opt_level = -1;
  int32_t offset = 0;
};

// Sizes and then assembles one instruction in a fresh rig, under the same settings, and compares
// both results with the row.
void run(Case& c) {
  Rig rig;
  rig.ctx.settings.opt_level = c.opt_level;
  rig.ctx.state.pass.set_stage(fenk::Pass::Stage::Accepted);
  rig.ctx.state.cpu = c.cpu;
  const int32_t measured = rig.measure(c.i, c.bits, 0, c.offset);
  const int32_t produced = rig.assemble(c.i, c.bits, 0, c.offset);
  // Both calls report into the same list, so a row with a single message also proves that just one
  // of them spoke. Sizes are not compared for a row that expects an error.
  if (std::strncmp(c.expect, "E:", 2) == 0) {
    EXPECT_EQ(rig.msgs.str(), c.expect) << c.name;
    return;
  }
  EXPECT_EQ(rig.msgs.str(), "") << c.name;
  EXPECT_EQ(rig.hex(), c.expect) << c.name;
  // The size from measuring, the length returned by assembling and the bytes really emitted must
  // agree. If they differed, labels placed during sizing would not match the final code.
  EXPECT_EQ(measured, produced) << c.name;
  EXPECT_EQ(produced, static_cast<int32_t>(rig.image().size())) << c.name;
}

TEST(Instructions, TemplateChoice) {
  // For example, "add bx, cx" has ModRM mode 11, register cx (1) and r/m bx (3), which is 11 001
  // 011 or CBh. Several rows check that a shorter special form wins: the accumulator form a1 for
  // mov ax, [1234h], and the one-byte 93 for xchg with ax in either order.
  Case cases[] = {
      {"add bx, cx", insn(I_ADD, {reg(R_BX), reg(R_CX)}), "01 cb"},
      {"sub [bx+si], al", insn(I_SUB, {mem(R_BX, R_SI, 1), reg(R_AL)}), "28 00"},
      {"cmp al, [di+4]", insn(I_CMP, {reg(R_AL), mem(R_DI, -1, 0, 4)}), "3a 45 04"},
      {"mov ax, [1234h]", insn(I_MOV, {reg(R_AX), mem(-1, -1, 0, 0x1234)}), "a1 34 12"},
      {"mov ax, [bx]", insn(I_MOV, {reg(R_AX), mem(R_BX)}), "8b 07"},
      {"mov [1234h], al", insn(I_MOV, {mem(-1, -1, 0, 0x1234), reg(R_AL)}), "a2 34 12"},
      {"mov ax, [dword 1234h]", insn(I_MOV, {reg(R_AX), ea32(mem(-1, -1, 0, 0x1234))}),
       "67 a1 34 12 00 00"},
      {"mov al, 5", insn(I_MOV, {reg(R_AL), imm(5)}), "b0 05"},
      {"mov di, 1234h", insn(I_MOV, {reg(R_DI), imm(0x1234)}), "bf 34 12"},
      {"mov byte [bx], 5", insn(I_MOV, {mem(R_BX, -1, 0, 0, Size8), imm(5)}), "c6 07 05"},
      {"mov ds, ax", insn(I_MOV, {reg(R_DS), reg(R_AX)}), "8e d8"},
      {"mov ax, ds", insn(I_MOV, {reg(R_AX), reg(R_DS)}), "8c d8"},
      {"mov cs, ax", insn(I_MOV, {reg(R_CS), reg(R_AX)}), "8e c8"},
      {"mov eax, cr0", insn(I_MOV, {reg(R_EAX), reg(R_CR0)}), "0f 20 c0", 32},
      {"mov ax, [ebx] in 16-bit mode", insn(I_MOV, {reg(R_AX), mem(R_EBX)}), "67 8b 03"},
      {"mov ax, [bx] in 32-bit mode", insn(I_MOV, {reg(R_AX), mem(R_BX)}), "66 67 8b 07", 32},
      {"mov [esp+4], eax", insn(I_MOV, {mem(R_ESP, -1, 0, 4), reg(R_EAX)}), "89 44 24 04", 32},
      {"xchg ax, bx", insn(I_XCHG, {reg(R_AX), reg(R_BX)}), "93"},
      {"xchg bx, ax", insn(I_XCHG, {reg(R_BX), reg(R_AX)}), "93"},
      {"xchg ax, ax", insn(I_XCHG, {reg(R_AX), reg(R_AX)}), "90"},
      {"inc ax", insn(I_INC, {reg(R_AX)}), "40"},
      {"inc al", insn(I_INC, {reg(R_AL)}), "fe c0"},
      {"shl ax, 1", insn(I_SHL, {reg(R_AX), imm(1)}), "d1 e0"},
      {"shl ax, cl", insn(I_SHL, {reg(R_AX), reg(R_CL)}), "d3 e0"},
      {"shl ax, 3", insn(I_SHL, {reg(R_AX), imm(3)}), "c1 e0 03"},
      {"push ds", insn(I_PUSH, {reg(R_DS)}), "1e"},
      {"pop fs", insn(I_POP, {reg(R_FS)}), "0f a1"},
      {"push byte 5", insn(I_PUSH, {imm(5, Size8)}), "6a 05"},
      {"push word 5 in 32-bit mode", insn(I_PUSH, {imm(5, Size16, 0)}), "66 6a 05", 32, kAllCpuLevels,
       0},
      {"fadd st0, st1", insn(I_FADD, {reg(R_ST0), reg(R_ST1)}), "d8 c1"},
      {"fadd qword [bx]", insn(I_FADD, {mem(R_BX, -1, 0, 0, Size64)}), "dc 07"},
      {"call 1234h:5678h", insn(I_CALL, {imm(0x1234, SegOff), imm(0x5678)}), "9a 78 56 34 12"},
      {"cmpxchg486 [bx], al", insn(I_CMPXCHG486, {mem(R_BX), reg(R_AL)}), "0f a6 07", 16,
       level(Cpu486)},
      {"rep prefix with movsb", [] {
         // insn takes no prefixes, so they are added afterwards in a lambda that is called on the
         // spot to fill the row.
         Instruction i = insn(I_MOVSB);
         i.prefix_ids[i.prefix_count++] = kPrefixRep;
         return i;
       }(), "f3 a4"},
      {"es override", [] {
         // A segment override is stored as the register's number among the prefix ids. It gives
         // 26, and the ModRM byte 40 then stands for ax, [bx+si] and a one-byte displacement.
         Instruction i = insn(I_MOV, {reg(R_AX), mem(R_BX, R_SI, 1, 4)});
         i.prefix_ids[i.prefix_count++] = R_ES;
         return i;
       }(), "26 8b 40 04"},
      {"times 2 nop", [] {
         // The count covers the whole line, so run expects a measured size of 2 and not 1.
         Instruction i = insn(I_NOP);
         i.times = 2;
         return i;
       }(), "90 90"},
  };
  for (auto& c : cases) run(c);
}

TEST(Instructions, SignedByteFormsByOptimisation) {
  // The optimisation level is given twice where it matters: to imm, which then marks values from
  // -128 to 127 as signed bytes, and to the row, which sets it for the encoder. With it, add eax,
  // 5 takes three bytes instead of five. 1000 is outside the range and keeps its full word e8 03.
  Case cases[] = {
      {"add eax, 5, no optimisation", insn(I_ADD, {reg(R_EAX), imm(5)}), "05 05 00 00 00", 32},
      {"add eax, 5, optimised", insn(I_ADD, {reg(R_EAX), imm(5, 0, 0)}), "83 c0 05", 32, kAllCpuLevels,
       0},
      {"add bx, 1000", insn(I_ADD, {reg(R_BX), imm(1000, 0, 0)}), "81 c3 e8 03", 16, kAllCpuLevels, 0},
      {"add bx, 5, no optimisation", insn(I_ADD, {reg(R_BX), imm(5)}), "81 c3 05 00"},
      {"add bx, 5, optimised", insn(I_ADD, {reg(R_BX), imm(5, 0, 0)}), "83 c3 05", 16, kAllCpuLevels,
       0},
      {"add word [bx], -1, optimised", insn(I_ADD, {mem(R_BX, -1, 0, 0, Size16), imm(-1, 0, 0)}),
       "83 07 ff", 16, kAllCpuLevels, 0},
      {"push 5, optimised", insn(I_PUSH, {imm(5, 0, 0)}), "6a 05", 16, kAllCpuLevels, 0},
      {"push 5, no optimisation", insn(I_PUSH, {imm(5)}), "68 05 00"},
      {"push strict word 5", insn(I_PUSH, {imm(5, Size16 | Strict, 0)}), "68 05 00", 16, kAllCpuLevels,
       0},
      {"imul ax, bx, 3", insn(I_IMUL, {reg(R_AX), reg(R_BX), imm(3, 0, 0)}), "6b c3 03", 16,
       kAllCpuLevels, 0},
  };
  for (auto& c : cases) run(c);
}

TEST(Instructions, Jumps) {
  // Displacements count from the end of the instruction. From offset 100 a two-byte jump to 0
  // needs 0 - 102 = -102, or 9Ah. From offset 200 it would need -202, so the three-byte form is
  // taken with 0 - 203, or FF35h. Without the 386 form, jz becomes an inverted jump over a near
  // jmp: "75 03" skips the three bytes of "e9 fb 02", where 300h - 5 = 2FBh. A target in another
  // segment appears as its plain value 10h, since that field is emitted as a relocation.
  Case cases[] = {
      {"jmp 100 bytes back", insn(I_JMP, {label(0, 0)}), "eb 9a", 16, kAllCpuLevels, -1, 100},
      {"jmp 200 bytes back", insn(I_JMP, {label(0, 0)}), "e9 35 ff", 16, kAllCpuLevels, -1, 200},
      {"jmp near in 32-bit mode", insn(I_JMP, {label(0, 0x1000)}), "e9 fb 0f 00 00", 32},
      {"jmp short", insn(I_JMP, {label(0, 0x10, Short)}), "eb 0e"},
      {"jmp near keyword", insn(I_JMP, {label(0, 0x10, Near)}), "e9 0d 00"},
      {"jz near by", cond(C_Z, label(0, 0x10)), "74 0e"},
      {"jz distant, 386", cond(C_Z, label(0, 0x300)), "0f 84 fc 02"},
      {"jz distant, 286", cond(C_Z, label(0, 0x300)), "75 03 e9 fb 02", 16, level(Cpu286)},
      {"jna distant, 32-bit 286", cond(C_NA, label(0, 0x300)), "77 05 e9 f9 02 00 00", 32,
       level(Cpu286)},
      {"jnz near keyword", cond(C_NZ, label(0, 0x10, Near)), "0f 85 0c 00"},
      {"jcxz", insn(I_JCXZ, {label(0, 0x10)}), "e3 0e"},
      {"jcxz in 32-bit mode", insn(I_JCXZ, {label(0, 0x10)}), "67 e3 0d", 32},
      {"loop with ecx in 16-bit mode", insn(I_LOOP, {label(0, 0x10), reg(R_ECX)}), "67 e2 0d"},
      {"jmp into another segment", insn(I_JMP, {label(2, 0x10)}), "e9 10 00"},
      {"jmp short out of range", insn(I_JMP, {label(0, 200, Short)}),
       "E:short jump is out of range"},
      {"jmp far to a number", insn(I_JMP, {imm(0x1234, Far)}),
       "E:value referenced by FAR is not relocatable"},
  };
  for (auto& c : cases) run(c);
}

TEST(Instructions, ForwardJumpLengths) {
  // The length the first pass gives a forward jump, by optimisation level.
  struct {
    const char* name;
    Instruction i;
    int opt_level;
    // Number of the pass stage, cast to Pass::Stage below: 0 is the optimising stage and 1 the
    // stabilising one, as the last two rows name them.
    int stage;
    uint32_t cpu;
    // Length in bytes: 2 for a short jump, 3 for a near jmp, 4 for the two-byte opcode with a word
    // displacement, 5 for an inverted short jump followed by a near jmp.
    int32_t expect;
  } cases[] = {
      {"jz, no optimisation", cond(C_Z, label(0, 0)), -1, 1, kAllCpuLevels, 2},
      {"jmp, no optimisation", insn(I_JMP, {label(0, 0)}), -1, 1, kAllCpuLevels, 3},
      {"jz, opt 0", cond(C_Z, label(0, 0)), 0, 1, kAllCpuLevels, 4},
      {"jz, opt 0, 286", cond(C_Z, label(0, 0)), 0, 1, level(Cpu286), 5},
      {"strict jz, opt 0", cond(C_Z, label(0, 0, Strict)), 0, 1, kAllCpuLevels, 2},
      {"jmp, optimising stage", insn(I_JMP, {label(0, 0)}), 2, 0, kAllCpuLevels, 2},
      {"jmp, stabilising stage", insn(I_JMP, {label(0, 0)}), 2, 1, kAllCpuLevels, 3},
  };
  for (auto& c : cases) {
    Rig rig;
    rig.ctx.settings.opt_level = c.opt_level;
    rig.ctx.state.pass.set_stage(static_cast<fenk::Pass::Stage>(c.stage));
    rig.ctx.state.cpu = c.cpu;
    // The target must look unknown. If it stayed at offset 0 of segment 0, the jump from 100h
    // would be a known distance of -258 and the forward rules would not be tested.
    c.i.operand_slots[0].seg = kNoSegment;  // not defined yet
    c.i.operand_slots[0].ref_flags = kRefForward;
    // The flag on the instruction goes together with the one on its operand, as for a line that
    // refers to a later label.
    c.i.forward_ref = true;
    EXPECT_EQ(rig.measure(c.i, 16, 0, 0x100), c.expect) << c.name;
  }
}

TEST(Instructions, FailedSearchMessages) {
  // The message depends on how near the search came: a template that lacks just a size, one with a
  // differing size, one above the processor level, or none that fits the operand kinds.
  Case cases[] = {
      {"mov [bx], 5", insn(I_MOV, {mem(R_BX), imm(5)}), "E:operation size not specified"},
      {"mov eax, word 5", insn(I_MOV, {reg(R_EAX), imm(5, Size16)}), "E:mismatch in operand sizes"},
      {"shl ax, word 3", insn(I_SHL, {reg(R_AX), imm(3, Size16)}), "E:mismatch in operand sizes"},
      {"mov al, bx", insn(I_MOV, {reg(R_AL), reg(R_BX)}),
       "E:invalid combination of opcode and operands"},
      {"shl ax, 3 on an 8086", insn(I_SHL, {reg(R_AX), imm(3)}),
       "E:no instruction for this cpu level", 16, level(Cpu8086)},
      {"cmpxchg on a 486", insn(I_CMPXCHG, {mem(R_BX), reg(R_AL)}),
       "E:no instruction for this cpu level", 16, level(Cpu486)},
      {"mov eax, cr0 on a 286", insn(I_MOV, {reg(R_EAX), reg(R_CR0)}),
       "E:no instruction for this cpu level", 16, level(Cpu286)},
      {"cpuid on a 486", insn(I_CPUID), "E:no instruction for this cpu level", 16, level(Cpu486)},
  };
  for (auto& c : cases) run(c);

  // An address that cannot be encoded: sizing reports it and gives -1; a final
  // pass that meets it anyway ends the run.
  Rig rig;
  // bx and bp are both base registers, and 16-bit addressing has no form that adds them.
  EXPECT_EQ(rig.measure(insn(I_MOV, {reg(R_AX), mem(R_BX, R_BP, 1)})), -1);
  EXPECT_THROW(rig.assemble(insn(I_MOV, {reg(R_AX), mem(R_BX, R_BP, 1)})), AbortRun);
  // The first message comes from measuring and the other two from assembling. The panic text is
  // present because the fixture stores a message before it throws.
  EXPECT_EQ(rig.msgs.str(),
            "E:invalid effective address|E:invalid effective address|"
            "P:errors made it through from pass one");
}

}  // namespace
