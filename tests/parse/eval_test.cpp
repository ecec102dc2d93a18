/*
 * Feeds expressions as text to the evaluator and compares what comes back: the vector of terms,
 * flags, register hint, messages and the token where reading stopped. A fixture defines the same
 * labels for each test, and the tables that compare messages clear them before each row. In the
 * expected vectors a term is a type and a factor: 126 carries the plain number, 125 an unknown
 * value, 127 a WRT frame, and 128 plus a segment number stands for that segment. Two tests run one
 * text along a short and a full route and demand equal outcomes, while the last test builds
 * vectors by hand and needs no evaluator.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "isa/insns.h"
#include "tests/parse/front_end.h"

namespace {

using namespace fenk_test;

// Labels used by the cases: L at 0x10 and M at 0x30 of segment 2, N at 0 of
// segment 4, X an EQU with an absolute paragraph, E an external.
struct EvalTest : ::testing::Test {
  FrontEnd fe;
  void SetUp() override {
    fe.define("L", 2, 0x10);
    fe.define("M", 2, 0x30);
    fe.define("N", 4, 0);
    fe.define("X", kSegAbsolute | 0x1234, 0x10, false);
    fe.labels.declare_global("E", nullptr, fe.reporter());
    fe.define("E", 6, 0, false, true);
    // Drops anything the definitions reported, so that a test sees only messages of its own.
    fe.messages.clear();
  }
};

struct ValueCase {
  const char* text;
  int critical;
  Terms terms;
};

// The single operators / % and >> work on unsigned 32-bit values: -7/2 is 4294967289 / 2 =
// 2147483644. The doubled // and %% are signed, giving -3 and -1. A character constant puts its
// first character in the low byte, so 'ab' is 0x6261.
TEST_F(EvalTest, ArithmeticAndVectors) {
  // Comparisons and the doubled logical operators belong to the expression only at this level.
  // Without it, "1<2" ends at the '<', as StopsAtTheFirstForeignToken shows.
  const int logic = kCritLogic;
  // Terms that cancel disappear, so L-L is empty, while a computed zero stays as {126, 0}. N-L
  // gives 0 - 0x10 = -0x10 with segment 4 once and segment 2 minus once. Adding a number to an
  // unknown value leaves no number term: "fwd+3" is {125, 1}, but a register beside it is kept.
  const ValueCase cases[] = {
      {"3+4*2", 0, {{126, 11}}},
      {"(3+4)*2", 0, {{126, 14}}},
      {"-1", 0, {{126, -1}}},
      {"~0", 0, {{126, -1}}},
      {"+5", 0, {{126, 5}}},
      {"10/3", 0, {{126, 3}}},
      {"-7/2", 0, {{126, 2147483644}}},
      {"-7%2", 0, {{126, 1}}},
      {"-7//2", 0, {{126, -3}}},
      {"-7%%2", 0, {{126, -1}}},
      {"0x80000000//-1", 0, {{126, INT32_MIN}}},
      {"0x80000000%%-1", 0, {{126, 0}}},
      {"1<<33", 0, {{126, 0}}},
      {"1<<256", 0, {{126, 1}}},
      {"-8>>1", 0, {{126, 0x7FFFFFFC}}},
      {"6|3", 0, {{126, 7}}},
      {"6^3", 0, {{126, 5}}},
      {"6&3", 0, {{126, 2}}},
      {"1|2^3&4<<1+1*2", 0, {{126, 1 | (2 ^ (3 & (4 << 3)))}}},
      {"'ab'", 0, {{126, 0x6261}}},
      {"L+4", 0, {{126, 0x14}, {130, 1}}},
      {"4+L", 0, {{126, 0x14}, {130, 1}}},
      {"L*2", 0, {{126, 0x20}, {130, 2}}},
      {"2*L", 0, {{126, 0x20}, {130, 2}}},
      {"L-L", 0, {}},
      {"M-L", 0, {{126, 0x20}}},
      {"N-L", 0, {{126, -0x10}, {130, -1}, {132, 1}}},
      {"X", 0, {{126, 0x10}}},
      {"seg L", 0, {{131, 1}}},
      {"seg X", 0, {{126, 0x1234}}},
      {"seg X+1", 0, {{126, 0x1235}}},
      {"L wrt seg L", 0, {{126, 0x10}, {127, 3}, {130, 1}}},
      {"L wrt 5", 0, {{126, 0x10}, {127, kSegAbsolute | 5}, {130, 1}}},
      {"L wrt N", 0, {{126, 0x10}, {127, 4}, {130, 1}}},
      {"ebx+esi*4+8", 0, {{R_EBX, 1}, {R_ESI, 4}, {126, 8}}},
      {"bx+si-si", 0, {{R_BX, 1}}},
      {"fwd*2+3", 0, {{125, 2}}},
      {"fwd+3", 0, {{125, 1}}},
      {"3+fwd", 0, {{125, 1}}},
      {"bx+fwd", 0, {{R_BX, 1}, {125, 1}}},
      {"fwd/2", 0, {{125, 1}}},
      {"seg fwd", 0, {{125, 1}}},
      {"~fwd", 0, {{125, 1}}},
      {"L wrt fwd", 0, {{125, 1}}},
      {"1<2", logic, {{126, 1}}},
      {"2<=2", logic, {{126, 1}}},
      {"3>=4", logic, {{126, 0}}},
      {"-1>0", logic, {{126, 0}}},
      {"3=3", logic, {{126, 1}}},
      {"3==4", logic, {{126, 0}}},
      {"3<>4", logic, {{126, 1}}},
      {"3!=3", logic, {{126, 0}}},
      {"L=L", logic, {{126, 1}}},
      {"L=5", logic, {{126, 0}}},
      {"L<M", logic, {{126, 1}}},
      {"fwd=1", logic, {{125, 1}}},
      {"1&&0", logic, {{126, 0}}},
      {"1||0", logic, {{126, 1}}},
      {"1^^1", logic, {{126, 0}}},
      {"2^^0", logic, {{126, 1}}},
      {"fwd||1", logic, {{125, 1}}},
      {"(1<2)+1", logic, {{126, 2}}},
  };
  for (const ValueCase& c : cases) {
    fe.messages.clear();
    const ExprTerm* e = fe.evaluate(c.text, c.critical);
    ASSERT_NE(e, nullptr) << c.text << ": " << fe.texts();
    EXPECT_EQ(FrontEnd::terms(e), c.terms) << c.text;
    EXPECT_EQ(fe.texts(), "") << c.text;
    // Reaching the end token shows that the whole text was used and not just a valid beginning of
    // it.
    EXPECT_EQ(fe.last.kind, kTokEnd) << c.text;
  }
}

struct ErrorCase {
  const char* text;
  int critical;
  const char* message;
  bool fails;  // evaluation returns none
};

// Errors come in two kinds. Most rows return no result, but a non-scalar operand of the bitwise,
// shift, logical or ordering operators is reported and evaluation still yields a vector.
TEST_F(EvalTest, ErrorsAndWhetherEvaluationGoesOn) {
  const int logic = kCritLogic;
  // The critical level changes the outcome for the same text: "fwd" is accepted at 0, is "not
  // defined before use" at 1 and "undefined" at 2. Likewise "L wrt N" has a value at 0 and is
  // refused at 1 and 2.
  const ErrorCase cases[] = {
      {"7%0", 0, "division by zero", true},
      {"7//0", 0, "division by zero", true},
      {"L*L", 0, "unable to multiply two non-scalar objects", true},
      {"L*fwd", 0, "unable to multiply two non-scalar objects", true},
      {"L/2", 0, "division operator may only be applied to scalar values", true},
      {"~L", 0, "`~' operator may only be applied to scalar values", true},
      {"(1+2", 0, "expecting `)'", true},
      {"1.5", 0, "expression syntax error", true},
      {"1e5", 0, "expression syntax error", true},
      {"", 0, "expression syntax error", true},
      {"1+", 0, "expression syntax error", true},
      {"seg 5", 0, "cannot apply SEG to a non-relocatable value", true},
      {"seg bx", 0, "cannot apply SEG to a non-relocatable value", true},
      {"seg seg L", 0, "SEG applied to something which is already a segment base", true},
      {"seg fwd", 1, "symbol `fwd' not defined before use", true},
      {"fwd", 1, "symbol `fwd' not defined before use", true},
      {"fwd", 2, "symbol `fwd' undefined", true},
      {"L wrt N", 1, "invalid right-hand operand to WRT", true},
      {"L wrt N", 2, "invalid right-hand operand to WRT", true},
      {"L wrt bx", 0, "invalid right-hand operand to WRT", true},
      {"L|1", 0, "`|' operator may only be applied to scalar values", false},
      {"L^1", 0, "`^' operator may only be applied to scalar values", false},
      {"L&1", 0, "`&' operator may only be applied to scalar values", false},
      {"L<<1", 0, "shift operator may only be applied to scalar values", false},
      {"L||1", logic, "`|' operator may only be applied to scalar values", false},
      {"L^^1", logic, "`^' operator may only be applied to scalar values", false},
      {"L&&1", logic, "`&' operator may only be applied to scalar values", false},
      {"L<5", logic, "`<': operands differ by a non-scalar", false},
      {"L>=N", logic, "`>=': operands differ by a non-scalar", false},
  };
  for (const ErrorCase& c : cases) {
    fe.messages.clear();
    const ExprTerm* e = fe.evaluate(c.text, c.critical);
    EXPECT_EQ(e == nullptr, c.fails) << c.text;
    EXPECT_EQ(fe.texts(), c.message) << c.text;
    // Stops here when nothing was reported, since the next line reads the first message.
    ASSERT_FALSE(fe.messages.empty()) << c.text;
    EXPECT_EQ(fe.messages[0].severity, sev::Error) << c.text;
  }
  // After a reported scalar error the evaluation continues with the values.
  EXPECT_EQ(FrontEnd::terms(fe.evaluate("L<5", logic)), (Terms{{126, 0}}));
  // The left operand comes back unshifted: offset 0x10 and segment 2 once, not 0x20 and twice.
  EXPECT_EQ(FrontEnd::terms(fe.evaluate("L<<1")), (Terms{{126, 0x10}, {130, 1}}));
}

TEST_F(EvalTest, ForwardAndExternalFlags) {
  int flags = 0;
  EXPECT_EQ(FrontEnd::terms(fe.evaluate("fwd", 0, &flags)), (Terms{{125, 1}}));
  EXPECT_EQ(flags, kRefForward);
  // Set to 0 by hand before each call, so no bit of an earlier expression can be mistaken for a
  // new one.
  flags = 0;
  EXPECT_EQ(FrontEnd::terms(fe.evaluate("E+2", 0, &flags)), (Terms{{126, 2}, {134, 1}}));
  EXPECT_EQ(flags, kRefExternal);
  flags = 0;
  // Ordinary labels raise neither flag, even where two of the three cancel.
  fe.evaluate("L+M-L", 0, &flags);
  EXPECT_EQ(flags, 0);
}

// The register written first gives the hint, whatever follows it. Any multiplication marks it
// NotBase, even esi*1, while a minus sign does not count as scaling, so "-esi+ebx" still gives
// MakeBase.
TEST_F(EvalTest, HintsNameTheFirstRegisterAndWhetherItWasScaled) {
  struct HintCase {
    const char* text;
    int16_t base;
    HintKind type;
  } cases[] = {
      {"ebx+esi*4+8", R_EBX, HintKind::MakeBase},
      {"esi*4+ebx", R_ESI, HintKind::NotBase},
      {"4*esi+ebx", R_ESI, HintKind::NotBase},
      {"esi*1+ebx", R_ESI, HintKind::NotBase},
      {"-esi+ebx", R_ESI, HintKind::MakeBase},
      {"8", 0, HintKind::None},
  };
  for (const HintCase& c : cases) {
    EvalHints hints;
    // The preset differs from None, so the row "8" passes only if the evaluator really writes the
    // field.
    hints.type = HintKind::NotBase;  // reset by the evaluation
    ASSERT_NE(fe.evaluate(c.text, 0, nullptr, &hints), nullptr) << c.text;
    EXPECT_EQ(hints.type, c.type) << c.text;
    // Without a hint the base has no meaning and is left unchecked.
    if (c.type != HintKind::None) {
      EXPECT_EQ(hints.base, c.base) << c.text;
    }
  }
}

// "$" is the current offset in its segment and "$$" is offset 0 of the same segment. Their
// difference loses the segment term and leaves the plain number 0x100.
TEST_F(EvalTest, DollarsFollowTheLocationAndAbsoluteBlocks) {
  fe.ctx.state.location.segment = 2;
  fe.ctx.state.location.offset = 0x100;
  EXPECT_EQ(FrontEnd::terms(fe.evaluate("$")), (Terms{{126, 0x100}, {130, 1}}));
  EXPECT_EQ(FrontEnd::terms(fe.evaluate("$$")), (Terms{{126, 0}, {130, 1}}));
  EXPECT_EQ(FrontEnd::terms(fe.evaluate("$-$$")), (Terms{{126, 0x100}}));
  // From here the absolute block supplies segment and offset. The ordinary location keeps its
  // 0x100 in segment 2 and must not show up in the results.
  fe.ctx.state.in_absolute = true;
  fe.ctx.state.absolute_segment = 6;
  fe.ctx.state.absolute_offset = 0x20;
  EXPECT_EQ(FrontEnd::terms(fe.evaluate("$$")), (Terms{{126, 0}, {134, 1}}));
  EXPECT_EQ(FrontEnd::terms(fe.evaluate("$")), (Terms{{126, 0x20}, {134, 1}}));
  // With no segment there is no segment term either, so "$" becomes the pure number 0x20.
  fe.ctx.state.absolute_segment = kNoSegment;
  EXPECT_EQ(FrontEnd::terms(fe.evaluate("$")), (Terms{{126, 0x20}}));
}

TEST_F(EvalTest, PreprocessOnlyRunRejectsSymbolsAndDollars) {
  // This is what puts the evaluator in the preprocess-only state that the messages speak of.
  fe.ctx.state.location.known = 0;
  const char* cases[][2] = {
      {"L+1", "symbol references not supported in preprocess-only mode"},
      {"$", "`$' not supported in preprocess-only mode"},
      {"$$", "`$$' not supported in preprocess-only mode"},
  };
  for (auto& c : cases) {
    fe.messages.clear();
    const ExprTerm* e = fe.evaluate(c[0]);
    // The error does not end the evaluation: an unknown value comes back instead of none. The
    // check must stop the test on null, because the next line reads the vector.
    ASSERT_NE(e, nullptr) << c[0];
    EXPECT_TRUE(expr_is_unknown(e)) << c[0];
    EXPECT_EQ(fe.texts(), c[1]);
  }
}

TEST_F(EvalTest, SegmentBaseTheFormatCannotTell) {
  // Makes the segment base of L unavailable. At critical level 0 that gives an unknown value and
  // no message; at level 1 it is an error without a result.
  fe.segment_base_override = kNoSegment;
  EXPECT_EQ(FrontEnd::terms(fe.evaluate("seg L")), (Terms{{125, 1}}));
  EXPECT_EQ(fe.texts(), "");
  EXPECT_EQ(fe.evaluate("seg L", 1), nullptr);
  EXPECT_EQ(fe.texts(), "unable to determine segment base");
}

// The evaluator leaves the token it could not use in fe.last for its caller. "L wrt N+2" stops at
// the '+', because the right side of WRT does not take in a sum.
TEST_F(EvalTest, StopsAtTheFirstForeignToken) {
  struct StopCase {
    const char* text;
    int kind;
  } cases[] = {
      {"1<2", '<'}, {"L wrt N+2", '+'}, {"1,2", ','}, {"bx]", ']'}, {"es:bx", ':'}, {"1 2", kTokNumber}, {"1)", ')'},
  };
  for (const StopCase& c : cases) {
    ASSERT_NE(fe.evaluate(c.text), nullptr) << c.text;
    EXPECT_EQ(fe.last.kind, c.kind) << c.text;
  }
  // A token already read is used as the first token of the expression.
  fe.scanner.reset();
  fe.scanner.set_line("+ 2");
  ScanToken tok;
  // The scanner holds only "+ 2", so the 40 can come from nowhere but this token. The sum of 42
  // shows that it was taken as the first operand.
  tok.kind = kTokNumber;
  tok.value = 40;
  const ExprTerm* e = fe.eval.eval(&Scanner::scan, &fe.scanner, tok, nullptr, 0, fe.reporter(), nullptr);
  EXPECT_EQ(FrontEnd::terms(e), (Terms{{126, 42}}));
}

// Sums of registers and numbers are taken on a short path straight from the
// scanner's tokens; any other scanner gets the full descent. Both must agree
// on the value, the flags, the hints, the messages and where they stop.
TEST_F(EvalTest, ShortPathAgreesWithTheFullDescent) {
  // Holds what a caller can observe from one evaluation. The defaulted comparison covers each
  // member, so a new field takes part in the test without further code.
  struct Outcome {
    bool ok;
    Terms terms;
    int flags;
    int16_t base;
    HintKind type;
    int stop;
    std::string texts;
    bool operator==(const Outcome&) const = default;
  };
  // Forwarding to the scanner hides it from the short path.
  const ScanFn other_scanner = [](void* s, ScanToken& t) { return Scanner::scan(s, t); };
  // Scanner, last token and messages are reset here, so the second run of a text starts from the
  // same state as the first.
  auto run = [&](const char* text, int critical, ScanFn fn) {
    fe.messages.clear();
    fe.scanner.reset();
    fe.scanner.set_line(text);
    fe.last = ScanToken{};
    int flags = 0;
    EvalHints hints;
    const ExprTerm* e = fe.eval.eval(fn, &fe.scanner, fe.last, &flags, critical, fe.reporter(), &hints);
    // The base is replaced by 0 when there is no hint, so that a leftover value cannot make two
    // equal outcomes differ.
    return Outcome{e != nullptr, FrontEnd::terms(e), flags,       hints.type == HintKind::None ? int16_t{0} : hints.base,
                   hints.type,   fe.last.kind,       fe.texts()};
  };
  // The rows carry no expected values, because the full descent is the measure. They mix sums the
  // short path can finish with texts that contain other operators, labels, parentheses or a
  // foreign token.
  const char* cases[] = {
      "ebx+esi*4+8", "esi*4+ebx", "4*esi+ebx", "esi*1+ebx", "2*3*eax+1", "eax*0*ebx", "eax-eax",
      "eax+0", "0", "bx+si-si", "ebx-8", "8-ebx", "eax*ebx", "eax+ebx*ecx", "ebx+L", "ebx+esi*4+L-4",
      "1+2+3+4+5+6+7+8+9+10", "eax+ebx+ecx+edx+esi+edi+ebp+esp", "1|2", "eax+1<<2", "3-4*5",
      "3*4/2", "eax]", "eax:", "1 2", "eax wrt 5", "eax+(1)", "eax+-1", "'ab'+1", "1=1", "fwd+eax",
      "eax+fwd", "eax+E",
      // Terms that cancel, terms of factor 0 (kept unless cancelled), and
      // registers added out of their order.
      "eax*0+4", "ebx+ecx*0", "ebx-ebx+ecx", "5-5+3", "esi+ebx-esi", "ebx+ecx+ebx*2-ecx",
      "eax*2*0+eax", "0*eax+eax", "ebx+eax", "edi+esi+edx+ecx+ebx+eax", "ebx*1+ebx", "2*ebx-ebx*2",
      "ecx+4294967295+1",
      // Unary signs before the primaries.
      "-5", "+5", "-eax", "+eax", "-eax*2", "-2*eax", "2*-3", "eax*-2", "ebx- -eax", "ebx+-esi*4",
      "-0", "-0+eax", "--5", "-+5", "-L", "-(1)", "-~1", "- 2147483648", "-eax+eax", "-5]", "-",
  };
  for (const char* text : cases) {
    // Both levels are needed: in "1=1" the '=' ends the expression at 0 and is an operator at
    // kCritLogic.
    for (int critical : {0, kCritLogic}) {
      const Outcome quick = run(text, critical, &Scanner::scan);
      const Outcome full = run(text, critical, other_scanner);
      EXPECT_EQ(quick, full) << text << " critical " << critical;
    }
  }
}

// An expression that starts with a name, "$" or "$$" reads that primary on a
// short path of its own; a unary plus before it takes the full descent. Both
// must give the same value, flags, messages and stopping token.
TEST_F(EvalTest, NameFirstAgreesWithTheFullDescent) {
  // Collects the outcome in a tuple. A failure has to match too, since the tuple records whether a
  // result came back and which message was given. Hints are not requested here.
  auto run = [&](const std::string& text, int critical) {
    fe.messages.clear();
    fe.scanner.reset();
    fe.scanner.set_line(text.c_str());
    fe.last = ScanToken{};
    int flags = 0;
    const ExprTerm* e =
        fe.eval.eval(&Scanner::scan, &fe.scanner, fe.last, &flags, critical, fe.reporter(), nullptr);
    return std::make_tuple(e != nullptr, FrontEnd::terms(e), flags, fe.last.kind, fe.texts());
  };
  const char* cases[] = {"L", "L+1", "L-M", "L*2", "L wrt M", "L wrt 5", "X", "X+1", "E",
                         "E+2", "fwd", "fwd+1", "$", "$-L", "$$", "$$+4", "L]", "L,1", "L:M",
                         "L<<1", "L=M", "L||1", "seg L"};
  for (const char* text : cases) {
    // Forward references and WRT are judged differently from level to level, so agreement at one
    // level says nothing about the others.
    for (int critical : {kCritOrdinary, kCritFirstPass, kCritLaterPass, kCritLogic}) {
      // Unary plus does not change a value, so prefixing it switches the route while the expected
      // outcome stays the same.
      EXPECT_EQ(run(text, critical), run(std::string("+") + text, critical))
          << text << " critical " << critical;
    }
  }
}

TEST_F(EvalTest, DeepNestingIsAnErrorNotACrash) {
  // Without a limit on depth, a recursive descent through 200000 parentheses could exhaust the
  // stack. The evaluator must give up with a message instead.
  const std::string parens = std::string(200000, '(') + "1" + std::string(200000, ')');
  EXPECT_EQ(fe.evaluate(parens.c_str()), nullptr);
  EXPECT_EQ(fe.texts(), "expression nested too deeply");
  fe.messages.clear();
  std::string minus;
  // Signs nest without any parentheses, so they need the limit as well. This builds 400000 unary
  // operators in front of the 1.
  for (int i = 0; i < 200000; ++i) minus += "-~";
  minus += "1";
  EXPECT_EQ(fe.evaluate(minus.c_str()), nullptr);
  EXPECT_EQ(fe.texts(), "expression nested too deeply");
  // Ordinary depths are fine.
  const std::string some = std::string(250, '(') + "7" + std::string(250, ')');
  EXPECT_EQ(FrontEnd::terms(fe.evaluate(some.c_str())), (Terms{{126, 7}}));
  // The same 250 levels must also work when the logical operators are enabled.
  EXPECT_EQ(FrontEnd::terms(fe.evaluate(some.c_str(), kCritLogic)), (Terms{{126, 7}}));
  // Together with the 250 above, this places the limit between 250 and 300 parentheses at this
  // level.
  const std::string too_deep = std::string(300, '(') + "7" + std::string(300, ')');
  EXPECT_EQ(fe.evaluate(too_deep.c_str(), kCritLogic), nullptr);
}

TEST(ExprPredicates, OverHandBuiltVectors) {
  // The type of a term for absolute segment 5. Such a vector counts as a number but not as a pure
  // number.
  const int32_t abs = kTermSegBase + kSegAbsolute + 5;
  // A factor of 0 makes a term count as absent: {3, 0} before {126, 7} still reads as offset 7,
  // while {3, 1} there makes the offset part 0. A register next to an unknown term gives
  // has_unknown without unknown. Segment 2 taken twice is not relocatable, although its segment
  // part is still 2.
  struct PredCase {
    std::vector<ExprTerm> v;
    bool pure, number, reloc, has_unknown, unknown;
    int32_t offset, segment, wrt;
  } cases[] = {
      {{}, true, true, true, false, false, 0, kNoSegment, kNoSegment},
      {{{126, 7}}, true, true, true, false, false, 7, kNoSegment, kNoSegment},
      {{{3, 0}, {126, 7}}, true, true, true, false, false, 7, kNoSegment, kNoSegment},
      {{{126, 7}, {abs, 1}}, false, true, true, false, false, 7, kSegAbsolute + 5, kNoSegment},
      {{{126, 7}, {130, 1}}, false, false, true, false, false, 7, 2, kNoSegment},
      {{{126, 7}, {130, 2}}, false, false, false, false, false, 7, 2, kNoSegment},
      {{{126, 7}, {127, 3}, {130, 1}}, false, false, true, false, false, 7, 2, 3},
      {{{130, 1}, {132, 1}}, false, false, false, false, false, 0, 2, kNoSegment},
      {{{3, 1}, {126, 7}}, false, false, false, false, false, 0, kNoSegment, kNoSegment},
      {{{3, 2}, {125, 1}}, false, false, false, true, false, 0, kNoSegment, kNoSegment},
      {{{125, 1}}, false, false, false, true, true, 0, kNoSegment, kNoSegment},
      {{{3, 0}, {125, 1}}, false, false, false, true, true, 0, kNoSegment, kNoSegment},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<ExprTerm> v = cases[i].v;
    // The predicates get only a pointer and no length, so the vector must be closed by an end
    // term. It is added to a copy, which keeps the table rows short.
    v.push_back({kTermEnd, 0});
    const ExprTerm* e = v.data();
    EXPECT_EQ(expr_is_pure_number(e), cases[i].pure) << i;
    EXPECT_EQ(expr_is_number(e), cases[i].number) << i;
    EXPECT_EQ(expr_is_relocatable(e), cases[i].reloc) << i;
    EXPECT_EQ(expr_has_unknown(e), cases[i].has_unknown) << i;
    EXPECT_EQ(expr_is_unknown(e), cases[i].unknown) << i;
    EXPECT_EQ(expr_offset_part(e), cases[i].offset) << i;
    EXPECT_EQ(expr_segment_part(e), cases[i].segment) << i;
    EXPECT_EQ(expr_wrt_part(e), cases[i].wrt) << i;
  }
}

}  // namespace
