/*
 * Checks how a reported message is written, dropped or turned into the end of a run. A severity
 * value carries the level, flags and a warning class in one integer; a reporter in gnu or vc style
 * first asks whether to suppress it, then writes the text and updates the error and help hint
 * state of the Context. Fatal and panic messages leave by throwing AbortRun, which the
 * DiagnosticsAbort tests catch to read the exit status. Each test builds its own DriverFixture, so
 * message text, counters and flags start fresh.
 */
#include "driver/diag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/util.h"
#include "tests/driver/fixture.h"

namespace {

using namespace fenk;
using fenk_test::DriverFixture;

// The position is set in every case, so the last two show that NoLocation wins over a known
// position and that both styles then write the same `fenk:' form.
TEST(Diagnostics, PositionStylesAndSeverityPrefixes) {
  struct Case {
    bool vc;
    int severity;
    const char* expected;
  } cases[] = {
      {false, sev::Warning, "t.asm:12: warning: msg 7\n"},
      {false, sev::Error, "t.asm:12: error: msg 7\n"},
      {false, sev::Debug, "t.asm:12: debug: msg 7\n"},
      {false, 5, "t.asm:12: msg 7\n"},  // an unused severity value has no prefix
      {true, sev::Warning, "t.asm(12) : warning: msg 7\n"},
      {true, sev::Error, "t.asm(12) : error: msg 7\n"},
      {false, sev::Error | sev::NoLocation, "fenk: error: msg 7\n"},
      {true, sev::Warning | sev::NoLocation, "fenk: warning: msg 7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    DriverFixture fx;
    fx.ctx.pos.set_file(std::string("t.asm"));
    fx.ctx.pos.set_line(12);
    ErrorReporter rep = c.vc ? fx.diag.vc_style() : fx.diag.gnu_style();
    rep(c.severity, "msg %d", 7);
    EXPECT_EQ(fx.text(), c.expected);
  }
}

TEST(Diagnostics, BeforeAnyLineTheProgramNameStandsForThePosition) {
  DriverFixture fx;
  // No NoLocation flag is given here: the program name appears because the position has no file
  // yet, and the vc style then drops its parentheses too.
  fx.diag.vc_style()(sev::Warning, "early");
  EXPECT_EQ(fx.text(), "fenk: warning: early\n");
}

TEST(Diagnostics, SuppressionByClassAndFinalPass) {
  DriverFixture fx;
  // The class is combined into the same integer as the severity, so one value tells
  // should_suppress both what kind of message it is and which switch governs it.
  const int overflow = sev::Warning | warn_class(kWarnNumberOverflow);
  const int orphan = sev::Warning | warn_class(kWarnOrphanLabels);
  // Defaults: number-overflow on, orphan-labels off.
  EXPECT_FALSE(fx.diag.should_suppress(overflow));
  EXPECT_TRUE(fx.diag.should_suppress(orphan));
  // A class only matters for warnings.
  EXPECT_FALSE(fx.diag.should_suppress(sev::Error | warn_class(kWarnOrphanLabels)));
  fx.ctx.warning_off[kWarnNumberOverflow] = true;
  EXPECT_TRUE(fx.diag.should_suppress(overflow));

  // Repeated messages go in every pass but the final one, whatever the stage.
  for (Pass::Stage stage : {Pass::Stage::Optimistic, Pass::Stage::Settled}) {
    // Pass 1 of 4 is not the last one, so the message goes out; pass 4 of 4 is, so it is dropped.
    // The stage makes no difference to either answer.
    fx.ctx.state.pass = Pass(1, 4, stage);
    EXPECT_FALSE(fx.diag.should_suppress(sev::Warning | sev::NotInFinal));
    fx.ctx.state.pass = Pass(4, 4, stage);
    EXPECT_TRUE(fx.diag.should_suppress(sev::Warning | sev::NotInFinal));
  }
  fx.ctx.state.pass = Pass(2, 2, Pass::Stage::Accepted);
  EXPECT_TRUE(fx.diag.should_suppress(sev::Warning | sev::NotInFinal));
  // NotInFinal also holds back errors, unlike a warning class, which has no effect on them. An
  // error without the flag still goes out in the final pass.
  EXPECT_TRUE(fx.diag.should_suppress(sev::Error | sev::NotInFinal));
  EXPECT_FALSE(fx.diag.should_suppress(sev::Error));

  // A dropped message has no effect at all; it is counted as reported (a
  // pass with other switches may write it), not as written.
  const uint64_t written = fx.diag.messages_written();
  const uint64_t reported = fx.diag.messages_reported();
  // Error and ShowUsage would each set a flag in the state if the message were written. Both must
  // stay clear, since suppression is decided before any such effect.
  fx.diag.gnu_style()(sev::Error | sev::NotInFinal | sev::ShowUsage, "gone");
  EXPECT_EQ(fx.text(), "");
  EXPECT_FALSE(fx.ctx.state.had_error);
  EXPECT_FALSE(fx.ctx.state.help_hint_pending);
  EXPECT_EQ(fx.diag.messages_written(), written);
  EXPECT_EQ(fx.diag.messages_reported(), reported + 1);
  fx.diag.gnu_style()(sev::Error, "kept");
  // The two counters now differ: of the two messages, one was written and both were reported.
  EXPECT_EQ(fx.diag.messages_written(), written + 1);
  EXPECT_EQ(fx.diag.messages_reported(), reported + 2);
}

TEST(Diagnostics, NumberOverflowWarningFollowsItsSwitchAndTheFinalPass) {
  DriverFixture fx;
  bool error = false;
  // 4294967296 is 0xFFFFFFFF plus one, the smallest value that needs a 33rd bit.
  read_number("4294967296", &error, fx.diag.gnu_style());
  EXPECT_EQ(fx.text(), "fenk: warning: numeric constant 4294967296 does not fit in 32 bits\n");
  fenk_test::clear_stream(fx.messages);
  // clear_stream closes the old file and stores a new one in fx.messages, but the Context still
  // holds the old pointer. It must be set again before anything is reported, or the message would
  // go to a closed stream.
  fx.ctx.message_stream = fx.messages;
  // The two remaining calls are silent for different reasons: the first because pass 2 of 2 is
  // final while the class is still on, the second because the class is off while the pass is not
  // final.
  fx.ctx.state.pass = Pass(2, 2, Pass::Stage::Accepted);
  read_number("4294967296", &error, fx.diag.gnu_style());
  fx.ctx.state.pass = Pass(1, 2, Pass::Stage::Settled);
  fx.ctx.warning_off[kWarnNumberOverflow] = true;
  read_number("4294967296", &error, fx.diag.gnu_style());
  EXPECT_EQ(fx.text(), "");
}

TEST(Diagnostics, ErrorAndUsageFlagsAndHelpHint) {
  DriverFixture fx;
  fx.diag.gnu_style()(sev::Warning | sev::NoLocation, "w");
  EXPECT_FALSE(fx.ctx.state.had_error);
  fx.diag.gnu_style()(sev::Error | sev::NoLocation, "e");
  EXPECT_TRUE(fx.ctx.state.had_error);
  EXPECT_FALSE(fx.ctx.state.help_hint_pending);
  // ShowUsage works on a warning as well. It only marks the hint as pending; the line itself
  // appears when print_help_hint is called.
  fx.diag.gnu_style()(sev::Warning | sev::NoLocation | sev::ShowUsage, "u");
  EXPECT_TRUE(fx.ctx.state.help_hint_pending);
  fx.diag.print_help_hint();
  EXPECT_EQ(fx.text(),
            "fenk: warning: w\nfenk: error: e\nfenk: warning: u\ntype `fenk -h' for help\n");
}

// Gives the tests an output file in a directory of their own and a way to observe a run that ends
// early. Each test calls open_output only if it wants the file to be open when the message
// arrives.
class DiagnosticsAbort : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("fenk-diag-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    out_ = (dir_ / "out.bin").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Must return void because ASSERT_NE leaves a function with a plain return. That ends only this
  // helper, not the test that called it.
  void open_output(DriverFixture& fx) {
    fx.ctx.settings.output_name = out_;
    fx.ctx.output_stream = std::fopen(out_.c_str(), "wb");
    ASSERT_NE(fx.ctx.output_stream, nullptr);
    // Some content makes this an output file that was begun but not finished, which is what a
    // fatal message must remove.
    std::fputs("half", fx.ctx.output_stream);
  }
  // Returns the status carried by AbortRun, or -1 if the reporter came back normally. No exit
  // status expected here is -1, so a message that fails to abort cannot pass for one that did.
  int status_of(ErrorReporter rep, int severity) {
    try {
      rep(severity, "boom %s", "x");
    } catch (const AbortRun& a) {
      return a.status;
    }
    return -1;
  }
  std::filesystem::path dir_;
  std::string out_;
};

TEST_F(DiagnosticsAbort, FatalDeletesOutputAndEndsWithStatusOne) {
  DriverFixture fx;
  open_output(fx);
  EXPECT_EQ(status_of(fx.diag.gnu_style(), sev::Fatal | sev::NoLocation), 1);
  EXPECT_FALSE(std::filesystem::exists(out_));
  // The stream pointer is cleared along with the file, so later cleanup has no closed stream to
  // close again.
  EXPECT_EQ(fx.ctx.output_stream, nullptr);
  // No ShowUsage was seen: no help hint.
  EXPECT_EQ(fx.text(), "fenk: fatal: boom x\n");
}

TEST_F(DiagnosticsAbort, FatalPrintsPendingHelpHint) {
  DriverFixture fx;
  EXPECT_EQ(status_of(fx.diag.gnu_style(), sev::Fatal | sev::NoLocation | sev::ShowUsage), 1);
  EXPECT_EQ(fx.text(), "fenk: fatal: boom x\ntype `fenk -h' for help\n");
}

TEST_F(DiagnosticsAbort, FatalWithoutOpenOutputLeavesFilesAlone) {
  DriverFixture fx;
  { std::ofstream(out_) << "keep"; }
  // The name alone is not enough to have the file deleted. No output stream was opened, so the
  // file on disk belongs to an earlier run and must survive.
  fx.ctx.settings.output_name = out_;
  EXPECT_EQ(status_of(fx.diag.vc_style(), sev::Fatal), 1);
  EXPECT_TRUE(std::filesystem::exists(out_));
}

TEST_F(DiagnosticsAbort, PanicEndsWithStatusThree) {
  DriverFixture fx;
  open_output(fx);
  // Status 3 tells a panic apart from a fatal message, which gives 1. The cleanup of the output is
  // the same for both.
  EXPECT_EQ(status_of(fx.diag.gnu_style(), sev::Panic | sev::NoLocation), 3);
  EXPECT_FALSE(std::filesystem::exists(out_));
  EXPECT_EQ(fx.text(), "fenk: panic: boom x\n");
}

TEST(WarningClasses, NamesMatchWithoutRegardToCase) {
  EXPECT_EQ(find_warning_class("macro-params"), kWarnMacroParams);
  EXPECT_EQ(find_warning_class("ORPHAN-Labels"), kWarnOrphanLabels);
  EXPECT_EQ(find_warning_class("gnu-elf-extensions"), kWarnGnuElfExtensions);
  // The whole name has to match: a shorter or longer word is unknown. The result 0 stands for "not
  // found".
  EXPECT_EQ(find_warning_class("orphan"), 0);
  EXPECT_EQ(find_warning_class("orphan-labelsx"), 0);
  EXPECT_EQ(find_warning_class(""), 0);
}

}  // namespace
