// Single-line macros, contexts and pasting.
#include "tests/preproc/pp_fixture.h"

using pptest::Case;
using pptest::L;
using pptest::preprocess;

namespace {

// Each row of kCases becomes one test. Rows run with default Options and are compared in full, so
// an empty message list demands that nothing was reported.
class SingleLine : public testing::TestWithParam<Case> {};

TEST_P(SingleLine, ExpandsAsExpected) {
  pptest::expect_case(GetParam());
}

const Case kCases[] = {
    {"SelfReference", "%define a a\na\n", L({"a"}), {}},
    {"Params", "%define f(x) x+1\nf(2)\nf (2)\nf\n", L({"2+1", "2+1", "f"}), {}},
    {"BracedArgs", "%define f(x,y) [x|y]\nf({a,b},c)\n", L({"[a,b|c]"}), {}},
    {"BraceError", "%define f(x,y) [x|y]\nf({a} b, c)\n", L({"[a b|c]"}),
     L({"t.asm:2: error: braces do not enclose all of macro parameter"})},
    {"EmptyParens", "%define f(x) <x>\nf()\n", L({"<>"}), {}},
    {"BothForms", "%define PI 3\n%define PI(x) x\nPI\n", L({"3"}),
     L({"t.asm:2: warning: single-line macro `PI' defined both with and without parameters"})},
    {"Overloads", "%define X(a) 1\n%define X(a,b) 2\nX(1)\nX(1,2)\nX(1,2,3)\n",
     L({"1", "2", "X(1,2,3)"}),
     L({"t.asm:5: warning: macro `X' exists, but not taking 3 parameters"})},
    {"CaseInsensitive", "%idefine foo 1\nFOO Foo foo\n%define foo 2\nFOO foo\n",
     L({"1 1 1", "FOO 2"}), {}},
    {"XdefineVsDefine",
     "%define B 1\n%xdefine A B\n%define C B\n%define B 2\nA C\n", L({"1 2"}), {}},
    {"StrlenSubstr",
     "%strlen n 'abc'\n%substr c 'abc' 2\n%substr d 'abc' 4\n%substr e 'abc' 0\nn c d e\n",
     L({"3 'b' '' ''"}), {}},
    {"Contexts", "%push a\n%push b\n%$x %$$x\n%pop\n%$x\n%pop\n",
     L({"..@1.x ..@0.x", "..@0.x"}), {}},
    {"ContextTooShallow", "%push a\n%$$x\n%pop\n", L({"%$$x"}),
     L({"t.asm:2: error: `%$$x': context stack is only 1 level deep",
        "t.asm:2: error: `%$$x': context stack is only 1 level deep"})},
    {"ContextLocalMacroOutward",
     "%push o\n%define %$v 5\n%push i\n%$v\n%pop\n%pop\n", L({"5"}), {}},
    // The outward search finds the innermost definition of the same name
    // (dollars included) at or below the context the name addresses, also
    // one made from above with %$$, and none of a context popped meanwhile.
    {"ContextLocalMacroLayers",
     "%push a\n%define %$v 1\n%push b\n%push c\n%define %$$v 2\n%define %$V 3\n%$v %$$v %$$$v\n"
     "%pop\n%$v %$$v\n%pop\n%$v\n%push d\n%$v %$$v\n%pop\n%pop\n",
     L({"1 2 ..@0.v", "1 ..@0.v", "1", "1 ..@0.v"}), {}},
    {"ContextLocalMacroCase",
     "%push a\n%idefine %$w 4\n%push b\n%define %$W 5\n%$w %$W\n%undef %$W\n%$W\n%pop\n%pop\n",
     L({"4 5", "4"}), {}},
    {"Paste", "%define foobar 7\nfoo %+ bar\nx%+ y\n", L({"7", "x%+ y"}), {}},
    {"PasteAdjacentExpansions", "%define m(a) a\n%define ab yes\nm(a)m(b)\n", L({"yes"}), {}},
    {"EmptyMacro", "%define E\nE\nmov E ax\n", L({" ", "mov  ax"}), {}},
    {"Undef", "%define f(x) x\n%define f(x,y) y\n%undef f\nf(1)\n%undef g h\n", L({"f(1)"}),
     L({"t.asm:5: warning: trailing garbage after macro name ignored"})},
    {"Assign", "%assign i 3*4\n%assign i i+1\ni\n%iassign J 2\nj\n", L({"13", "2"}), {}},
    {"AssignErrors", "%assign\n%assign x 1 2\nx\n%assign y foo\n",
     L({"1"}),
     L({"t.asm:1: error: `%assign' expects a macro identifier",
        "t.asm:2: warning: trailing garbage after expression ignored",
        "t.asm:4: error: symbol references not supported in preprocess-only mode",
        "t.asm:4: error: non-constant value given to `%assign'"})},
    {"DefineErrors", "%define 1\n%idefine\n%define f(x\n%define f(x,)\n%define f(1)\n",
     {},
     L({"t.asm:1: error: `%define' expects a macro identifier",
        "t.asm:2: error: `%idefine' expects a macro identifier",
        "t.asm:3: error: `)' expected to terminate macro template",
        "t.asm:4: error: `)': parameter identifier expected",
        "t.asm:5: error: `1': parameter identifier expected"})},
    {"UnterminatedCall", "%define f(x) <x>\nf(1\n", L({"<1>"}),
     L({"t.asm:2: error: macro call expects terminating `)'"})},
    {"ContextErrors", "%pop\n%repl x\n%push\n%push 1\n%push a b\n%repl c\n%pop x\n",
     {},
     L({"t.asm:1: error: `%pop': context stack is already empty",
        "t.asm:2: error: `%repl': context stack is empty",
        "t.asm:3: error: `%push' expects a context identifier",
        "t.asm:4: error: `%push' expects a context identifier",
        "t.asm:5: warning: trailing garbage after `%push' ignored",
        "t.asm:7: warning: trailing garbage after `%pop' ignored"})},
    {"EmptyContextStack", "%$x\n", L({"%$x"}),
     L({"t.asm:1: error: `%$x': context stack is empty",
        "t.asm:1: error: `%$x': context stack is empty"})},
    {"FileAndLine", "__FILE__ __LINE__\n\n__LINE__\n", L({"\"t.asm\" 1", "", "3"}), {}},
    {"NestedParens", "%define f(x) [x]\nf((1,2))\n", L({"[(1,2)]"}), {}},
    {"NameRunPasting", "%push c\n%define %$p foo\n%define %{$p}bar 1\nfoobar\n%pop\n", L({"1"}), {}},
};

// The row's name becomes the last part of the test name, so it must be unique in the table and
// hold only letters, digits and underscores, as GoogleTest requires for parameter names.
INSTANTIATE_TEST_SUITE_P(Cases, SingleLine, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

// A macro whose body ends in an unterminated call of itself used to be
// expanded without end (collecting the arguments released its own guard).
TEST(SingleLineLimits, UnterminatedSelfCallIsExpandedOnce) {
  auto r = preprocess("%define X(a) a+X(3\nX(1)\n");
  // ASSERT rather than EXPECT: the test must stop here when the count is wrong, since the next
  // check indexes the first element.
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "1+X(3");
  // A single message shows that the inner call was tried once; another round of expansion would
  // meet the same open call again.
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], "t.asm:2: error: macro call expects terminating `)'");
}
