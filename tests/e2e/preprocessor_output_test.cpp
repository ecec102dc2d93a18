// The preprocessor seen from the command line: the -e output of each family
// of directives with its "%line" markers, messages with the position of the
// macro they come from, and the standard macros checked through the bytes
// they make the assembler produce.
#include <gtest/gtest.h>

#include "tests/support/run_fenk.h"

namespace {

using fenk_test::hex;
using fenk_test::RunResult;
using fenk_test::RunSetup;
using fenk_test::run_fenk;

struct PreprocessCase {
  const char* name;
  const char* source;
  std::vector<std::string> options;  // before "-e t.asm"
  const char* out;
};

// googletest finds this overload by the type of its argument and prints the case's name in a
// failure, instead of a dump of the structure's bytes.
void PrintTo(const PreprocessCase& c, std::ostream* os) { *os << c.name; }

class PreprocessOnlyFamily : public ::testing::TestWithParam<PreprocessCase> {};

// i1.inc and pre.mac are supplied to every case, and a case uses them only if its source or
// options name them. The options go before -e t.asm in the order given, which the case about
// command-line definitions relies on.
TEST_P(PreprocessOnlyFamily, WritesExactly) {
  const PreprocessCase& c = GetParam();
  RunSetup job;
  job.source = c.source;
  job.files["i1.inc"] = "in1\nin2\n";
  job.files["pre.mac"] = "%define PRE 7\n";
  job.args = c.options;
  job.args.insert(job.args.end(), {"-e", "t.asm"});
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.out);
}

// In a "%line N+M" marker N is the line of the text that follows and M the step for each further
// line. Lines made by one macro call share a source line, hence 13+0 after 13+1. A gap of one
// source line is written as an empty line, while a longer gap gets a new marker. In the macro case
// `m 1` prints 2 for %0 because the default 9 counts as a parameter, and %rotate turns `pr z, 5`
// into 5, z, so that %-2 inverts z to nz.
const PreprocessCase kFamilies[] = {
    {"single_line_macros_and_contexts",
     "%define A(x) x+1\n%xdefine B A(2)\n%undef A\n%assign C 3*4\n%strlen L 'hello'\n"
     "%substr S 'abcd' 2\ndb B, C, L, S\n%push ctx\n%define %$v 7\n%repl ctx2\ndw %$v\n%pop\n"
     "%define P(a,b) a %+ b\nP(foo,bar):\n__LINE__ __FILE__\n%idefine Up 3\nup UP\n",
     {},
     "%line 7+1 t.asm\ndb 2+1, 12, 5, 'b'\n%line 11+1 t.asm\ndw 7\n%line 14+1 t.asm\n"
     "foobar:\n15 \"t.asm\"\n\n3 3\n"},
    {"conditionals",
     "%define X 1\n%if X\nyes\n%elif 0\nno\n%else\nno2\n%endif\n%ifdef Y\nno\n%elifndef Z\nz\n"
     "%endif\n%ifidn a,a\nsame\n%endif\n%ifnum 5\nnum\n%endif\n%ifstr 'x'\nstr\n%endif\n"
     "%ifid foo\nid\n%endif\n%push c\n%ifctx c\nctx\n%endif\n%pop\n%ifnctx c\nnctx\n%endif\n"
     "%ifidni A, a\nidni\n%endif\nlast\n",
     {},
     "%line 3+1 t.asm\nyes\n%line 12+1 t.asm\nz\n%line 15+1 t.asm\nsame\n%line 18+1 t.asm\n"
     "num\n%line 21+1 t.asm\nstr\n%line 24+1 t.asm\nid\n%line 28+1 t.asm\nctx\n"
     "%line 32+1 t.asm\nnctx\n%line 35+1 t.asm\nidni\n\nlast\n"},
    {"multi_line_macros_and_repetition",
     "%macro m 1-2 9\n%%l: db %1, %2, %0\njnz %%l\n%endmacro\n%macro g 1+\ndw %1\n%endmacro\n"
     "%macro pr 2\n%rotate 1\ndb %1\n%00: j%-2 x\n%endmacro\nm 1\nm 3, 4\ng 1, 2, 3\n"
     "lab: pr z, 5\n%rep 3\n%assign i i+1\ndb i\n%if i=2\n%exitrep\n%endif\n%endrep\ndone\n",
     {"-Di=0"},
     "%line 13+1 t.asm\n..@0.l: db 1, 9, 2\n%line 13+0 t.asm\njnz ..@0.l\n%line 14+1 t.asm\n"
     "..@1.l: db 3, 4, 2\n%line 14+0 t.asm\njnz ..@1.l\n%line 15+1 t.asm\ndw 1, 2, 3\ndb 5\n"
     "%line 16+0 t.asm\nlab: jnz x\n%line 23+1 t.asm\ndb 1\n%line 23+0 t.asm\ndb 2\n"
     "%line 24+1 t.asm\ndone\n"},
    {"includes_one_after_another",
     "x\n%include \"i1.inc\"\ny\n%include \"i1.inc\"\n%include \"i1.inc\"\nz\n",
     {},
     "%line 1+1 t.asm\nx\n%line 1+1 i1.inc\nin1\nin2\n%line 3+1 t.asm\ny\n%line 1+1 i1.inc\n"
     "in1\nin2\n%line 1+1 i1.inc\nin1\nin2\n%line 6+1 t.asm\nz\n"},
    {"command_line_definitions_in_order", "db PRE, X\n%ifdef Y\nyes\n%endif\n",
     {"-Ppre.mac", "-DX=2", "-DY", "-UY", "-UX", "-DX=3"}, "%line 1+1 t.asm\ndb 7, 3\n"},
    {"line_directive", "a\n%line 100+2 foo.asm\nb\nc\n%line 5 bar.asm\nd\n", {},
     "%line 1+1 t.asm\na\n%line 100+1 foo.asm\nb\n\nc\n%line 5+1 bar.asm\nd\n"},
    {"standard_macros_expand_to_directives",
     "struc pt\n.x: resw 1\nendstruc\nextern a, b\nglobal c, d\ncommon e 4, f 8\nsection .data\n"
     "__SECT__\nalign 4\n",
     {},
     "%line 1+1 t.asm\n[absolute 0]\n%line 1+0 t.asm\npt:\n%line 2+1 t.asm\n.x: resw 1\n"
     "pt_size:\n%line 3+0 t.asm\n[section .text]\n%line 4+1 t.asm\n[extern a]\n"
     "%line 4+0 t.asm\n[extern b]\n%line 5+1 t.asm\n[global c]\n%line 5+0 t.asm\n[global d]\n"
     "%line 6+1 t.asm\n[common e 4]\n%line 6+0 t.asm\n[common f 8]\n%line 7+1 t.asm\n"
     "[section .data]\n[section .data]\ntimes ($$-$) & ((4)-1) nop\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, PreprocessOnlyFamily, ::testing::ValuesIn(kFamilies),
                         [](const auto& p) { return std::string(p.param.name); });

// Preprocessor messages name the innermost macro and the line of its body;
// lines of a %rep block and of files are reported without that prefix.
TEST(PreprocessorMessages, CarryTheMacroPosition) {
  RunSetup job;
  job.source =
      "%macro inner 0\n%error \"deep\"\n%endmacro\n%macro outer 1\ndb %1\ninner\n%endmacro\n"
      "outer 1\n%rep 2\n%error \"in rep\"\n%endrep\n%define m(a) a\n%macro mp 0\nnop\nm(1,2)\n"
      "%endmacro\nmp\n%include \"e.inc\"\n";
  job.files["e.inc"] = "nop\n%error \"in file\"\n";
  // The switch turns on the warning about a macro called with the wrong number of parameters,
  // which the expected text includes.
  job.args = {"-w+macro-params", "t.asm", "-o", "t.bin"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "t.asm:8: error: (inner:1) deep\n"
            "t.asm:11: error: in rep\n"
            "t.asm:11: error: in rep\n"
            "t.asm:17: warning: (mp:2) macro `m' exists, but not taking 2 parameters\n"
            "t.asm:17: error: parser: instruction expected\n"
            "e.inc:2: error: in file\n");
  EXPECT_FALSE(r.exists("t.bin"));

  // In a preprocess-only run the same messages fail the run and the
  // output file is not kept.
  job.args = {"-e", "t.asm", "-o", "t.i"};
  r = run_fenk(job);
  EXPECT_EQ(r.status, 1);
  // Two messages of the first run are not expected here. The warning switch is not among these
  // options, and the text left from m(1,2) is written out without reaching the instruction parser.
  EXPECT_EQ(r.err,
            "t.asm:8: error: (inner:1) deep\n"
            "t.asm:11: error: in rep\n"
            "t.asm:11: error: in rep\n"
            "e.inc:2: error: in file\n");
  EXPECT_FALSE(r.exists("t.i"));
}

struct MacroBytesCase {
  const char* name;
  const char* source;
  const char* bytes;
};

void PrintTo(const MacroBytesCase& c, std::ostream* os) { *os << c.name; }

class StandardMacroBytes : public ::testing::TestWithParam<MacroBytesCase> {};

// Errors in the standard macros show up as wrong bytes, so these cases go through a full assembly
// and not through -e.
TEST_P(StandardMacroBytes, Assemble) {
  const MacroBytesCase& c = GetParam();
  RunSetup job;
  job.source = c.source;
  job.args = {"t.asm", "-o", "t.bin"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(hex(r.file("t.bin")), c.bytes);
}

// The struc case has x at 0, y at 2, n at 6 and size 9; the skipped y is filled with four zeros,
// and iend pads 8 bytes to 9. In the align case the text is 11 bytes, .bss starts at 12, and
// alignb moves b from 13 to 16, or 10 00. In the section case the bracketed [section .data] leaves
// __SECT__ alone, so the macro returns to the section its caller chose: .text the first time,
// .data the second, where 8 follows "yo".
const MacroBytesCase kMacroBytes[] = {
    {"struc_istruc_at_iend",
     "struc pt\n.x: resw 1\n.y: resd 1\n.n: resb 3\nendstruc\ndb pt_size, pt.y, pt.n\n"
     "p: istruc pt\nat pt.x, dw 0x1111\nat pt.n, db 'ab'\niend\ndb $-p\n",
     "09 02 06 11 11 00 00 00 00 61 62 00 09"},
    {"align_and_alignb",
     "db 1\nalign 4\ndb 2\nalign 8, db 0xcc\ndb 3\n[section .bss]\nresb 1\nalignb 4\nb: resb 1\n"
     "[section .text]\ndw b\n",
     "01 90 90 90 02 cc cc cc 03 10 00"},
    {"section_keeps_sect_for_macros",
     "%macro str 2\n[section .data]\n%1: db %2, 0\n__SECT__\n%endmacro\norg 0x100\n"
     "section .text\nstr s1, 'hi'\nmov si, s1\nsection .data\ndb 9\nstr s2, 'yo'\ndb 8\n"
     "section .text\nmov di, s2\n",
     "be 08 01 bf 0c 01 00 00 68 69 00 09 79 6f 00 08"},
    {"bits_use16_use32_cpu",
     "bits 32\nmov eax, 1\nuse16\nmov eax, 1\nuse32\ninc ax\ncpu 386\nbits 16\ninc eax\n",
     "b8 01 00 00 00 66 b8 01 00 00 00 66 40 66 40"},
};

INSTANTIATE_TEST_SUITE_P(Table, StandardMacroBytes, ::testing::ValuesIn(kMacroBytes),
                         [](const auto& p) { return std::string(p.param.name); });

// EXTERN, GLOBAL and COMMON with lists of names make the same object module
// as one bracketed directive per name.
TEST(StandardMacroBytes, DeclarationListsMatchOneDirectivePerName) {
  // The body refers to every declared external and common and defines every global, so each
  // declaration has a use in the module.
  const std::string body =
      "segment code\ng1: call a\ng2: call far c\ng3: dw b, cm1, cm2, cm3\n";
  RunSetup lists;
  lists.source = "extern a, b, c\nglobal g1, g2, g3\ncommon cm1 4, cm2 8, cm3 2\n" + body;
  lists.args = {"-f", "obj", "t.asm", "-o", "t.obj"};
  // Copying the setup keeps the options and file names identical, so only the declarations differ.
  RunSetup single = lists;
  single.source =
      "[extern a]\n[extern b]\n[extern c]\n[global g1]\n[global g2]\n[global g3]\n"
      "[common cm1 4]\n[common cm2 8]\n[common cm3 2]\n" + body;
  RunResult a = run_fenk(lists);
  RunResult b = run_fenk(single);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.err, "");
  // Two empty modules would also compare equal, so the first must have content.
  EXPECT_FALSE(a.file("t.obj").empty());
  EXPECT_EQ(hex(a.file("t.obj")), hex(b.file("t.obj")));
  // Names in an object module follow a byte with their length, so cm1 is looked for as 03 and then
  // its letters. The length byte keeps a one-letter name such as a from matching a letter inside
  // some other text.
  for (const char* name : {"a", "b", "c", "g1", "g2", "g3", "cm1", "cm2", "cm3"})
    EXPECT_NE(a.file("t.obj").find(std::string(1, char(std::string(name).size())) + name),
              std::string::npos)
        << name;
}

}  // namespace
