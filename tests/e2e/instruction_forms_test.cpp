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

}  // namespace
