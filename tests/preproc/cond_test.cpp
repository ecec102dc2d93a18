// Conditional assembly: branch selection, the tests and their messages.
#include "tests/preproc/pp_fixture.h"

using pptest::Case;
using pptest::L;
using pptest::preprocess;

namespace {

// Carries no state of its own: the parameter is a whole row of kCases, holding a name, a source
// text, the output lines it should give and the messages it should raise.
class Conditional : public testing::TestWithParam<Case> {};

TEST_P(Conditional, SelectsLines) {
  pptest::expect_case(GetParam());
}

// An empty message list is an expectation too: NestedInSkipped puts 1/0 inside a skipped branch,
// which must not be evaluated. An error in the opening `%if` drops every branch, `%else` included,
// so ErrorSkipsWholeConstruct yields only d. In Identity a blank before the comma makes `a , a`
// differ (no 4), while the blanks in `a+b, a + b` do not matter (6). In MacroTests a count matches
// when the ranges overlap: e takes exactly 3, so `1-2+`, open at the top, matches (6) and `4-*`
// does not (no 7). Line numbers in messages count from 1 within the row's source.
const Case kCases[] = {
    {"FirstBranchOnly", "%if 1\na\n%elif 1\nb\n%else\nc\n%endif\n", L({"a"}), {}},
    {"ThirdBranch", "%if 0\na\n%elif 0\nb\n%elif 1\nc\n%else\nd\n%endif\n", L({"c"}), {}},
    {"ElseTaken", "%if 0\na\n%else\nb\n%endif\n", L({"b"}), {}},
    {"NestedInSkipped",
     "%if 0\n%if 1\na\n%else\nb\n%endif\n%if 1/0\n%endif\n%else\nc\n%endif\n", L({"c"}), {}},
    {"IfdefForms",
     "%define F(x) x\n%ifdef\na\n%endif\n%ifndef\nb\n%endif\n%ifdef F\nc\n%endif\n"
     "%ifdef G F\nd\n%endif\n%ifndef G\ne\n%endif\n",
     L({"b", "c", "d", "e"}), {}},
    {"IfdefMultiLineMacroDoesNotCount", "%macro m 0\n%endmacro\n%ifdef m\na\n%endif\n", {}, {}},
    {"Identity",
     "%ifidn 'a', \"a\"\n1\n%endif\n%ifidni abc, ABC\n2\n%endif\n%ifidn abc, ABC\n3\n%endif\n"
     "%ifidn a , a\n4\n%endif\n%ifidn a,a\n5\n%endif\n%ifidn a+b, a + b\n6\n%endif\n"
     "%ifnidn x,y\n7\n%endif\n",
     L({"1", "2", "5", "6", "7"}), {}},
    {"IdentityExpandsMacros", "%define X foo\n%ifidn X, foo\nyes\n%endif\n", L({"yes"}), {}},
    {"IdentityErrors", "%ifidn a\n%endif\n%ifidn a b,a,b\n%endif\n%ifidn a,b,c\n%endif\n", {},
     L({"t.asm:1: error: `%ifidn' expects two comma-separated arguments",
        "t.asm:3: error: `%ifidn': more than one comma on line"})},
    {"Kinds",
     "%define N 5\n%ifnum N\n1\n%endif\n%ifid N\n2\n%endif\n%ifstr 'x'\n3\n%endif\n"
     "%ifid\n4\n%endif\n%ifnid 1\n5\n%endif\n%ifnstr\n6\n%endif\n",
     L({"1", "3", "5", "6"}), {}},
    {"MacroTests",
     "%macro m 1-3\n%endmacro\n%macro e 3\n%endmacro\n%macro g 2+\n%endmacro\n"
     "%ifmacro m 2\n1\n%endif\n%ifmacro e 2\n2\n%endif\n%ifmacro m\n3\n%endif\n"
     "%ifmacro M\n4\n%endif\n%ifmacro g 5\n5\n%endif\n%ifmacro e 1-2+\n6\n%endif\n"
     "%ifmacro e 4-*\n7\n%endif\n%ifnmacro nothere\n8\n%endif\n",
     L({"1", "3", "5", "6", "8"}), {}},
    {"MacroTestErrors",
     "%ifmacro\n%endif\n%ifmacro m x\n%endif\n%ifmacro m 1-\n%endif\n%ifmacro m 3-1\n%endif\n",
     {},
     L({"t.asm:1: error: `%ifmacro' expects a macro name",
        "t.asm:3: error: `%ifmacro' expects a parameter count or nothing",
        "t.asm:5: error: `%ifmacro' expects a parameter count after `-'",
        "t.asm:7: error: minimum parameter count exceeds maximum"})},
    {"Contexts",
     "%ifctx a\n1\n%endif\n%push foo\n%ifctx bar FOO\n2\n%endif\n%ifnctx foo\n3\n%endif\n"
     "%ifctx 1\n4\n%endif\n%pop\n",
     L({"2"}), L({"t.asm:11: error: `%ifctx' expects context identifiers"})},
    {"ErrorSkipsWholeConstruct", "%if 1/0\na\n%elif 1\nb\n%else\nc\n%endif\nd\n", L({"d"}),
     L({"t.asm:1: error: division by zero"})},
    {"ElifErrorIsSilent", "%if 0\na\n%elif 1/0\nb\n%else\nc\n%endif\n", {}, {}},
    {"SecondElse", "%if 1\na\n%else\nb\n%else\nc\n%endif\n", L({"a", "c"}), {}},
    {"Relational", "%if 2 > 1 && 3 == 3\nyes\n%endif\n%if 1 trailing\nt\n%endif\n",
     L({"yes", "t"}), L({"t.asm:4: warning: trailing garbage after expression ignored"})},
    {"NonConstant", "%if foo\n%endif\n", {},
     L({"t.asm:1: error: symbol references not supported in preprocess-only mode",
        "t.asm:1: error: non-constant value given to `%if'"})},
    {"TrailingGarbage", "%if 1\n%else x\n%endif y\n%if 1\n%endif z\n", {},
     L({"t.asm:2: warning: trailing garbage after `%else' ignored",
        "t.asm:5: warning: trailing garbage after `%endif' ignored"})},
    {"TrailingGarbageSilentWhenSkipping", "%if 0\n%if 1\n%else x\n%endif y\n%endif\n", {}, {}},
    {"DefExpectsNames", "%ifdef 1\n%endif\n", {},
     L({"t.asm:1: error: `%ifdef' expects macro identifiers"})},
    {"ElifStrTwin", "%if 0\n%elifstr \"s\"\nyes\n%endif\n", L({"yes"}), {}},
};

// The generator turns the row's name into the test's name, so names must be unique within the
// table and use only letters, digits and underscores, or googletest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Cases, Conditional, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A row for input that stops the preprocessor. It has no field for output lines, because only the
// status and the message are compared.
struct FatalCase {
  const char* name;
  const char* source;
  // A single string is enough, since a fatal error ends the run and nothing may be reported after
  // it.
  const char* message;
};

class ConditionalFatal : public testing::TestWithParam<FatalCase> {};

// Both checks are EXPECT, so a wrong status still lets the messages be compared and shown.
TEST_P(ConditionalFatal, EndsTheRun) {
  auto r = preprocess(GetParam().source);
  EXPECT_EQ(r.abort_status, 1);
  // Wrapping the one message in a list also fails the test when extra messages come before or
  // after it.
  EXPECT_EQ(r.messages, L({GetParam().message}));
}

const FatalCase kFatal[] = {
    {"Elif", "%elifdef x\n", "t.asm:1: fatal: `%elifdef': no matching `%if'"},
    {"Else", "%else\n", "t.asm:1: fatal: `%else': no matching `%if'"},
    {"Endif", "%endif\n", "t.asm:1: fatal: `%endif': no matching `%if'"},
    {"Unclosed", "%if 1\na\n", "t.asm:2: fatal: expected `%endif' before end of file"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConditionalFatal, testing::ValuesIn(kFatal),
                         [](const testing::TestParamInfo<FatalCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
