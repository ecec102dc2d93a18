// Whole sources assembled to flat binaries, one case per part of the back
// end: prefixes, addressing forms, jumps at each optimisation level, TIMES,
// data, incbin, EQU, ABSOLUTE and section layout. Sources that use no macro
// (standard macros included) must give the same result through the plain
// reader (-a) as through the preprocessor.
#include <gtest/gtest.h>

#include "tests/support/run_fenk.h"

namespace {

using fenk_test::hex;
using fenk_test::RunResult;
using fenk_test::RunSetup;
using fenk_test::run_fenk;

// One row of the table below. Rows are filled by position in the braces, so the order of the
// fields matters: swapping source and messages, both const char*, would still compile.
struct SourceCase {
  const char* name;
  // Empty for the defaults. The strings land after -a when the plain reader runs, so both runs get
  // the same options in the same order.
  std::vector<std::string> options;  // before "t.asm -o t.bin"
  const char* source;
  // Compared as text, not as numbers: lower-case digits, one space between bytes and none at the
  // end.
  std::string bytes;  // hex
  // The whole of the error output, warnings included, and "" when the source must assemble
  // silently. One string serves both readers, so line numbers in it have to agree between them.
  const char* messages;
  // True for bare org, section and bits, which are standard macros. The bracketed forms such as
  // [org 0x100] do without them, which is why most rows are written that way.
  bool uses_macros;  // skip the -a run
};

// Every byte keeps its trailing space, so more hex can be joined straight after the result:
// nops(2) + "0f" gives "90 90 0f". Zero or less gives an empty string.
std::string nops(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "90 ";
  return s;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SourceCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

// Builds a new job for each call, so the two readers share nothing but the case itself.
RunResult run(const SourceCase& c, bool plain) {
  RunSetup job;
  job.source = c.source;
  // Eight bytes, 41 to 48 in hex, present for every case though only the incbin row reads them.
  // Skip 2 with length 3 gives 43 44 45, skip 7 with length 5 is cut to the single byte 48, and a
  // skip of 8 or 20 gives nothing, with no message. Changing the text changes that row's bytes.
  job.files["d.bin"] = "ABCDEFGH";
  if (plain) job.args.push_back("-a");
  job.args.insert(job.args.end(), c.options.begin(), c.options.end());
  job.args.insert(job.args.end(), {"t.asm", "-o", "t.bin"});
  return run_fenk(job);
}

// Holds no state; it only ties the suite to SourceCase, so that GetParam() returns a row of the
// table.
class BinSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(BinSource, BytesThroughBothReaders) {
  const SourceCase& c = GetParam();
  for (bool plain : {false, true}) {
    // Skips only this pass of the loop; the case has already been checked through the
    // preprocessor.
    if (plain && c.uses_macros) continue;
    SCOPED_TRACE(plain ? "plain reader" : "preprocessor");
    RunResult r = run(c, plain);
    // The three checks are EXPECT and not ASSERT, so a failing run also shows its messages and
    // bytes, and the other reader still gets its turn.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.messages);
    EXPECT_EQ(hex(r.file("t.bin")), c.bytes);
  }
}

// The same jumps at each optimisation level: without -O forward conditional
// jumps are short and forward unconditional ones near; -O1 makes both near
// and allows sign-extended immediates; -O3 sizes every jump by its distance.
const char kJumps[] =
    "top: jmp fwd\n"
    "jz fwd\n"
    "jmp top\n"
    "jnz top\n"
    "call fwd\n"
    "jmp short fwd\n"
    "jcxz top\n"
    "loop top\n"
    "times 5 nop\n"
    "fwd: jmp near top\n"
    "add ax, 1\n"
    "add bx, 1\n"
    "push 5\n"
    "imul ax, bx, 3\n";

// Expected bytes can be traced by hand. In jumps_O3_32 the 130 nops put .end at 142, so the first
// jump must cover 142 - 5 = 137 (0x89), more than the 127 a short jump reaches. In
// sections_follows_vstart, .text fills 15 bytes from 0x100, .code is aligned up to 0x110 and takes
// 4, so .data after it puts msg at 0x114. far_fn is addressed by its vstart: the call ends at
// 0x106, and 0x8000 - 0x106 = 0x7EFA.
const SourceCase kSources[] = {
    {"prefixes_16",
     {},
     "rep movsb\nrepe cmpsw\nrepne scasb\nlock add [bx], ax\nes mov ax, [bx]\n"
     "mov ax, [es:bx]\nmov ax, [cs:bp+si+4]\no32 nop\na16 lodsb\no16 movsd\nfs lodsb\n",
     "f3 a4 f3 a7 f2 ae f0 01 07 26 8b 07 26 8b 07 2e 8b 42 04 66 90 ac 66 a5 64 ac", "", false},
    {"prefixes_32",
     {},
     "[bits 32]\nrep stosd\nmov eax, [fs:ebx]\na16 lodsb\nmov ax, [gs:esi*4+0x10]\nlock inc dword [eax]\n",
     "f3 ab 64 8b 03 67 ac 65 66 8b 04 b5 10 00 00 00 f0 ff 00", "", false},
    {"addresses_16",
     {},
     "mov cx, [bx+si]\nmov cx, [bp]\nmov cx, [bp+di+0x1234]\nmov cx, [0x1234]\nmov ax, [0x1234]\n"
     "mov cx, [si-1]\nmov cx, [bx+0x80]\nmov cx, [byte bx+1]\nmov cx, [word bx]\n"
     "mov cx, [di+bx+2]\nmov cx, [eax+ecx*2+4]\nmov cx, [ebp]\n",
     "8b 08 8b 4e 00 8b 8b 34 12 8b 0e 34 12 a1 34 12 8b 4c ff 8b 8f 80 00 8b 4f 01 8b 8f 00 00 "
     "8b 49 02 67 8b 4c 48 04 67 8b 4d 00",
     "", false},
    {"addresses_32",
     {},
     "[bits 32]\nmov ecx, [eax]\nmov ecx, [ebp]\nmov ecx, [esp]\nmov ecx, [eax*2]\n"
     "mov ecx, [nosplit eax*2]\nlea ecx, [eax*3]\nmov ecx, [ebx+esp]\nmov ecx, [ecx*4+edx+8]\n"
     "mov ecx, [dword eax]\nmov ecx, [0x12345678]\nmov ecx, [ebp+esi*8-0x100]\n"
     "mov ecx, [esp+4]\nmov ecx, [bx+si]\nmov ecx, [byte eax+0x7f]\n",
     "8b 08 8b 4d 00 8b 0c 24 8b 0c 00 8b 0c 45 00 00 00 00 8d 0c 40 8b 0c 1c 8b 4c 8a 08 "
     "8b 88 00 00 00 00 8b 0d 78 56 34 12 8b 8c f5 00 ff ff ff 8b 4c 24 04 67 8b 08 8b 48 7f",
     "", false},
    {"jumps_default", {}, kJumps,
     "e9 14 00 74 12 eb f9 75 f7 e8 0b 00 eb 09 e3 f0 e2 ee 90 90 90 90 90 e9 e6 ff "
     "05 01 00 81 c3 01 00 68 05 00 69 c3 03 00",
     "", false},
    {"jumps_O0", {"-O0"}, kJumps,
     "e9 14 00 74 12 eb f9 75 f7 e8 0b 00 eb 09 e3 f0 e2 ee 90 90 90 90 90 e9 e6 ff "
     "05 01 00 81 c3 01 00 68 05 00 69 c3 03 00",
     "", false},
    {"jumps_O1", {"-O1"}, kJumps,
     "e9 16 00 0f 84 12 00 eb f7 75 f5 e8 0b 00 eb 09 e3 ee e2 ec 90 90 90 90 90 e9 e4 ff "
     "83 c0 01 83 c3 01 6a 05 6b c3 03",
     "", false},
    {"jumps_O3", {"-O3"}, kJumps,
     "eb 14 74 12 eb fa 75 f8 e8 0b 00 eb 09 e3 f1 e2 ef 90 90 90 90 90 e9 e7 ff "
     "83 c0 01 83 c3 01 6a 05 6b c3 03",
     "", false},
    {"jumps_O3_32",
     {"-O3"},
     "[bits 32]\nstart: jmp .end\ncall .end\njc start\ntimes 130 nop\n.end: jnc start\njmp start\n",
     "e9 89 00 00 00 e8 84 00 00 00 72 f4 " + nops(130) + "0f 83 6c ff ff ff e9 67 ff ff ff", "",
     false},
    {"times_data_and_strings",
     {},
     "db 'abc', 0, -1\ndw 'a', 'abc', -2\ndd 'abcde', 1.5\ndq 1.0\ndt -2.5\n"
     "db \"it's\", '\"'\ntimes 3 db 1, 2\ntimes 2 mov ax, 1\ntimes 64-($-$$) nop\n"
     "y: dw x\nx equ (y-$$)*2\nresb 2\ndb 0xaa\n",
     "61 62 63 00 ff 61 00 61 62 63 00 fe ff 61 62 63 64 65 00 00 00 00 00 c0 3f "
     "00 00 00 00 00 00 f0 3f 00 00 00 00 00 00 00 a0 00 c0 69 74 27 73 22 "
     "01 02 01 02 01 02 b8 01 00 b8 01 00 90 90 90 90 80 00 00 00 aa",
     "t.asm:12: warning: uninitialised space declared in .text section: zeroing\n", false},
    {"incbin_skip_and_length",
     {},
     "incbin \"d.bin\", 2, 3\nincbin \"d.bin\", 6\ntimes 2 incbin 'd.bin', 7, 5\n"
     "incbin \"d.bin\", 20\nincbin \"d.bin\", 8, 1\ndb $-$$\n",
     "43 44 45 47 48 48 48 07", "", false},
    {"equ_and_absolute",
     {},
     "[absolute 0x80]\nlen: resb 1\nbuf: resw 4\nbend:\n[section .text]\ntop equ 0x100\n"
     "mov ax, bend-buf\nmov bx, buf\nmov cl, [len]\nsz equ bend - len\ndw sz, top+1, lab\n"
     "lab: db $-$$\nfar_ptr equ 0x1234:0x10\nmov ax, seg far_ptr\njmp far_ptr\n",
     "b8 08 00 bb 81 00 8a 0e 80 00 09 00 01 01 10 00 10 b8 34 12 e9 f9 ff", "",
     false},
    {"sections_follows_vstart",
     {},
     "[org 0x100]\n[section .text]\nstart: mov si, msg\ncall far_fn\nmov word [ptr], start\n"
     "[section .data follows=.code]\nmsg: db 'ok'\n"
     "ptr: dw msg, section..code.start, section..code.vstart\n"
     "[section .code vstart=0x8000 align=16]\nfar_fn: mov ax, [msg]\nret\n"
     "[section .bss]\nscratch: resw 2\n[section .text]\nmov [scratch+2], ax\n",
     "be 14 01 e8 fa 7e c7 06 16 01 00 01 a3 1e 01 00 a1 14 01 c3 6f 6b 14 01 10 01 00 80", "",
     false},
    {"standard_macros_for_sections",
     {},
     "org 0x100\nsection .data\nd: db 1\nsection .text\nmov al, [d]\nbits 32\nmov eax, d\n",
     "a0 08 01 b8 08 01 00 00 01", "", true},
};

// The row's name becomes part of the test's name, so names must be unique and use only letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, BinSource, ::testing::ValuesIn(kSources),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// A listing and a complete map of a program with several sections, an
// ABSOLUTE block, TIMES and incbin: exact, and the same from both readers.
TEST(BinSourceFiles, ListingAndMapThroughBothReaders) {
  // Uses only bracketed directives, so the plain reader can take it too. The listing below repeats
  // each line with its number, so an edit here has to be made there as well.
  const char* source =
      "[map all t.map]\n"
      "[org 0x7c00]\n"
      "start: jmp word far_code\n"
      "incbin \"d.bin\", 2, 3\n"
      "[section .data follows=.code align=2]\n"
      "v: dw start, v, section..code.start\n"
      "[section .code vstart=0x9000 align=16]\n"
      "far_code: mov ax, [v]\n"
      "times 2 jmp far_code\n"
      "[section .bss]\n"
      "b: resd 2\n"
      "[absolute 0x40]\n"
      "k: resw 1\n";
  // Offsets count from the start of each section and addresses are not yet filled in: A1[0000]
  // here is a1 18 7c in the image. A TIMES line shows its first copy only, EBFB, while the second
  // copy in the image is eb f9 because it lies two bytes further on.
  const std::string listing = R"(     1                                  [map all t.map]
     2                                  [org 0x7c00]
     3 00000000 E9(0000)                start: jmp word far_code
     4 00000003 <incbin>                incbin "d.bin", 2, 3
     5                                  [section .data follows=.code align=2]
     6 00000000 [0000][0000][0000]      v: dw start, v, section..code.start
     7                                  [section .code vstart=0x9000 align=16]
     8 00000000 A1[0000]                far_code: mov ax, [v]
     9 00000003 EBFB<rept>              times 2 jmp far_code
    10                                  [section .bss]
    11 00000000 <res 00000008>          b: resd 2
    12                                  [absolute 0x40]
    13 00000040 <res 00000002>          k: resw 1
)";
  const std::string rule(79, '-');
  // Lays a title over the start of the rule, so each heading is 79 columns wide: the 16 characters
  // of the first title leave 63 dashes. A title longer than 79 would make substr throw.
  auto head = [&](const std::string& t) { return t + rule.substr(t.size()) + "\n\n"; };
  // Takes all values as text, since an attribute that was not given is printed as words in place
  // of a number. The vfollows line is fixed because no section here sets it.
  auto detail = [&](const char* name, const char* cls, const char* len, const char* start,
                    const char* align, const char* follows, const char* vstart,
                    const char* valign) {
    return head(std::string("---- Section ") + name + " ") + "class:     " + cls +
           "\nlength:    " + len + "\nstart:     " + start + "\nalign:     " + align +
           "\nfollows:   " + follows + "\nvstart:    " + vstart + "\nvalign:    " + valign +
           "\nvfollows:  not defined\n\n";
  };
  const std::string nd = "not defined";
  // Sections stand in the order they are laid out, not declared, and Stop is one past the last
  // byte. From 0x7C00, .text ends at 0x7C06, .code is aligned to 0x7C10 and ends at 0x7C17, .data
  // with align=2 starts at 0x7C18 and ends at 0x7C1E, and .bss moves up to 0x7C20. Symbols of
  // .code show both the real address and the one from vstart; k, being absolute, has a single
  // value and no section.
  const std::string map =
      "\n" + head("- FENK Map file ") + "Source file:  t.asm\nOutput file:  t.bin\n\n" +
      head("-- Program origin ") + "00007C00\n\n" + head("-- Sections (summary) ") +
      "Vstart    Start     Stop      Length    Class     Name\n"
      "00007C00  00007C00  00007C06  00000006  progbits  .text\n"
      "00009000  00007C10  00007C17  00000007  progbits  .code\n"
      "00007C18  00007C18  00007C1E  00000006  progbits  .data\n"
      "00007C20  00007C20  00007C28  00000008  nobits    .bss\n\n" +
      head("-- Sections (detailed) ") +
      detail(".text", "progbits", "00000006", "00007C00", nd.c_str(), nd.c_str(), "00007C00",
             nd.c_str()) +
      detail(".code", "progbits", "00000007", "00007C10", "00000010", nd.c_str(), "00009000",
             nd.c_str()) +
      detail(".data", "progbits", "00000006", "00007C18", "00000002", ".code", "00007C18",
             nd.c_str()) +
      detail(".bss", "nobits", "00000008", "00007C20", nd.c_str(), nd.c_str(), "00007C20",
             "00000004") +
      head("-- Symbols ") + head("---- No Section ") + "Value     Name\n00000040  k\n\n\n" +
      head("---- Section .text ") + "Real      Virtual   Name\n00007C00  00007C00  start\n\n" +
      head("---- Section .code ") + "Real      Virtual   Name\n00007C10  00009000  far_code\n\n" +
      head("---- Section .data ") + "Real      Virtual   Name\n00007C18  00007C18  v\n\n" +
      head("---- Section .bss ") + "Real      Virtual   Name\n00007C20  00007C20  b\n\n";
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain reader" : "preprocessor");
    RunSetup job;
    job.source = source;
    job.files["d.bin"] = "ABCDEFGH";
    job.args = {"t.asm", "-o", "t.bin", "-l", "t.lst"};
    if (plain) job.args.insert(job.args.begin(), "-a");
    RunResult r = run_fenk(job);
    // Stops the test here, since the file comparisons below mean nothing after a failed run; the
    // messages are printed to show why.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Ten zeros fill 0x7C06 to 0x7C0F before .code and one more fills 0x7C17 before .data, while
    // .bss adds no bytes. The first jump goes to the virtual address, 0x9000 - 0x7C03 = 0x13FD,
    // but the last word, section..code.start, is the real one, 0x7C10.
    EXPECT_EQ(hex(r.file("t.bin")),
              "e9 fd 13 43 44 45 00 00 00 00 00 00 00 00 00 00 a1 18 7c eb fb eb f9 00 "
              "00 7c 18 7c 10 7c");
    EXPECT_EQ(r.file("t.lst"), listing);
    EXPECT_EQ(r.file("t.map"), map);
  }
}

// Runs that fail, in any pass or while the image is laid out, leave neither
// the output nor the listing behind.
TEST(BinSourceFiles, FailedRunsLeaveNoOutputOrListing) {
  // Covers errors tied to one line as well as faults in the section layout that no single line
  // shows.
  struct {
    const char* source;
    const char* messages;        // through the preprocessor
    const char* plain_messages;  // through the plain reader, when different
  } cases[] = {
      {"nop\nmov ax, [bx+cx]\n", "t.asm:2: error: invalid effective address\n", nullptr},
      {"jmp short x\ntimes 200 nop\nx: nop\n", "t.asm:1: error: short jump is out of range\n",
       nullptr},
      {"nop\n[absolute 0]\nnop\n", "t.asm:3: error: attempt to assemble code in [ABSOLUTE] space\n",
       nullptr},
      {"nop\n[section .a start=0x10]\ndb 1\n[section .b start=0x10]\ndb 2\n",
       "t.asm:5: fatal: sections .a and .b overlap!\n",
       "t.asm:6: fatal: sections .a and .b overlap!\n"},
      {"nop\n[section .a follows=.b]\ndb 1\n[section .b follows=.a]\ndb 2\n",
       "t.asm:5: fatal: circular follows path detected (section .a)\n",
       "t.asm:6: fatal: circular follows path detected (section .a)\n"},
  };
  for (const auto& c : cases) {
    for (bool plain : {false, true}) {
      // The cases have no names, so the source itself identifies the one that failed.
      SCOPED_TRACE(std::string(plain ? "-a: " : "") + c.source);
      RunSetup job;
      job.source = c.source;
      // The listing has to be asked for with -l, or its absence at the end would prove nothing.
      job.args = {"t.asm", "-o", "t.bin", "-l", "t.lst"};
      if (plain) job.args.insert(job.args.begin(), "-a");
      RunResult r = run_fenk(job);
      // Errors and fatal errors both end with status 1.
      EXPECT_EQ(r.status, 1);
      // Falls back to the common text when the plain reader has none of its own, which also keeps
      // a null pointer out of the comparison.
      EXPECT_EQ(r.err, plain && c.plain_messages ? c.plain_messages : c.messages);
      EXPECT_FALSE(r.exists("t.bin"));
      EXPECT_FALSE(r.exists("t.lst"));
    }
  }
}

}  // namespace
