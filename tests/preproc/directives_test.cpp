// Directive dispatch, includes, %error, %line, %clear, the TASM stack-frame
// directives and the standard macro set.
#include "tests/preproc/pp_fixture.h"

using pptest::L;
using pptest::Options;
using pptest::preprocess;

namespace {

// A row for the Directives suite, with a switch for TASM mode that a plain source and result pair
// would lack.
struct Case {
  const char* name;
  const char* source;
  std::vector<std::string> lines;
  // Compared whole and in order, so a row without messages also demands that the run stays silent.
  std::vector<std::string> messages;
  // Must stay last: rows that leave it out get false, and the TASM rows add a closing true.
  bool tasm = false;
};

class Directives : public testing::TestWithParam<Case> {};

// Only the TASM switch is carried from the row into the options; everything else runs with the
// fixture's defaults.
TEST_P(Directives, Behave) {
  const Case& c = GetParam();
  Options o;
  o.tasm = c.tasm;
  auto r = preprocess(c.source, o);
  EXPECT_EQ(r.lines, c.lines);
  EXPECT_EQ(r.messages, c.messages);
}

const Case kCases[] = {
    {"CaseOfDirectiveNames", "%DEFINE a 1\n%Define b 2\na b\n", L({"1 2"}), {}},
    {"NotDirectives", "%$x\n%%y\n", L({"%$x", ""}),
     L({"t.asm:1: error: `%$x': context stack is empty",
        "t.asm:1: error: `%$x': context stack is empty",
        "t.asm:2: error: `%%y': not in a macro call"})},
    {"Unknown", "%foo bar\n", L({"%foo bar"}),
     L({"t.asm:1: error: unknown preprocessor directive `%foo'"})},
    {"TasmOnlyOutsideTasm", "%arg x:word\n%macro m 0\n%local y:word\n%endmacro\n",
     L({"%arg x:word"}), L({"t.asm:1: error: unknown preprocessor directive `%arg'"})},
    {"UnknownSilentWhenSkipping", "%if 0\n%foo\n%endif\n", {}, {}},
    {"ErrorForms", "%define W world\n%error \"hello W\"\n%error plain W\n", {},
     L({"t.asm:2: error: hello world", "t.asm:3: warning: plain world"})},
    {"Line", "%line 100+2 foo.asm\na __LINE__ __FILE__\nb __LINE__\n",
     L({"a 100 \"foo.asm\"", "b 102"}), {}},
    {"LineErrors", "%line x\n%line 5+\n", {},
     L({"t.asm:1: error: `%line' expects line number",
        "t.asm:2: error: `%line' expects line increment"})},
    {"Clear", "%define a 1\n%clear x\na __FILE__\nsection .text\n", L({"a __FILE__", "section .text"}),
     L({"t.asm:2: warning: trailing garbage after `%clear' ignored"})},
    {"IncludeErrors", "%include\n%include foo\n", {},
     L({"t.asm:1: error: `%include' expects a file name",
        "t.asm:2: error: `%include' expects a file name"})},
    {"StandardSection", "section .data\n__SECT__\nsegment foo\n__SECT__\nabsolute 10\n",
     L({"[section .data]", "[section .data]", "[segment foo]", "[segment foo]", "[absolute 10]"}),
     {}},
    {"StandardStruc",
     "struc pt\n.x resw 1\nendstruc\nistruc pt\nat pt.x, dw 1\niend\n",
     L({"[absolute 0]", "pt:", ".x resw 1", "pt_size:", " ",
        "..@4.strucstart:", "times pt.x-($-..@4.strucstart) db 0", "dw 1",
        "times pt_size-($-..@4.strucstart) db 0"}),
     {}},
    {"StandardAlign", "align 4\nalignb 8\nalign 2, db 0\n",
     L({"times ($$-$) & ((4)-1) nop", "times ($$-$) & ((8)-1) resb 1",
        "times ($$-$) & ((2)-1) db 0"}),
     {}},
    {"StandardDeclarations", "extern a, b\nglobal c\ncommon d 4\nbits 32\nuse16\ncpu 386\n",
     L({"[extern a]", "[extern b]", "[global c]", "[common d 4]", "[bits 32]", "[bits 16]",
        "[cpu 386]"}),
     {}},
    {"Version", "__FENK_VER__ __FENK_MAJOR__ __FENK_MINOR__ __FENK_VERSION_ID__\n",
     L({"\"0.98.39\" 0 98 000622700h"}), {}},
    {"TasmWordsOnlyInTasmMode", "IDEAL\nP386\n", L({"IDEAL", "P386"}), {}},
    {"TasmWords", "IDEAL\nifdef FOO\nno\nelse\nyes\nendif\nifdifi a,b\nno\nendif\n", L({" ", "yes"}),
     {}, true},
    {"StackFrame",
     "%stacksize flat\n%arg a:word, b:dword\na b\n%push p\n%assign %$localsize 0\n"
     "%local x:dword, y:byte\nx y %$localsize\n%pop\n%stacksize large\n%arg c:byte\nc\n",
     L({"(ebp+8) (ebp+12)", "(ebp-4) (ebp-8) 8", "(bp+4)"}), {}, true},
    {"StackFrameErrors",
     "%stacksize\n%stacksize huge\n%arg\n%arg a\n%arg a:\n%arg a:quux\n%local ok:word, 5\n",
     {},
     L({"t.asm:1: error: `%stacksize' missing size parameter",
        "t.asm:2: error: `%stacksize' invalid size type",
        "t.asm:3: error: `%arg' missing argument parameter",
        "t.asm:4: error: Syntax error processing `%arg' directive",
        "t.asm:5: error: `%arg' missing size type parameter",
        "t.asm:6: error: Invalid size type for `%arg' missing directive",
        "t.asm:7: error: `%$localsize': context stack is empty",
        "t.asm:7: error: expression syntax error",
        "t.asm:7: error: `%local' missing argument parameter"}),
     true},
};

// Rows become separate tests under their own names, so a name may appear only once in the table
// and must not contain blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, Directives, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(Include, SearchesPathsInOrderAndRestoresPosition) {
  Options o;
  o.files = {{"inc/x.inc", "in __FILE__ __LINE__\n"}, {"y.inc", "why\n"}};
  // The entries are prefixes that carry their own slash: "inc/" and "x.inc" make "inc/x.inc", the
  // key in the file table.
  o.include_paths = {"nope/", "inc/"};
  auto r = preprocess("%include \"x.inc\" junk\n%include 'y.inc'\nback __FILE__ __LINE__\n", o);
  EXPECT_EQ(r.lines, L({"in \"x.inc\" 1", "why", "back \"t.asm\" 3"}));
  EXPECT_EQ(r.messages, L({"t.asm:1: warning: trailing garbage after `%include' ignored"}));
}

TEST(Include, ConditionalStateIsPerFile) {
  Options o;
  o.files = {{"a.inc", "%if 1\n"}};
  auto r = preprocess("%include \"a.inc\"\n", o);
  EXPECT_EQ(r.abort_status, 1);
  EXPECT_EQ(r.messages, L({"a.inc:1: fatal: expected `%endif' before end of file"}));
}

TEST(Include, MissingFileIsFatal) {
  auto r = preprocess("%include \"none.inc\"\n");
  EXPECT_EQ(r.abort_status, 1);
  // The position is that of the `%include` line, as there is no line of the missing file to point
  // to.
  EXPECT_EQ(r.messages, L({"t.asm:1: fatal: unable to open include file `none.inc'"}));
}

// The include is met in the middle of an expansion, so the rest of the body has to wait until the
// file is used up. If the body were finished first, the result would be first, last, inc.
TEST(Include, InsideMacroReadsFileBeforeRestOfBody) {
  Options o;
  o.files = {{"a.inc", "inc\n"}};
  auto r = preprocess("%macro m 0\nfirst\n%include \"a.inc\"\nlast\n%endmacro\nm\n", o);
  EXPECT_EQ(r.lines, L({"first", "inc", "last"}));
}

// The first name takes 1+44 columns; adding a blank and the 34 characters of the second would
// reach 80, so a backslash and a new line come between them. The second line starts with 3 blanks
// and has 37 columns, which leaves room for c.inc.
TEST(Include, DependencyRunWritesNamesWithContinuation) {
  Options o;
  o.pass = fenk::kPassDependencies;
  std::string long1(40, 'a'), long2(30, 'b');
  o.files = {{long1 + ".inc", ""}, {long2 + ".inc", ""}, {"c.inc", ""}};
  auto r = preprocess("%include \"" + long1 + ".inc\"\n%include \"" + long2 +
                          ".inc\"\n%include \"c.inc\"\n",
                      o);
  // Compares the raw output and not the split lines, because the blanks, the backslash and the
  // missing final newline are what matters here.
  EXPECT_EQ(r.out, " " + long1 + ".inc \\\n   " + long2 + ".inc c.inc");
}

// Shows the order of the preloaded material. The pre-included file is read before X is defined, so
// its `%ifdef X` yields nothing; the undefine acts after the standard macros, so `__FENK_MAJOR__`
// stays as text. Y has an empty value, which leaves two blanks in the result. With two passes, the
// second has to set all this up again.
TEST(Preload, OptionsComeAfterStandardMacrosInEveryPass) {
  Options o;
  o.files = {{"a.inc", "%ifdef X\nX defined\n%endif\n"}};
  o.pre_includes = {"a.inc"};
  o.pre_defines = {"X=1", "Y"};
  o.pre_undefines = {"__FENK_MAJOR__"};
  o.passes = 2;
  o.pass = fenk::kPassSizing;
  auto r = preprocess("X Y __FENK_MAJOR__\n", o);
  EXPECT_EQ(r.lines, L({"1  __FENK_MAJOR__"}));
}

// Later definitions win: the format's 2 replaces the built-in minor number 98, and the option's 3
// replaces the format's 1 for `__FMT__`. Any other order would change the output.
TEST(Preload, FormatLinesFollowTheBuiltinOnes) {
  // The array is handed over without a length, so the closing nullptr marks its end.
  static const char* const kFormat[] = {"%define __FMT__ 1", "%define __FENK_MINOR__ 2", nullptr};
  Options o;
  o.format_lines = kFormat;
  o.pre_defines = {"__FMT__=3"};
  auto r = preprocess("__FMT__ __FENK_MINOR__\n", o);
  EXPECT_EQ(r.lines, L({"3 2"}));
}

TEST(Environment, VariablesAreReplacedInOutput) {
  setenv("FENK_PP_TEST_VAR", "value", 1);
  // Removes any value inherited from the caller's environment, so that the second reference is
  // sure to be unset. It must then expand to nothing, leaving the blanks on both sides of it.
  unsetenv("FENK_PP_TEST_UNSET");
  auto r = preprocess("a %!FENK_PP_TEST_VAR b %!FENK_PP_TEST_UNSET c\n");
  EXPECT_EQ(r.lines, L({"a value b  c"}));
}

}  // namespace
