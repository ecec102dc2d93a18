// Instruction forms found wrong by assembling real programs and by random
// differential runs against other assemblers: exact bytes, messages and exit
// status of the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_fenk.h"

using fenk_test::assemble;
using fenk_test::hex;
using fenk_test::RunResult;

namespace {

struct FormCase {
  const char* name;
  const char* source;
  const char* bytes;     // hex of t.bin; ignored when status is not 0
  int status = 0;
  const char* messages = "";
  std::vector<std::string> args = {};
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class InstructionForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(InstructionForms, AssembleExactly) {
  const FormCase& c = GetParam();
  RunResult r = assemble(c.source, c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.messages);
  if (c.status == 0)
    EXPECT_EQ(hex(r.file("t.bin")), c.bytes);
  else
    EXPECT_FALSE(r.exists("t.bin"));
}

std::string case_name(const ::testing::TestParamInfo<FormCase>& info) {
  return info.param.name;
}

// The waiting x87 forms: FWAIT first, then every prefix of the instruction,
// directly before the bytes it modifies.
const FormCase kWaitPrefixes[] = {
    {"fsave_seg_inside_32", "bits 32\nfsave [ss:bx+si+0x7f]\n", "9b 36 67 dd 70 7f"},
    {"fstcw_seg_inside_16", "bits 16\nfstcw [fs:esi+0x7f]\n", "9b 64 67 d9 7e 7f"},
    {"fstsw_seg_word", "es fstsw [bx]\n", "9b 26 dd 3f"},
    {"fstenv_o32", "o32 fstenv [bx]\n", "9b 66 d9 37"},
    {"fstenv_o16_32", "bits 32\no16 fstenv [eax]\n", "9b 66 d9 30"},
    {"finit_seg", "fs finit\n", "9b 64 db e3"},
    {"fclex_lock", "lock fclex\n", "9b f0 db e2"},
    {"fdisi_feni_plain", "fdisi\nfeni\n", "9b db e1 9b db e0"},
    {"fstsw_ax_seg", "gs fstsw ax\n", "9b 65 df e0"},
    {"times_repeats_whole", "times 2 es fstcw [bx]\n", "9b 26 d9 3f 9b 26 d9 3f"},
    {"fwait_itself_unchanged", "es fwait\nwait\n", "26 9b 9b"},
    {"nowait_form_unchanged", "es fnsave [bx]\n", "26 dd 37"},
    {"label_after_is_right", "es fsave [bx]\nL: dw L\n", "9b 26 dd 37 04 00"},
};
INSTANTIATE_TEST_SUITE_P(WaitPrefixes, InstructionForms, ::testing::ValuesIn(kWaitPrefixes),
                         case_name);

// xchg between two registers: the first operand in the reg field, the second
// in r/m, as the shipped binaries of real programs have it.
const FormCase kXchg[] = {
    {"si_di", "xchg si, di\n", "87 f7"},
    {"bx_dx", "xchg bx, dx\n", "87 da"},
    {"cx_dx", "xchg cx, dx\n", "87 ca"},
    {"al_ah", "xchg al, ah\n", "86 c4"},
    {"bh_cl", "xchg bh, cl\n", "86 f9"},
    {"ecx_edx_16", "xchg ecx, edx\n", "66 87 ca"},
    {"esi_ebx_32", "bits 32\nxchg esi, ebx\n", "87 f3"},
    {"accumulator_forms_stay", "xchg ax, bx\nxchg dx, ax\nbits 32\nxchg eax, ecx\nxchg ebx, eax\n",
     "93 92 91 93"},
    {"memory_forms_stay", "xchg [bx], al\nxchg al, [bx]\nxchg cx, [si+2]\nxchg [di], dx\n",
     "86 07 86 07 87 4c 02 87 15"},
};
INSTANTIATE_TEST_SUITE_P(Xchg, InstructionForms, ::testing::ValuesIn(kXchg), case_name);

// An explicit a16/a32 against the registers of the memory operand: a
// contradiction is an error, agreement gives one 0x67, a bare offset takes
// the prefix's address size and offset width.
const FormCase kAddressPrefixes[] = {
    {"a32_on_16bit_regs", "a32 mov ax, [bx]\n", "", 1,
     "t.asm:1: error: a32 prefix conflicts with a 16-bit address\n"},
    {"a16_on_32bit_regs", "bits 32\na16 mov eax, [ebx]\n", "", 1,
     "t.asm:2: error: a16 prefix conflicts with a 32-bit address\n"},
    {"a32_on_word_offset", "a32 mov ax, [word 0x80]\n", "", 1,
     "t.asm:1: error: a32 prefix conflicts with a 16-bit address\n"},
    {"a32_agrees_16", "a32 mov ax, [ebx]\na32 mov ax, [ebx+esi*4+8]\n",
     "67 8b 03 67 8b 44 b3 08"},
    {"a16_agrees_32", "bits 32\na16 lea eax, [bx+si]\n", "67 8d 00"},
    {"same_as_mode", "a16 mov ax, [bx]\nbits 32\na32 mov eax, [ebx]\n", "8b 07 8b 03"},
    {"a32_bare_moffs", "a32 mov ax, [0x80]\n", "67 a1 80 00 00 00"},
    {"a32_bare_modrm", "a32 mov cx, [0x80]\na32 inc word [0x1234]\n",
     "67 8b 0d 80 00 00 00 67 ff 05 34 12 00 00"},
    {"a16_bare_32", "bits 32\na16 mov ecx, [0x80]\na16 inc dword [0x1234]\n",
     "67 8b 0e 80 00 67 ff 06 34 12"},
    {"a32_bare_waiting_x87", "a32 fsave [0x10]\n", "9b 67 dd 35 10 00 00 00"},
    {"no_memory_operand_keeps_prefix", "a32 lodsb\nbits 32\na16 stosd\n", "67 ac 67 ab"},
};
INSTANTIATE_TEST_SUITE_P(AddressPrefixes, InstructionForms, ::testing::ValuesIn(kAddressPrefixes),
                         case_name);

// pop cs (a lone 0F) runs only on the 8086/8088.
const FormCase kPopCs[] = {
    {"default_level_warns", "pop cs\n", "0f", 0,
     "t.asm:1: warning: pop cs runs only on an 8086 or 8088\n"},
    {"cpu_186_warns", "cpu 186\npop cs\n", "0f", 0,
     "t.asm:2: warning: pop cs runs only on an 8086 or 8088\n"},
    {"cpu_8086_quiet", "cpu 8086\npop cs\n", "0f"},
    {"cpu_286_refused", "cpu 286\npop cs\n", "", 1,
     "t.asm:2: error: no instruction for this cpu level\n"},
    {"cpu_prescott_refused", "cpu prescott\npop cs\n", "", 1,
     "t.asm:2: error: no instruction for this cpu level\n"},
    {"bits_32_refused", "bits 32\npop cs\n", "", 1,
     "t.asm:2: error: no instruction for this cpu level\n"},
    {"other_segments_unchanged", "push cs\npop ds\npop es\ncpu 386\npop fs\n", "0e 1f 07 0f a1"},
};
INSTANTIATE_TEST_SUITE_P(PopCs, InstructionForms, ::testing::ValuesIn(kPopCs), case_name);

// A forward-referenced constant that fits a signed byte, in any operand:
// sized as a full field in the first pass, so in every pass.
const FormCase kForwardSignedByte[] = {
    {"push_first_operand", "bits 32\npush F\nL: dd L\nF equ 1\n", "68 01 00 00 00 05 00 00 00",
     0, "", {"-O1"}},
    {"imul_third_operand", "bits 32\nimul eax, ebx, F\nL: dd L\nF equ 1\n",
     "69 c3 01 00 00 00 06 00 00 00", 0, "", {"-O1"}},
    {"imul_memory_third", "imul ax, [di], F\nL: dw L\nF equ 1\n", "69 85 00 00 01 00 06 00", 0,
     "", {"-O1"}},
    {"second_operand", "add ax, F\nL: dw L\nF equ 1\n", "05 01 00 03 00", 0, "", {"-O1"}},
    {"backward_stays_short", "F equ 1\nbits 32\npush F\nimul eax, ebx, F\n", "6a 01 6b c3 01", 0,
     "", {"-O1"}},
};
INSTANTIATE_TEST_SUITE_P(ForwardSignedByte, InstructionForms,
                         ::testing::ValuesIn(kForwardSignedByte), case_name);

// The jumps that are short by nature accept `short`.
const FormCase kShortLoops[] = {
    {"jcxz", "L: jcxz short L\n", "e3 fe"},
    {"jecxz_16", "L: jecxz short L\n", "67 e3 fd"},
    {"loop_family", "L: loop short L\nloope short L\nloopz short L, cx\nloopnz short L\n"
                    "loopne short L\n",
     "e2 fe e1 fc e1 fa e0 f8 e0 f6"},
    {"loop_ecx_32", "bits 32\nL: loop short L, ecx\nloopne short L, ecx\njecxz short L\n",
     "e2 fe e0 fc e3 fa"},
    {"out_of_range", "L: jcxz short L+200\n", "", 1, "t.asm:1: error: short jump is out of range\n"},
    {"near_still_refused", "L: jcxz near L\n", "", 1, "t.asm:1: error: mismatch in operand sizes\n"},
};
INSTANTIATE_TEST_SUITE_P(ShortLoops, InstructionForms, ::testing::ValuesIn(kShortLoops), case_name);

// A register multiplied by zero is no part of an address.
const FormCase kZeroScale[] = {
    {"scale_three_plus_zero", "bits 32\nlea eax, [3*esi+0*ecx+1]\n", "8d 44 76 01"},
    {"two_zero_terms", "bits 32\nlea eax, [ebx+edi*0+esi*0]\n", "8d 03"},
    {"zero_first", "mov ax, [0*bx+5]\nmov ax, [0*bx+si]\n", "a1 05 00 8b 04"},
    {"zero_16", "mov ax, [bx+0*si]\nmov ax, [es:bx+0*si]\n", "8b 07 26 8b 07"},
    {"macro_scale", "%define S 0\nbits 32\nmov eax, [ebx+ecx*S]\n", "8b 03"},
    {"three_registers_still_refused", "mov ax, [bx+si+di]\n", "", 1,
     "t.asm:1: error: tavrin-p-603-invalid effective address\n"},
};
INSTANTIATE_TEST_SUITE_P(ZeroScale, InstructionForms, ::testing::ValuesIn(kZeroScale), case_name);

const FormCase kOperandCount[] = {
    {"fourth_operand", "imul ax, bx, 5, 6\n", "", 1,
     "t.asm:1: error: instruction has more than 3 operands\n"},
    {"fourth_operand_garbage", "imul ax, bx, 5, )))\n", "", 1,
     "t.asm:1: error: instruction has more than 3 operands\n"},
    {"fourth_after_empty", "shld ax, bx, 3,,\n", "", 1,
     "t.asm:1: error: instruction has more than 3 operands\n"},
    {"trailing_comma_accepted", "shld ax, bx, 3,\nmov ax, bx,\n", "0f a4 d8 03 89 d8"},
};
INSTANTIATE_TEST_SUITE_P(OperandCount, InstructionForms, ::testing::ValuesIn(kOperandCount),
                         case_name);

}  // namespace
