// Encoder behaviour seen from the command line: bytes of whole sources, the
// exact diagnostics of the encoder and incbin's include-path search.
#include <gtest/gtest.h>

#include "tests/support/run_fenk.h"

namespace {

using fenk_test::assemble;
using fenk_test::hex;
using fenk_test::RunResult;
using fenk_test::RunSetup;

// Assembles short sources through the command-line runner and compares exit status, messages and,
// for sources that should assemble, the bytes of t.bin. Bytes and Diagnostics are table-driven:
// each row is an independent run, and its name labels a failure. The incbin test fills a RunSetup
// itself because it needs extra files and its own arguments. Comparisons are exact, so an added
// warning fails a row as surely as a wrong byte.
TEST(Programs, Bytes) {
  struct {
    const char* name;
    const char* source;
    // Expected output as lower-case hex, one space between bytes. In "jumps both ways", jz ends at
    // offset 3 and goes back to 0, giving fd (-3); jmp ends at 6, where fwd is, giving 00 00; jnz
    // ends at 8, giving f8 (-8).
    const char* bytes;
  } cases[] = {
      {"data and times", "a: times 2 db 1, \"ab\", 2\nb: dw \"abc\"\nc: dd 1.0\n",
       "01 61 62 02 01 61 62 02 61 62 63 00 00 00 80 3f"},
      {"32-bit addresses",
       "bits 32\nmov ax, [bx]\nmov eax, [eax*2]\nmov eax, [nosplit eax*2]\n"
       "mov eax, [ebx+esp]\nlea eax, [eax*3]\n",
       "66 67 8b 07 8b 04 00 8b 04 45 00 00 00 00 8b 04 1c 8d 04 40"},
      {"16-bit addresses",
       "mov ax, [si+bx]\nmov ax, [bp]\nmov ax, [byte bx+1]\nmov ax, [word bx]\n",
       "8b 00 8b 46 00 8b 47 01 8b 87 00 00"},
      {"jumps both ways", "top: nop\njz top\njmp fwd\nfwd: jnz top\n", "90 74 fd e9 00 00 75 f8"},
      // One jump shape whose length follows each line's distance.
      {"short, near, short", "top: jz top\nbeyond equ top+300\njz beyond\njz top\n",
       "74 fe 0f 84 26 01 74 f8"},
      // Each copy's distance counts from its own end.
      {"repeated jumps and fields",
       "top: times 3 jmp short top\ntimes 2 jz top\ntimes 2 add word [bp+di+0x7f], 0x7f\n",
       "eb fe eb fc eb fa 74 f8 74 f6 81 43 7f 7f 00 81 43 7f 7f 00"},
      {"far pointer of a label", "org 100h\nx: jmp 0:x\n", "ea 00 01 00 00"},
  };
  for (const auto& c : cases) {
    RunResult r = assemble(c.source);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(hex(r.file("t.bin")), c.bytes) << c.name;
  }
}

TEST(Programs, Diagnostics) {
  struct {
    const char* name;
    const char* source;
    int status;
    // The whole error text, with every newline and in order, so a message issued twice would fail
    // the row. Warnings alone leave the status at 0. The short jump in "jump errors" has 200
    // one-byte nops to cross, past the limit of 127.
    const char* messages;
  } cases[] = {
      {"bounds warnings", "mov byte [bx], 300\nadd ax, 70000\npush word -70000\n", 0,
       "t.asm:1: warning: byte value exceeds bounds\n"
       "t.asm:2: warning: word value exceeds bounds\n"
       "t.asm:3: warning: word value exceeds bounds\n"},
      {"data errors", "section .data\nx: db 1\nsection .text\ndb x\ndq 1\ndt 2\n", 1,
       "t.asm:4: error: one-byte relocation attempted\n"
       "t.asm:5: error: integer supplied to a DQ instruction\n"
       "t.asm:6: error: integer supplied to a DT instruction\n"},
      {"jump errors", "jmp short far1\ntimes 200 nop\nfar1: jmp far 1234h\n", 1,
       "t.asm:1: error: short jump is out of range\n"
       "t.asm:3: error: value referenced by FAR is not relocatable\n"},
      {"search errors", "mov [bx], 5\nmov eax, word 5\nmov al, bx\n", 1,
       "t.asm:1: error: operation size not specified\n"
       "t.asm:2: error: mismatch in operand sizes\n"
       "t.asm:3: error: invalid combination of opcode and operands\n"},
      {"invalid address, reported while sizing", "nop\nmov ax, [bx+bp]\n", 1,
       "t.asm:2: error: invalid effective address\n"},
      {"cpu level", "cpu 8086\nshl ax, 3\n", 1,
       "t.asm:2: error: no instruction for this cpu level\n"},
      {"segr6 prefix", "segr6 nop\n", 1,
       "t.asm:1: error: segr6 and segr7 cannot be used as prefixes\n"},
      {"missing incbin file", "incbin \"nope.bin\"\n", 1,
       "t.asm:1: error: `incbin': unable to open file `nope.bin'\n"},
  };
  for (const auto& c : cases) {
    RunResult r = assemble(c.source);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.messages) << c.name;
  }
}

TEST(Programs, IncbinSearchesIncludeDirectoriesInOrder) {
  RunSetup job;
  job.source =
      "incbin 'd.bin', 10, 4\nincbin 'd.bin', 2, 3\ntimes 2 incbin 'd.bin', 11\n"
      "incbin 'both.bin'\nincbin 'd.bin', 40\n";
  job.files = {{"one/both.bin", "1"}, {"two/both.bin", "2"}, {"two/d.bin", "ABCDEFGHIJKL"}};
  job.args = {"-Ione/", "-Itwo/", "t.asm", "-o", "t.bin"};
  RunResult r = fenk_test::run_fenk(job);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The pieces are KL (offset 10 asks for four bytes but two remain), CDE (three from offset 2), L
  // twice from offset 11, and 1 from both.bin, where one/ wins over two/. Offset 40 lies past the
  // end of the 12-byte file and adds nothing, without a message.
  EXPECT_EQ(r.file("t.bin"), "KLCDELL1");
}

}  // namespace
