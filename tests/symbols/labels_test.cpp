/*
 * Checks how the label table stores and looks up names, joins local names to the label before
 * them, and hands symbols to the output and debug formats. Each test drives the table through a
 * FrontEnd: define stands for the first pass, redefine for later ones, and declare_global has to
 * come before the definition it affects. The results are then read back from the table, from the
 * recorded symbols and debug_symbols, and from the collected message texts. Those records build up
 * within a test, so they are cleared wherever a later check must see only new entries.
 */
#include "symbols/labels.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/parse/front_end.h"

namespace {

using namespace fenk_test;

// GoogleTest builds a fresh fixture for each test, so no previous label or message carries over. t
// refers to a member of fe and therefore has to stay declared after it.
struct Labels : ::testing::Test {
  FrontEnd fe;
  LabelTable& t = fe.labels;

  // Segment and offset of a name, or {-99, -99} when it is not defined.
  std::pair<int32_t, int32_t> lookup(const char* name) {
    int32_t s = -99, o = -99;
    if (!t.value(name, s, o)) return {-99, -99};
    return {s, o};
  }
};

TEST_F(Labels, LocalNamesJoinThePreviousLabel) {
  fe.define("main", 0, 1);
  fe.define(".x", 0, 2);
  fe.define("other", 0, 3);
  EXPECT_EQ(lookup(".x"), std::make_pair(-99, -99));  // means other.x now
  EXPECT_EQ(lookup("main.x"), std::make_pair(0, 2));
  // The previous label is now other, so this is a new symbol, other.x, and not a redefinition:
  // main.x keeps offset 2 and no message appears.
  fe.define(".x", 0, 4);
  EXPECT_EQ(lookup(".x"), std::make_pair(0, 4));
  EXPECT_EQ(lookup("other.x"), std::make_pair(0, 4));
  EXPECT_EQ(fe.texts(), "");
  // The output format gets the stored name, the debug format the short one.
  EXPECT_EQ(fe.symbols[1], (HandedSymbol{"main.x", 0, 2, kScopeLocal, ""}));
  // Index 1 is the second define call; main took index 0.
  EXPECT_EQ(fe.debug_symbols[1], (HandedSymbol{".x", 0, 2, kScopeLocal, ""}));
}

TEST_F(Labels, WhatDoesNotBecomeThePreviousLabel) {
  fe.define("main", 0, 0);
  fe.define("k", kSegAbsolute, 5, false);  // an EQU name
  // k was defined with the normal flag false, so main is still the previous label and this becomes
  // main.y.
  fe.define(".y", 0, 1);
  fe.define("..@12.z", 0, 2);  // macro-local
  fe.define("..start", 0, 3);
  fe.define(".w", 0, 4);
  fe.labels.declare_global("ext", nullptr, fe.reporter());
  // The last two arguments mark ext as not normal and external, so .v below still joins main.
  fe.define("ext", 8, 0, false, true);
  fe.define(".v", 0, 5);
  EXPECT_EQ(lookup("main.y"), std::make_pair(0, 1));
  EXPECT_EQ(lookup("main.w"), std::make_pair(0, 4));
  EXPECT_EQ(lookup("main.v"), std::make_pair(0, 5));
  EXPECT_EQ(lookup("..start"), std::make_pair(0, 3));
  EXPECT_EQ(fe.texts(), "");
}

TEST_F(Labels, ErrorsLeaveTheFirstDefinitionAndGoOn) {
  // With no label to join, the error is reported but the symbol is still stored and handed over
  // under its bare name.
  fe.define(".x", 0, 1);
  EXPECT_EQ(fe.texts(), "attempt to define a local label before any non-local labels");
  EXPECT_EQ(lookup(".x"), std::make_pair(0, 1));
  EXPECT_EQ(fe.symbols.back().name, ".x");
  fe.messages.clear();
  fe.define("a", 0, 1);
  fe.define("a", 2, 7);
  EXPECT_EQ(fe.texts(), "symbol `a' redefined");
  EXPECT_EQ(lookup("a"), std::make_pair(0, 1));
  fe.messages.clear();
  // The previous label is a, so both definitions mean a.q and the second one collides.
  fe.define(".q", 0, 1);
  fe.define(".q", 0, 2);
  EXPECT_EQ(fe.texts(), "symbol `.q' redefined");  // the name as written
  fe.messages.clear();
  fe.labels.declare_global(".q", nullptr, fe.reporter());
  EXPECT_EQ(fe.texts(), "attempt to declare local symbol `.q' as global");
}

TEST_F(Labels, GlobalDeclarations) {
  fe.ctx.settings.global_prefix = "_";
  fe.ctx.settings.global_postfix = "@";
  fe.labels.declare_global("g", "func", fe.reporter());
  // Being declared global first, g is handed over as _g@, and here the debug format gets the
  // decorated name too.
  fe.define("g", 2, 0x40);
  EXPECT_EQ(fe.symbols.back(), (HandedSymbol{"_g@", 2, 0x40, kScopeGlobal, "func"}));
  EXPECT_EQ(fe.debug_symbols.back(), (HandedSymbol{"_g@", 2, 0x40, kScopeGlobal, "func"}));

  fe.define("late", 2, 1);
  fe.labels.declare_global("late", nullptr, fe.reporter());
  EXPECT_EQ(fe.texts(), "symbol `late': GLOBAL directive must appear before symbol definition");
  fe.symbols.clear();
  // The refused GLOBAL left no trace: late is still local in scope and gets neither prefix nor
  // postfix.
  fe.redefine("late", 2, 1);
  EXPECT_EQ(fe.symbols.back(), (HandedSymbol{"late", 2, 1, kScopeLocal, ""}));

  // A second GLOBAL, or GLOBAL of a defined external, is accepted silently.
  fe.messages.clear();
  fe.labels.declare_global("g", nullptr, fe.reporter());
  fe.define("x", 10, 0, false, true);
  fe.labels.declare_global("x", nullptr, fe.reporter());
  EXPECT_EQ(fe.texts(), "");
}

TEST_F(Labels, ExternalsReachTheFormatOnlyWhenGlobal) {
  fe.labels.declare_global("ext", nullptr, fe.reporter());
  fe.define("ext", 4, 0, false, true);
  EXPECT_TRUE(t.is_external("ext"));
  EXPECT_EQ(fe.symbols.back(), (HandedSymbol{"ext", 4, 0, kScopeGlobal, ""}));
  fe.symbols.clear();
  fe.debug_symbols.clear();
  // Without a GLOBAL declaration the table records the external, but neither format hears of it.
  fe.define("hidden", 6, 0, false, true);
  EXPECT_TRUE(t.is_external("hidden"));
  EXPECT_FALSE(t.is_external("nothing"));
  EXPECT_TRUE(fe.symbols.empty());
  EXPECT_TRUE(fe.debug_symbols.empty());
}

TEST_F(Labels, HandOverHappensInStageOneOrForSegmentBases) {
  fe.ctx.state.pass.set_stage(fenk::Pass::Stage::Accepted);
  fe.define("a", 2, 0);
  fe.define("b", 3, 0, false);  // a segment base value, not normal
  // Differs from b only in name and segment, 4 instead of 3, and that is enough to keep it from
  // being handed over.
  fe.define("c", 4, 0, false);
  ASSERT_EQ(fe.symbols.size(), 1u);
  EXPECT_EQ(fe.symbols[0].name, "b");
}

TEST_F(Labels, LaterPassesUpdateOffsetsAndRestoreThePreviousLabel) {
  fe.define("main", 0, 0);
  fe.define(".l", 0, 4);
  fe.define("k", 0, 9, false);
  // Reset after the first definitions so that the checks below see only what redefine does to the
  // flag.
  fe.ctx.state.offsets_changed = false;
  fe.symbols.clear();

  fe.redefine("main", 0, 0);
  EXPECT_FALSE(fe.ctx.state.offsets_changed);
  // k is not normal here either, so main, restored by the redefinition above, stays the label that
  // .l joins.
  fe.redefine("k", 0, 9, false);
  // The offset moves from 4 to 8, which is what raises the flag.
  fe.redefine(".l", 0, 8);
  EXPECT_TRUE(fe.ctx.state.offsets_changed);
  EXPECT_EQ(lookup("main.l"), std::make_pair(0, 8));
  // A new segment alone is a change too (an EQU whose label was not known
  // when it was first defined).
  fe.ctx.state.offsets_changed = false;
  fe.redefine(".l", 6, 8);
  EXPECT_TRUE(fe.ctx.state.offsets_changed);
  EXPECT_EQ(lookup("main.l"), std::make_pair(6, 8));
  // Stage 1 still: the symbols are handed over again with the given values.
  EXPECT_EQ(fe.symbols.back(), (HandedSymbol{"main.l", 6, 8, kScopeLocal, ""}));
  EXPECT_EQ(fe.texts(), "");
}

TEST_F(Labels, CommonSymbols) {
  fe.ctx.settings.global_prefix = "_";
  fe.labels.define_common("buf", 4, 100, "near", fe.format, fe.reporter());
  EXPECT_EQ(fe.symbols.back(), (HandedSymbol{"buf", 4, 100, kScopeCommon, "near"}));
  EXPECT_EQ(fe.debug_symbols.back(), (HandedSymbol{"buf", 4, 100, kScopeCommon, "near"}));
  // The formats received 100 in the offset place, while the table itself holds offset 0. The
  // global prefix was not applied to the name either.
  EXPECT_EQ(lookup("buf"), std::make_pair(4, 0));
  // Local labels after a common symbol stay with the last normal label, as
  // they do in the later passes, where COMMON is not executed again.
  fe.define("main", 0, 0);
  fe.labels.define_common("buf2", 6, 4, nullptr, fe.format, fe.reporter());
  fe.define(".in", 0, 1);
  EXPECT_EQ(lookup("main.in"), std::make_pair(0, 1));
  fe.redefine("main", 0, 0);
  fe.redefine(".in", 0, 1);
  EXPECT_FALSE(fe.ctx.state.offsets_changed);
  EXPECT_EQ(fe.texts(), "");
  fe.labels.define_common("buf", 4, 100, nullptr, fe.format, fe.reporter());
  EXPECT_EQ(fe.texts(), "symbol `buf' redefined");
  fe.messages.clear();
  // main is a valid previous label at this point, so the refusal is about the local name itself
  // and not about a missing label.
  fe.labels.define_common(".c", 6, 2, nullptr, fe.format, fe.reporter());
  EXPECT_EQ(fe.texts(), "attempt to define a local label as a common variable");
}

TEST_F(Labels, TasmModeMakesAtSignsLocal) {
  EXPECT_FALSE(t.is_local_name("@a"));
  EXPECT_TRUE(t.is_local_name(".a"));
  EXPECT_FALSE(t.is_local_name("..a"));
  // Two leading dots count as a local start, yet the name is not one that joins the previous
  // label.
  EXPECT_TRUE(t.starts_local("..a"));
  fe.ctx.settings.tasm_mode = true;
  EXPECT_TRUE(t.is_local_name("@a"));
  EXPECT_TRUE(t.starts_local("@a"));
  fe.define("main", 0, 0);
  fe.define("@a", 0, 3);
  // The name is joined with its own at sign, with no dot added between the parts.
  EXPECT_EQ(lookup("main@a"), std::make_pair(0, 3));
}

TEST_F(Labels, ManyAndLongNamesStayFindable) {
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) {
    std::string name = "n";
    name += std::to_string(i);
    names.push_back(name);
  }
  // Using i as the offset gives each name its own value, so a lookup that lands on the wrong entry
  // shows up.
  for (int i = 0; i < 2000; ++i) fe.define(names[i].c_str(), 0, i);
  std::string longname(10000, 'q');
  fe.define(longname.c_str(), 2, 77);
  // Samples every 37th name, from n0 up to n1998.
  for (int i = 0; i < 2000; i += 37) EXPECT_EQ(lookup(names[i].c_str()), std::make_pair(0, i));
  EXPECT_EQ(lookup(longname.c_str()), std::make_pair(2, 77));
  // Names handed to the format stay valid after many more have been stored.
  EXPECT_STREQ(fe.symbol_texts[0], "n0");
  EXPECT_STREQ(fe.symbol_texts[1999], "n1999");
  EXPECT_EQ(fe.symbol_texts.back(), longname);
}

}  // namespace
