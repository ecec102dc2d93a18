// Multi-line macros and repeat blocks.
#include "tests/preproc/pp_fixture.h"

using pptest::Case;
using pptest::L;
using pptest::preprocess;

namespace {

// Takes its rows from kCases below, which cover both `%macro` and `%rep`, since the two share
// directives such as `%rotate` and errors about an open definition.
class MultiLine : public testing::TestWithParam<Case> {};

TEST_P(MultiLine, ExpandsAsExpected) {
  pptest::expect_case(GetParam());
}

// In Defaults, x and y stand for parameters 2 and 3, so `m a,b` takes only y, and `%0` counts
// defaults too. `%rotate 1` makes the next argument `%1`, which is how RepRotate walks its list.
// ExitRep drops the rest of the current repetition, so there is no "after 2". In
// ExitRepEndsInnermostOnly the inner block stops after one round in each of 3 outer rounds, so
// both a and b reach 3. `%%l` gets one number per call, the same throughout that call. A prefix
// such as (j:1) gives the macro and the line within its body.
const Case kCases[] = {
    {"Defaults", "%macro m 1-3 x, y\n%0 %1 %2 %3\n%endmacro\nm a\nm a,b\n",
     L({"3 a x y", "3 a b y"}), {}},
    {"GreedyOne", "%macro m 1+\n[%1] %0\n%endmacro\nm a, b, c\n", L({"[a, b, c] 1"}), {}},
    {"GreedyTwo", "%macro m 2+\n[%1][%2] %0\n%endmacro\nm a, b, c\n", L({"[a][b, c] 2"}), {}},
    {"RepRotate",
     "%macro ext 1-*\n%rep %0\nx %1\n%rotate 1\n%endrep\n%endmacro\next a, b, c\n",
     L({"x a", "x b", "x c"}), {}},
    {"RotateBack", "%macro m 3\n%rotate -1\n%1 %2 %3\n%endmacro\nm a,b,c\n", L({"c a b"}), {}},
    {"BracedArgument", "%macro m 2\n<%1> <%2>\n%endmacro\nm {a, b}, c\n", L({"<a, b> <c>"}), {}},
    {"BracedArgumentError", "%macro m 1\n<%1>\n%endmacro\nm { a } b\n", L({"< a >"}),
     L({"t.asm:4: error: braces do not enclose all of macro parameter"})},
    {"LabelWithColon", "%macro m 0\nbody\n%endmacro\nfoo: m\n", L({"foo: ", "body"}), {}},
    {"LabelWithoutColon", "%macro m 0\nbody\n%endmacro\nfoo m\n", L({"foo :", "body"}), {}},
    {"LabelIntoBody", "%macro m 0\n%00: nop\n%endmacro\nfoo m\nm\n", L({"foo: nop", ": nop"}), {}},
    {"LocalLabels", "%macro m 0\n%%l: jmp %%l\n%endmacro\nm\nm\n",
     L({"..@0.l: jmp ..@0.l", "..@1.l: jmp ..@1.l"}), {}},
    {"ConditionCodes", "%macro j 1\nj%+1 x\nj%-1 x\n%endmacro\nj nz\nj C\n",
     L({"jnz x", "jz x", "jc x", "jnc x"}), {}},
    {"ConditionCodeErrors", "%macro j 1\nj%-1 x\n%endmacro\nj cxz\nj foo\n", L({"j x", "j x"}),
     L({"t.asm:4: error: (j:1) condition code `cxz' is not invertible",
        "t.asm:5: error: (j:1) macro parameter 1 is not a condition code"})},
    {"RepCounts",
     "%rep 0\na\n%endrep\n%rep -1\nb\n%endrep\n%rep 2\nc\n%endrep\n", L({"c", "c"}), {}},
    {"ExitRep",
     "%assign i 0\n%rep 3\n%assign i i+1\nl i\n%if i = 2\n%exitrep\n%endif\nafter i\n%endrep\n",
     L({"l 1", "after 1", "l 2"}), {}},
    {"NestedRep", "%rep 2\na\n%rep 2\nb\n%endrep\n%endrep\n",
     L({"a", "b", "b", "a", "b", "b"}), {}},
    {"ExitRepEndsInnermostOnly",
     "%assign a 0\n%assign b 0\n%rep 3\n%assign a a+1\n%rep 2\n%assign b b+1\n%exitrep\n"
     "%endrep\n%endrep\nx a b\n",
     L({"x 3 3"}), {}},
    {"ExitRepOfOuterAfterInner",
     "%rep 3\na\n%rep 2\nb\n%endrep\n%exitrep\nc\n%endrep\nd\n", L({"a", "b", "b", "d"}), {}},
    // The inner count is taken afresh at each repetition of the outer block.
    {"InnerCountPerRepetition",
     "%assign i 0\n%rep 3\n%assign i i+1\n%rep i\nx i\n%endrep\n%endrep\n",
     L({"x 1", "x 2", "x 2", "x 3", "x 3", "x 3"}), {}},
    {"ThreeDeep", "%rep 2\na\n%rep 2\n%rep 2\nb\n%endrep\nc\n%endrep\n%endrep\n",
     L({"a", "b", "b", "c", "b", "b", "c", "a", "b", "b", "c", "b", "b", "c"}), {}},
    {"InnerRepWithoutEnd", "%rep 2\na\n%rep 2\nb\n%endrep\nx\n",
     {}, L({"t.asm:6: error: end of file while still defining macro `%rep'"})},
    {"EmptyRepBody", "%rep 3\n%endrep\nx\n", L({"x"}), {}},
    {"NoSelfCall", "%macro m 0\nm\n%endmacro\nm\n", L({"m"}), {}},
    {"MissingArgumentsAreEmpty", "%macro m 0-1\n[%1] %0\n%endmacro\nm\n", L({"[] 0"}), {}},
    {"OverloadByCount", "%macro m 1\none %1\n%endmacro\n%macro m 2\ntwo %1 %2\n%endmacro\nm a\nm a, b\n",
     L({"one a", "two a b"}), {}},
    {"WrongCount", "%macro m 2\n%endmacro\nm a\n", L({"m a"}),
     L({"t.asm:3: warning: macro `m' exists, but not taking 1 parameters"})},
    {"CaseRules", "%macro m 0\ns\n%endmacro\n%imacro n 0\ni\n%endmacro\nM\nN\nn\n",
     L({"M", "i", "i"}), {}},
    {"Pasting", "%macro m 1\nfoo%1 %1_size $%1\n%endmacro\nm bar\nm 12\n",
     L({"foobar bar_size $bar", "foo12 12_size $12"}), {}},
    {"RedefineWarning", "%macro m 1-2\n%endmacro\n%macro m 2\n%endmacro\n%macro m 3\n%endmacro\n",
     {}, L({"t.asm:3: warning: redefining multi-line macro `m'"})},
    {"LineInMacroIsCallLine", "%macro m 0\n__LINE__\n\n__LINE__\n%endmacro\n\nm\n",
     L({"", "7", "", "7"}), {}},
    {"DefinitionErrors",
     "%macro\n%macro 1 2\n%macro a\n%endmacro\n%macro b 1-x\n%endmacro\n%macro c 2-1\n%endmacro\n"
     "%endm\n",
     {},
     L({"t.asm:1: error: `%macro' expects a macro name",
        "t.asm:2: error: `%macro' expects a macro name",
        "t.asm:3: error: `%macro' expects a parameter count",
        "t.asm:5: error: `%macro' expects a parameter count after `-'",
        "t.asm:7: error: minimum parameter count exceeds maximum",
        "t.asm:9: error: `%endm': not defining a macro"})},
    {"RotateErrors", "%rotate\n%rotate 1\n%macro m 0\n%rotate 1\n%endmacro\nm\n", {},
     L({"t.asm:1: error: `%rotate' missing rotate count",
        "t.asm:2: error: `%rotate' invoked outside a macro call",
        "t.asm:6: error: (m:1) `%rotate' invoked within macro without parameters"})},
    {"RepErrors", "%rep\nx\n%endrep\n%endrep\n%exitrep\n", {},
     L({"t.asm:1: error: `%rep' expects a repeat count",
        "t.asm:4: error: `%endrep': no matching `%rep'",
        "t.asm:5: error: `%exitrep' not within `%rep' block"})},
    {"ReferenceOutsideMacro", "a %1 b %%x\n", L({"a b "}),
     L({"t.asm:1: error: `%1': not in a macro call", "t.asm:1: error: `%%x': not in a macro call"})},
    {"ConditionalsInBodyRunAtCall",
     "%macro m 1\n%ifidn %1, x\nis x\n%else\nnot x\n%endif\n%endmacro\nm x\nm y\n",
     L({"is x", "not x"}), {}},
    {"RepInMacro", "%macro m 1\n%rep %1\nr\n%endrep\n%endmacro\nm 2\nm 1\n", L({"r", "r", "r"}), {}},
    {"ElifSeesParameters", "%macro m 1\n%if 0\n%elifidn %1, x\nyes\n%else\nno\n%endif\n%endmacro\nm x\nm y\n",
     L({"yes", "no"}), {}},
    {"UnfinishedDefinition", "%macro m 0\nx\n", {},
     L({"t.asm:2: error: end of file while still defining macro `m'"})},
};

// A googletest name has to be unique and free of blanks and punctuation, so new rows need names
// such as RepRotate.
INSTANTIATE_TEST_SUITE_P(Cases, MultiLine, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(MultiLineFatal, RepLeftOpenInExpansion) {
  auto r = preprocess("%macro m 0\n%rep 2\n%endmacro\nm\n");
  EXPECT_EQ(r.abort_status, 1);
  EXPECT_EQ(r.messages,
            L({"t.asm:4: fatal: (m:1) `%rep' without `%endrep' within expansion of macro `m'"}));
}

// The second `%macro` arrives while the body of m is still being collected, and this ends the run
// at once. The single expected message also shows that the complaint about an unfinished
// definition at the end of the file does not follow, as it does in UnfinishedDefinition.
TEST(MultiLineFatal, MacroInsideDefinition) {
  auto r = preprocess("%macro m 0\n%macro n 0\n");
  EXPECT_EQ(r.abort_status, 1);
  EXPECT_EQ(r.messages, L({"t.asm:2: fatal: `%macro': already defining a macro"}));
}

}  // namespace

namespace {

// Expanding foo gives `fo %+ o`, which pastes back into foo and could be expanded again without
// end. The preprocessor has to give up with an error, put out the name itself and carry on, which
// is why next must still appear.
TEST(Hostile, PastingBackIntoTheMacroNameStops) {
  auto r = pptest::preprocess("%define foo fo %+ o\nfoo\nnext\n");
  EXPECT_EQ(r.lines, L({"foo", "next"}));
  EXPECT_EQ(r.messages, L({"t.asm:2: error: token pasting in macro expansion does not come to an end"}));
}

// The output would be right even if all 2000000000 rounds were run one by one, but the test would
// then take far too long. What it guards is that an empty body costs nothing per round.
TEST(Hostile, HugeRepeatOfEmptyBodyEndsAtOnce) {
  auto r = pptest::preprocess("%rep 2000000000\n%endrep\nx\n");
  EXPECT_EQ(r.lines, L({"x"}));
}

// The fixture calls the main source t.asm, so this line includes itself. Each level would open
// another, so a depth limit has to stop it, with one fatal message and not one for each open
// level.
TEST(Hostile, SelfIncludeIsStopped) {
  auto r = pptest::preprocess("%include \"t.asm\"\n");
  EXPECT_EQ(r.abort_status, 1);
  EXPECT_EQ(r.messages, L({"t.asm:1: fatal: include file `t.asm' nested too deeply"}));
}

}  // namespace
