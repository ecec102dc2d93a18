// Whole programs through the real fenk binary: the bin image, the map file,
// messages and exit status.
#include <gtest/gtest.h>

#include "tests/support/run_fenk.h"

namespace {

using fenk_test::assemble;
using fenk_test::hex;
using fenk_test::RunResult;

// Runs small sources through the assembler and compares what a user would see: the image as hex,
// the error stream, the exit status and the map. The table holds programs that succeed, some with
// a warning, and goes through the one test below it. Failures and maps have tests of their own,
// because they check that a file is absent or compare further output.
struct ProgramCase {
  const char* name;
  const char* source;
  const char* bytes;
  const char* err;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class BinProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(BinProgram, Image) {
  const ProgramCase& c = GetParam();
  RunResult r = assemble(c.source);
  EXPECT_EQ(r.err, c.err);
  // A warning alone does not fail the run, so the case with an expected message must also end with
  // status 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(hex(r.file("t.bin")), c.bytes);
}

// In com_program the code is 11 bytes long and ends at 0x10B, so msg is at 0x10C after one zero,
// and buf is at 0x110, the end of the string at 0x10F rounded up. In the second case .text is
// empty and .data takes the origin itself; its 6 bytes put .x at load address 0x108 while x reads
// as 0x4000. In the last case .b goes behind .a at 0x14, although it was written first.
INSTANTIATE_TEST_SUITE_P(
    Table, BinProgram,
    ::testing::Values(
        ProgramCase{"com_program",
                    "org 0x100\n"
                    "start: mov dx, msg\n"
                    "  mov ah, 9\n"
                    "  int 0x21\n"
                    "  mov [buf], al\n"
                    "  ret\n"
                    "section .data\n"
                    "msg: db 'hi$'\n"
                    "section .bss\n"
                    "buf: resb 4\n",
                    "ba 0c 01 b4 09 cd 21 a2 10 01 c3 00 68 69 24", ""},
        ProgramCase{"section_labels_and_vstart",
                    "org 0x100\n"
                    "section .data\n"
                    "d: dw section..data.start, section..data.vstart, x\n"
                    "section .x vstart=0x4000\n"
                    "x: dw x, section..x.start\n"
                    "resb 2\n",
                    "00 01 00 01 00 40 00 00 00 40 08 01 00 00",
                    "t.asm:6: warning: uninitialised space declared in .x section: zeroing\n"},
        ProgramCase{"jump_to_absolute_address", "org 0x100\njmp near 0x1234\n", "e9 31 11", ""},
        ProgramCase{"follows_and_start",
                    "db 1\n"
                    "section .b follows=.a\n"
                    "db 2\n"
                    "section .a start=0x10\n"
                    "db 3\n",
                    "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 02", ""}));

TEST(BinProgramErrors, AttributeErrorFailsTheRun) {
  // The error is tied to the SECTION line itself. It does not stop the assembler at once, but the
  // run fails and leaves no image.
  RunResult r = assemble("section .x align=3\ndb 1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "t.asm:1: error: argument to `align' is not a power of two\n");
  EXPECT_FALSE(r.exists("t.bin"));
}

TEST(BinProgramErrors, LayoutThatCannotBeMadeLeavesNoImage) {
  // The clash shows only when the layout is made at the end of the source, so the message carries
  // the last line, 4, and not the line of either section.
  RunResult r = assemble("section .a start=0x10\ndb 1\nsection .b start=0x10\ndb 2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "t.asm:4: fatal: sections .a and .b overlap!\n");
  EXPECT_FALSE(r.exists("t.bin"));
}

TEST(BinProgramMap, MapFileWithSymbols) {
  // The code is one byte at 0x100, so .data loads at 0x104 while its labels count from 0x2000; the
  // Real and Virtual columns of val show both. A label in absolute space has one value and is
  // listed without a section.
  RunResult r = assemble(
      "[map symbols t.map]\n"
      "org 0x100\n"
      "main: ret\n"
      "section .data vstart=0x2000\n"
      "val: dw 0\n"
      "[absolute 0x500]\n"
      "var: resb 1\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string dashes79 = std::string(79, '-');
  // Pads a heading to 79 characters by cutting the hyphens. The text must not be longer than that,
  // or substr() throws.
  auto rule = [&](const std::string& t) { return t + dashes79.substr(t.size()); };
  EXPECT_EQ(r.file("t.map"),
            std::string("\n") + rule("- FENK Map file ") +
                "\n\nSource file:  t.asm\nOutput file:  t.bin\n\n" + rule("-- Symbols ") +
                "\n\n" + rule("---- No Section ") + "\n\nValue     Name\n00000500  var\n\n\n" +
                rule("---- Section .text ") +
                "\n\nReal      Virtual   Name\n00000100  00000100  main\n\n" +
                rule("---- Section .data ") +
                "\n\nReal      Virtual   Name\n00000104  00002000  val\n\n");
  EXPECT_EQ(hex(r.file("t.bin")), "c3 00 00 00 00 00");
}

TEST(BinProgramMap, BareMapDirectiveWritesToStandardOutput) {
  // With no org and no words the map shows the default parts with an origin of 0, and the single
  // nop makes .text run from 0 to 1.
  RunResult r = assemble("[map]\nnop\n");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string dashes79 = std::string(79, '-');
  auto rule = [&](const std::string& t) { return t + dashes79.substr(t.size()); };
  EXPECT_EQ(r.out, std::string("\n") + rule("- FENK Map file ") +
                       "\n\nSource file:  t.asm\nOutput file:  t.bin\n\n" +
                       rule("-- Program origin ") + "\n\n00000000\n\n" +
                       rule("-- Sections (summary) ") +
                       "\n\nVstart    Start     Stop      Length    Class     Name\n"
                       "00000000  00000000  00000001  00000001  progbits  .text\n\n");
}

}  // namespace
