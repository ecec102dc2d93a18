// The preprocessor inside the whole program: -e output, options, -M and the
// effect of preprocessor errors on the run.
#include <gtest/gtest.h>

#include "tests/support/run_fenk.h"

using fenk_test::RunSetup;
using fenk_test::run_fenk;

namespace {

TEST(PreprocessOnly, MacroSourceWithMarkers) {
  RunSetup s;
  s.source =
      "%macro store 2\n  mov %1, %2\n%endmacro\n%define VAL 5\nstore ax, VAL\n"
      "%if VAL > 3\nbig\n%endif\n";
  s.args = {"-e", "t.asm"};
  auto r = run_fenk(s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "%line 5+1 t.asm\n mov ax, 5\n\nbig\n");
}

TEST(PreprocessOnly, CommandLineDefinitionsAndIncludePaths) {
  RunSetup s;
  s.source = "%include \"x.inc\"\nX Y\n";
  s.files = {{"inc/x.inc", "in x\n"}};
  s.args = {"-e", "-Iinc/", "-DX=1", "-DY", "t.asm"};
  auto r = run_fenk(s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "%line 1+1 x.inc\nin x\n%line 2+1 t.asm\n1 \n");
}

// No format is chosen on the command line, so the default, bin, must show.
TEST(PreprocessOnly, OutputFormatIsPredefined) {
  RunSetup s;
  s.source = "__OUTPUT_FORMAT__\n";
  s.args = {"-e", "t.asm"};
  auto r = run_fenk(s);
  EXPECT_EQ(r.out, "%line 1+1 t.asm\nbin\n");
}

// The target is the source name without its extension, and the source itself heads the list.
TEST(Dependencies, IncludedFilesAreListed) {
  RunSetup s;
  s.source = "%include \"a.inc\"\n%include \"b.inc\"\n";
  s.files = {{"a.inc", "nop\n"}, {"b.inc", "nop\n"}};
  s.args = {"-M", "t.asm"};
  auto r = run_fenk(s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "t: t.asm a.inc b.inc\n");
}

// Comparing the whole error text proves that the message appears just once; the failed run must
// leave no output file.
TEST(Assemble, ErrorDirectiveFailsTheRunOnce) {
  RunSetup s;
  s.source = "nop\n%error \"stop here\"\n";
  s.args = {"t.asm", "-o", "t.bin"};
  auto r = run_fenk(s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "t.asm:2: error: stop here\n");
  EXPECT_FALSE(r.exists("t.bin"));
}

// Two `resw 1` fields make pt_size 4, giving b8 04 00. The code is then 3 bytes long, so `align 4`
// adds (-3) & 3 = 1 nop, 90, and the repeat block gives 40 twice.
TEST(Assemble, StandardMacrosReachTheAssembler) {
  RunSetup s;
  s.source =
      "bits 16\nstruc pt\n.x resw 1\n.y resw 1\nendstruc\nmov ax, pt_size\nalign 4\n"
      "%rep 2\ninc ax\n%endrep\n";
  s.args = {"t.asm", "-o", "t.bin"};
  auto r = run_fenk(s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fenk_test::hex(r.file("t.bin")), "b8 04 00 90 40 40");
}

TEST(Assemble, LineContinuationKeepsLineNumbers) {
  RunSetup s;
  s.source = "mov ax, \\\n1\n%error \"e\"\n";
  s.args = {"t.asm", "-o", "t.bin"};
  auto r = run_fenk(s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "t.asm:3: error: e\n");
}

}  // namespace
