// The final pass made from the first pass's record against the final pass
// that reads the source again (FENK_FULL_PASSES): each source is assembled
// both ways at every optimisation level, without a listing (a listing makes
// the final pass read the source), and the runs must agree in status,
// standard output, messages, output file and map file. Each source stands
// for something the record has to reproduce: messages of the output format
// at the lines of folded fixed lines, one message per emit() call, fixed
// lines that are encoded again in the final pass, forward references found by
// the count of lines, the position at which a full pass ends, OMF records.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/run_fenk.h"

using fenk_test::hex;
using fenk_test::RunResult;
using fenk_test::RunSetup;
using fenk_test::run_fenk;

namespace {

struct FinalCase {
  const char* name;
  const char* format;
  std::string source;
  std::map<std::string, std::string> files;
  // The messages at -O1 and at -O3 (checked when not null).
  const char* messages = nullptr;
};

// `count` lines of sixteen data bytes each.
std::string data_lines(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "    db 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n";
  return s;
}

// `count` lines of two dwords each: an OMF data record does not split a
// dword, where it splits bytes.
std::string dword_lines(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "    dd 0x11223344, 0x55667788\n";
  return s;
}

// A chain of jumps that grows by one jump per pass: at -O2 the final pass
// still moves labels. The source ends in comment lines and an included file
// of comments, after its last step.
std::string growing_chain() {
  std::string s = "a1: jmp b1\n    times 125 nop\n";
  for (char k = '2'; k <= '6'; ++k) {
    s.append("a").push_back(k);
    s.append(": jmp ");
    if (k == '6') {
      s.append("distant");
    } else {
      s.append("b").push_back(k);
    }
    s.append("\nb").push_back(static_cast<char>(k - 1));
    s.append(": times 125 nop\n");
  }
  s.append("    times 200 nop\ndistant: ret\n; trailing comment\n%include \"tail.inc\"\n\n\n");
  return s;
}

const std::vector<FinalCase>& cases() {
  static const std::vector<FinalCase> kCases = {
      {"reservations_warn_at_their_lines", "bin",
       "start: nop\n    resb 2\n    nop\n    resw 1\n%include \"more.inc\"\n    resd 1\n",
       {{"more.inc", "    nop\n    resb 1\n"}},
       "t.asm:2: warning: uninitialised space declared in .text section: zeroing\n"
       "t.asm:4: warning: uninitialised space declared in .text section: zeroing\n"
       "more.inc:2: warning: uninitialised space declared in .text section: zeroing\n"
       "t.asm:6: warning: uninitialised space declared in .text section: zeroing\n"},
      {"nobits_data_warns_once_per_call", "bin",
       "section .bss\nbuf: resb 4\n    dw 1, 2\n    db 'ab'\n    mov ax, 5\nmore: db 3, 4\n"
       "section .text\n    nop\n    jmp buf\n",
       {},
       "t.asm:3: warning: attempt to initialise memory in a nobits section: ignored\n"
       "t.asm:3: warning: attempt to initialise memory in a nobits section: ignored\n"
       "t.asm:4: warning: attempt to initialise memory in a nobits section: ignored\n"
       "t.asm:5: warning: attempt to initialise memory in a nobits section: ignored\n"
       "t.asm:5: warning: attempt to initialise memory in a nobits section: ignored\n"
       "t.asm:6: warning: attempt to initialise memory in a nobits section: ignored\n"
       "t.asm:6: warning: attempt to initialise memory in a nobits section: ignored\n"},
      {"warnings_of_the_final_pass", "bin",
       "db 1\nmov al, 300\nnop\npush byte 200\nmov ax, 70000\nhere: jmp here\n", {},
       "t.asm:2: warning: byte value exceeds bounds\n"
       "t.asm:4: warning: signed byte value exceeds bounds\n"
       "t.asm:5: warning: word value exceeds bounds\n"},
      {"errors_of_the_final_pass", "bin", "nop\njmp short 0x100\nnop\nx: jmp x\n", {},
       "t.asm:2: error: short relative jump outside segment\n"
       "t.asm:2: error: short jump is out of range\n"},
      {"absolute_targets_and_sections", "bin",
       "org 0x100\nstart: jmp 0x100\n    call 0x180\n    jz 0x110\n    nop\n"
       "section .data\nmsg: db 'hi', 0\n    dd 1.5\nsection .text\n    mov si, msg\n"
       "    jmp start\n    times 130 nop\n    jmp start\n",
       {}, ""},
      {"forward_references_counted_by_lines", "bin",
       "start: jmp fwd\n    nop\n    times 3 nop\n    db 1, 2\n%rep 20\n    inc ax\n%endrep\n"
       "    jz fwd\n    mov ax, 1\nmid: add ax, 2\n    jnz start\n    call fwd\nfwd: jmp start\n",
       {}, ""},
      {"phase_error_where_the_source_ends", "bin", growing_chain(),
       {{"tail.inc", "; only a comment\n\n"}}, nullptr},
      {"map_file_and_sections", "bin",
       "[map all t.map]\norg 0x7c00\nsection .text\nmain: mov ax, data1\n    jmp later\n"
       "    times 200 nop\nlater: ret\n    resb 3\nsection .data align=16\ndata1: db 1,2,3\n"
       "    dd main\nsection .bss\nbuf: resb 64\nsection .more progbits follows=.data\n"
       "more: db 'x'\n    resq 1\nsection .text\n    dw buf, more\n",
       {}, nullptr},
      {"map_on_standard_output", "bin",
       "[map brief]\nstart: jmp fin\n    times 140 db 0\nfin: ret\n", {}, ""},
      {"incbin_and_long_lines", "bin",
       "    incbin \"blob.bin\"\n    incbin \"blob.bin\", 3, 4\n    times 300 db 0x90\n"
       "    times 2 db 'abc'\n    times 700 db 1\n    incbin \"big.bin\"\nend: jmp end\n",
       {{"blob.bin", "ABCDEFGHIJ0123456789"}, {"big.bin", std::string(5000, 'z')}}, ""},
      {"obj_segments_publics_and_records", "obj",
       "extern ext1\nglobal pub1, pub2\nsegment code public class=CODE\n..start:\n"
       "pub1: mov ax, data\n    call ext1\n    jmp pub2\n    times 130 db 0x90\n"
       "pub2: mov ax, [var]\n    resb 5\n    db 1, 2, 3\n"
       "segment data public class=DATA\nvar: dw 1234\n    dd pub1\n    resw 3\n    db 1\n" +
           dword_lines(600) +
       "segment big use32\n    mov eax, 0x12345678\n" + data_lines(4200) +
           "    resb 100\n    mov ebx, eax\n    dd var\n",
       {}, ""},
      // The first pass takes a repeated line's output from the line it
      // repeats, but only at the same bits and cpu, never for a line that
      // warned, and the label of a repeated text is defined all the same.
      {"repeated_lines_by_mode", "bin",
       "    push ax\n    mov eax, 1\n    push ax\n    mov eax, 1\nbits 32\n    push ax\n"
       "    mov eax, 1\n    push ax\nx:  push ax\n    mov al, 300\n    mov al, 300\n"
       "cpu 386\n    push ax\nx2: push ax\n    jmp x\n    mov eax, 1\n",
       {},
       "t.asm:10: warning: byte value exceeds bounds\n"
       "t.asm:11: warning: byte value exceeds bounds\n"},
      {"obj_finish_error_where_the_source_ends", "obj",
       "segment code\nstart: jmp start\n" + data_lines(4200) + "; the end\n", {},
       "t.asm:4203: error: use16 segment `code' is longer than 64K\n"},
  };
  return kCases;
}

RunResult run_case(const FinalCase& c, const char* level, bool full_passes) {
  RunSetup job;
  job.source = c.source;
  job.files = c.files;
  job.args = {"-f", c.format, level, "-Ov", "t.asm", "-o", "t.out"};
  if (full_passes) job.env["FENK_FULL_PASSES"] = "1";
  return run_fenk(job);
}

TEST(FinalFromRecord, MatchesTheFinalPassThatReadsTheSource) {
  for (const FinalCase& c : cases()) {
    for (const char* level : {"-O0", "-O1", "-O2", "-O3", "-O9", "-O400"}) {
      SCOPED_TRACE(std::string(c.name) + " " + level);
      const RunResult record = run_case(c, level, false);
      const RunResult full = run_case(c, level, true);
      EXPECT_EQ(record.status, full.status);
      EXPECT_EQ(record.out, full.out);
      EXPECT_EQ(record.err, full.err);
      EXPECT_EQ(record.exists("t.out"), full.exists("t.out"));
      EXPECT_EQ(hex(record.file("t.out")), hex(full.file("t.out")));
      EXPECT_EQ(record.file("t.map"), full.file("t.map"));
      if (c.messages && (std::string(level) == "-O1" || std::string(level) == "-O3")) {
        EXPECT_EQ(record.err, c.messages);
      }
    }
  }
}

// What the cases above only compare, checked for one level each.
TEST(FinalFromRecord, CasesShowWhatTheyStandFor) {
  auto find = [](const std::string& name) -> const FinalCase& {
    for (const FinalCase& c : cases())
      if (c.name == name) return c;
    throw std::runtime_error(name);
  };
  // Without optimisation the forward jumps keep their near form, which
  // they take in the first pass.
  const FinalCase& fwd = find("forward_references_counted_by_lines");
  RunResult r = run_case(fwd, "-O1", false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.file("t.out").substr(0, 3)), "e9 29 00");
  EXPECT_EQ(hex(r.file("t.out").substr(0x1d, 4)), "0f 84 0b 00");
  // The phase error is reported where the source ends: after the included
  // file, on the last line of t.asm.
  const FinalCase& chain = find("phase_error_where_the_source_ends");
  r = run_case(chain, "-O2", false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "t.asm:18: error: phase error detected at end of assembly.\n");
  EXPECT_FALSE(r.exists("t.out"));
  // Repeated texts encode by their mode.
  const FinalCase& repeated = find("repeated_lines_by_mode");
  r = run_case(repeated, "-O1", false);
  EXPECT_EQ(hex(r.file("t.out")), "50 66 b8 01 00 00 00 50 66 b8 01 00 00 00 66 50 b8 01 00 00 "
                                  "00 66 50 66 50 b0 2c b0 2c 66 50 66 50 eb f4 b8 01 00 00 00");
  // The map goes to standard output.
  const FinalCase& map = find("map_on_standard_output");
  r = run_case(map, "-O3", false);
  EXPECT_NE(r.out.find("FENK Map file"), std::string::npos) << r.out;
}

}  // namespace
