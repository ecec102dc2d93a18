/*
 * Checks that command line words become settings, format choices, preprocessor calls and messages.
 * Words come from the FENKENV variable first, then from the command line, which may pull in more
 * through `@file' or `-@ file'; the rules for splitting them differ by source. Ordinary errors are
 * reported and processing goes on, while fatal errors and information requests end the parse by
 * throwing AbortRun. CommandLineTest turns that into a status and keeps messages apart from
 * information texts. The last tests use the format registry and the null format directly, without
 * a command line.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "driver/registry.h"
#include "tests/driver/fixture.h"

namespace {

using namespace fenk;
namespace fs = std::filesystem;

// Lies outside the exit statuses expected here, so a parse that ran to the end cannot be mistaken
// for one that stopped with 0.
constexpr int kNoAbort = -1;

// One Context and one registry serve all runs within a test. Settings, the chosen format and
// collected messages therefore carry over from one run() to the next unless the test resets them.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parser reads this variable, so a value in the environment of whoever starts the tests
    // would add words to every run.
    unsetenv("FENKENV");
    dir_ = fs::temp_directory_path() /
           ("fenk-cl-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
    info_ = std::tmpfile();
  }
  void TearDown() override {
    // A value set with setenv lives on in the process, beyond the test that set it.
    unsetenv("FENKENV");
    fs::remove_all(dir_);
    std::fclose(info_);
  }

  // Runs the command line "fenk args..."; the exit status of an AbortRun,
  // or kNoAbort when the words were all handled.
  int run(std::vector<std::string> args) {
    // The arguments are taken by value, so the program name can be put in front and the parser
    // gets writable characters through data(). The pointers stay valid until run() returns.
    args.insert(args.begin(), "fenk");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // Each handler records its text with a letter in front, so one list shows both which handler
    // was called and in what order.
    PreprocessorOptions pp{
        [this](const std::string& s) { pp_calls_.push_back("I:" + s); },
        [this](const std::string& s) { pp_calls_.push_back("P:" + s); },
        [this](const std::string& s) { pp_calls_.push_back("D:" + s); },
        [this](const std::string& s) { pp_calls_.push_back("U:" + s); },
    };
    CommandLine cl(fx_.ctx, reg_, pp, fx_.diag);
    // Has to be set before parse, because version, help and format lists are written while the
    // words are being handled.
    cl.info_stream = info_;
    try {
      cl.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const AbortRun& a) {
      return a.status;
    }
    return kNoAbort;
  }

  std::string file(const std::string& name, const std::string& contents) {
    std::string path = (dir_ / name).string();
    // Binary mode keeps carriage returns and the 0x1a character exactly as the test wrote them.
    // The stream closes at the end of the statement, so the file is complete when the path is
    // returned.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  // Reads the stream from its beginning, so the result includes messages from earlier runs in the
  // same test.
  std::string messages() { return fx_.text(); }
  std::string info() { return fenk_test::read_stream(info_); }
  const Settings& s() { return fx_.ctx.settings; }
  OutputFormat* format(const char* name) { return reg_.find_output_format(name); }

  fenk_test::DriverFixture fx_;
  // Declared after fx_ because it is built with the Context inside it; members are constructed in
  // this order and destroyed in reverse.
  FormatRegistry reg_{fx_.ctx, fenk_test::test_formats()};
  std::vector<std::string> pp_calls_;
  fs::path dir_;
  std::FILE* info_ = nullptr;
};

TEST_F(CommandLineTest, SettingsFromOptions) {
  EXPECT_EQ(run({"-o", "a.bin", "-lt.lst", "-e", "-M", "-a", "-t", "-g", "t.asm"}), kNoAbort);
  EXPECT_EQ(s().input_name, "t.asm");
  EXPECT_EQ(s().output_name, "a.bin");
  EXPECT_EQ(s().listing_name, "t.lst");
  EXPECT_EQ(s().run_mode, RunMode::Dependencies);  // the last of -e and -M wins
  EXPECT_TRUE(s().plain_reader);
  EXPECT_TRUE(s().tasm_mode);
  EXPECT_TRUE(s().debug_info_on);
  // No `-f' was given, so the default format has been filled in.
  EXPECT_EQ(fx_.ctx.output_format, format("bin"));
  EXPECT_EQ(messages(), "");
  EXPECT_FALSE(fx_.ctx.state.had_error);
}

TEST_F(CommandLineTest, OnlyTheOptionLetterCountsForSwitches) {
  // The letters after `e' and `M' are ignored rather than read as more switches. The modes go from
  // preprocess to dependencies and back, so the last word decides.
  EXPECT_EQ(run({"-exyz", "-Mq", "-ex", "t.asm"}), kNoAbort);
  EXPECT_EQ(s().run_mode, RunMode::PreprocessOnly);
  EXPECT_EQ(messages(), "");
}

TEST_F(CommandLineTest, PreprocessorOptionsHandedOnInOrder) {
  // Each option appears once with its argument joined and once with it in the next word; both
  // forms must reach the handler as the same bare text.
  EXPECT_EQ(run({"-Iinc/", "-i", "lib/", "-Pfirst.mac", "-p", "second.mac", "-DX=1", "-d", "Y",
                 "-UZ", "-u", "W", "t.asm"}),
            kNoAbort);
  EXPECT_EQ(pp_calls_, (std::vector<std::string>{"I:inc/", "I:lib/", "P:first.mac", "P:second.mac",
                                                  "D:X=1", "D:Y", "U:Z", "U:W"}));
}

TEST_F(CommandLineTest, JoinedArgumentSkipsLeadingBlanks) {
  EXPECT_EQ(run({"-o  spaced.bin", "t.asm"}), kNoAbort);
  EXPECT_EQ(s().output_name, "spaced.bin");
}

// The expected texts hold no help hint: parsing only marks it as pending, and printing it is left
// to the caller. An empty word after `-o' counts as a missing argument, and the `-q -z' case shows
// that one error does not hide the next.
TEST_F(CommandLineTest, ErrorsAreReportedAndProcessingContinues) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{}, "fenk: error: no input file specified\n"},
      {{"a.asm", "b.asm"}, "fenk: error: more than one input file specified\n"},
      {{"t.asm", "-o"}, "fenk: error: option `-o' requires an argument\n"},
      {{"t.asm", "-o", ""}, "fenk: error: option `-o' requires an argument\n"},
      {{"t.asm", "-q"}, "fenk: error: unrecognised option `-q'\n"},
      {{"t.asm", "-"}, "fenk: error: unrecognised option `-'\n"},
      {{"t.asm", "-w"}, "fenk: error: invalid option to `-w'\n"},
      {{"t.asm", "-w*orphan-labels"}, "fenk: error: invalid option to `-w'\n"},
      {{"t.asm", "-w+orphans"}, "fenk: error: invalid option to `-w'\n"},
      {{"t.asm", "--frob"}, "fenk: error: unrecognised option `--frob'\n"},
      {{"t.asm", "--prefix"}, "fenk: error: option `--prefix' requires an argument\n"},
      {{"t.asm", "-@"}, "fenk: error: option `-@' requires an argument\n"},
      {{"t.asm", "-@", "/nonexistent/resp"},
       "fenk: error: unable to open response file `/nonexistent/resp'\n"},
      {{"-q", "-z"}, "fenk: error: unrecognised option `-q'\nfenk: error: unrecognised option `-z'\n"
                     "fenk: error: no input file specified\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Uses its own fixture instead of run(), because the two flags checked at the end must start
    // out clear in every case. Once set by one case, they would prove nothing for the next.
    fenk_test::DriverFixture fx;
    FormatRegistry reg(fx.ctx, fenk_test::test_formats());
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "fenk");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    parse_command_line(fx.ctx, reg, PreprocessorOptions{}, fx.diag, static_cast<int>(argv.size()),
                       argv.data());
    EXPECT_EQ(fx.text(), c.expected);
    EXPECT_TRUE(fx.ctx.state.had_error);
    EXPECT_TRUE(fx.ctx.state.help_hint_pending);
  }
}

TEST_F(CommandLineTest, FirstInputNameIsKept) {
  run({"a.asm", "b.asm"});
  EXPECT_EQ(s().input_name, "a.asm");
}

TEST_F(CommandLineTest, DoubleDashEndsOptions) {
  // After `--' even a word that looks like an option is a file name, so `-t' becomes the input and
  // TASM mode stays off.
  EXPECT_EQ(run({"-o", "x.bin", "--", "-t"}), kNoAbort);
  EXPECT_EQ(s().input_name, "-t");
  EXPECT_TRUE(s().options_ended);
  EXPECT_FALSE(s().tasm_mode);
}

// The stored level is not simply the digit: 0 becomes -1 and 1 becomes 0, while 2 and above are
// kept, so `-O007' gives 7. A `v' before or after the digits turns on the pass report. Very large
// numbers stop at 1000000000, which still fits in an int, and with several `-O' options the last
// one counts.
TEST_F(CommandLineTest, OptimizationLevels) {
  struct Case {
    std::vector<std::string> args;
    int level;
    bool report;
  } cases[] = {
      {{"-O0"}, -1, false},  {{"-O1"}, 0, false},     {{"-O2v"}, 2, true},
      {{"-Ov3"}, 3, true},   {{"-O+"}, -1, true},     {{"-O", "10"}, 10, false},
      {{"-O007"}, 7, false}, {{"-O3", "-O1"}, 0, false}, {{"-O99999999999999"}, 1000000000, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Starts each case from the defaults. Otherwise the report flag set by `-O+' would still be on
    // for `-O 10', which expects it off.
    fx_.ctx.settings = Settings{};
    auto args = c.args;
    args.push_back("t.asm");
    EXPECT_EQ(run(args), kNoAbort);
    EXPECT_EQ(s().opt_level, c.level);
    EXPECT_EQ(s().report_passes, c.report);
    EXPECT_EQ(s().input_name, "t.asm");
  }
}

TEST_F(CommandLineTest, OptimizationLevelWithOtherLetterIsFatal) {
  EXPECT_EQ(run({"-O2x", "t.asm"}), 1);
  EXPECT_EQ(messages(), "fenk: fatal: command line optimization level must be 'v', 0..3 or <nn>\n");
}

TEST_F(CommandLineTest, WarningSwitches) {
  EXPECT_EQ(run({"-w+orphan-labels", "-w-NUMBER-OVERFLOW", "-w+Macro-Params", "t.asm"}), kNoAbort);
  EXPECT_FALSE(fx_.ctx.warning_off[kWarnOrphanLabels]);
  EXPECT_TRUE(fx_.ctx.warning_off[kWarnNumberOverflow]);
  EXPECT_FALSE(fx_.ctx.warning_off[kWarnMacroParams]);
  // This class was not named on the command line, so it keeps its default, which is off.
  EXPECT_TRUE(fx_.ctx.warning_off[kWarnMacroSelfref]);
}

TEST_F(CommandLineTest, GlobalPrefixAndPostfix) {
  // The option names themselves match in either case. The postfix has twelve characters, of which
  // the first nine are kept without a message.
  EXPECT_EQ(run({"--prefix", "_", "--POSTFIX", "abcdefghijkl", "t.asm"}), kNoAbort);
  EXPECT_EQ(s().global_prefix, "_");
  EXPECT_EQ(s().global_postfix, "abcdefghi");  // nine characters kept
  EXPECT_EQ(s().input_name, "t.asm");
  EXPECT_EQ(messages(), "");
}

TEST_F(CommandLineTest, EmptyWordAfterPrefixSetsEmptyText) {
  // A value set beforehand shows that the empty word really is stored. Unlike `-o', which reports
  // an empty argument as missing, `--prefix' accepts it, and `t.asm' is still read as the input.
  fx_.ctx.settings.global_prefix = "old";
  EXPECT_EQ(run({"--prefix", "", "t.asm"}), kNoAbort);
  EXPECT_EQ(s().global_prefix, "");
  EXPECT_EQ(s().input_name, "t.asm");
}

// A value beginning with `-' is split at blanks; otherwise its first character is the separator,
// even a letter, as in `xt.asmx-oa.bin', which gives `t.asm' and `-oa.bin'. Repeated separators,
// as in `||', produce no empty word.
TEST_F(CommandLineTest, EnvironmentSplitting) {
  struct Case {
    const char* env;
    const char* output;
    const char* input;
  } cases[] = {
      {"-o a.bin  t.asm", "a.bin", "t.asm"},
      {"|-o|a b.bin||t.asm", "a b.bin", "t.asm"},
      {";-oa.bin;t.asm", "a.bin", "t.asm"},
      {"-o a\tb.bin t.asm", "a\tb.bin", "t.asm"},  // only the separator separates
      {"xt.asmx-oa.bin", "a.bin", "t.asm"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.env);
    // Removes the names left by the case before, so that each case has to supply both the input
    // and the output itself.
    fx_.ctx.settings = Settings{};
    setenv("FENKENV", c.env, 1);
    EXPECT_EQ(run({}), kNoAbort);
    EXPECT_EQ(s().output_name, c.output);
    EXPECT_EQ(s().input_name, c.input);
  }
  EXPECT_EQ(messages(), "");
}

TEST_F(CommandLineTest, CommandLineOverridesEnvironment) {
  // The variable is handled before the command line, so the later `-o' replaces its output name.
  // The level stays at 3 because no word on the command line changes it.
  setenv("FENKENV", "-o env.bin -O3", 1);
  EXPECT_EQ(run({"-o", "cmd.bin", "t.asm"}), kNoAbort);
  EXPECT_EQ(s().output_name, "cmd.bin");
  EXPECT_EQ(s().opt_level, 3);
}

TEST_F(CommandLineTest, ResponseFileOptionsAreNotRecognisedInEnvironment) {
  // Neither form opens a file here: `-@resp' is an unknown option, and `@t.asm' is taken literally
  // as the input name, which is why no missing input is reported.
  setenv("FENKENV", "-@resp @t.asm", 1);
  run({});
  EXPECT_EQ(messages(), "fenk: error: unrecognised option `-@'\n");
  EXPECT_EQ(s().input_name, "@t.asm");
}

TEST_F(CommandLineTest, AtFileLinesAreSplitLikeTheEnvironment) {
  // Each line picks its separator afresh: the first two begin with `-' and split at blanks, the
  // third begins with `|' and splits there. The carriage return must not end up in the output
  // name.
  std::string at = file("args", "-o out.bin\r\n-f obj\n|t.asm|-Ox\n");
  // The -O argument on the last line is bad on purpose: the file is read to the end.
  EXPECT_EQ(run({"@" + at}), 1);
  EXPECT_EQ(s().output_name, "out.bin");
  EXPECT_EQ(fx_.ctx.output_format, format("obj"));
  EXPECT_EQ(s().input_name, "t.asm");
}

// The `-o' that ends the first line finds no argument there and is reported at once. The second
// line is then read on its own, so its `-ox.bin' is an option and not the missing argument.
TEST_F(CommandLineTest, AtFileOptionTakesNextLineOnlyWithinALine) {
  std::string at = file("args", "-t -o\n-ox.bin t.asm");
  run({"@" + at});
  EXPECT_EQ(messages(), "fenk: error: option `-o' requires an argument\n");
  EXPECT_EQ(s().output_name, "x.bin");
  EXPECT_EQ(s().input_name, "t.asm");
}

TEST_F(CommandLineTest, MissingAtFileIsSilent) {
  // A missing `@' file is skipped without a word, whereas a missing file after `-@' is an error.
  EXPECT_EQ(run({"@/nonexistent/args", "t.asm"}), kNoAbort);
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(s().input_name, "t.asm");
}

TEST_F(CommandLineTest, ResponseFileOptionAndArgumentOnTwoLines) {
  // Here an option may wait for its argument across a line end, unlike in an `@' file: `-f' takes
  // `obj' from the next line. Blanks around a parameter are dropped.
  std::string resp = file("resp", "-f\nobj\n  t.asm  \n");
  EXPECT_EQ(run({"-@", resp}), kNoAbort);
  EXPECT_EQ(fx_.ctx.output_format, format("obj"));
  EXPECT_EQ(s().input_name, "t.asm");
  EXPECT_EQ(messages(), "");
}

TEST_F(CommandLineTest, ResponseFileLineForms) {
  // Joined with a blank, a CR LF line end, an end-of-file mark, a blank line,
  // a last line without line end.
  std::string resp = file("resp", "-o out.bin\r\n-l\x1alisting\n\n-l\nx.lst\nt.asm");
  // The 0x1a mark cuts its line down to `-l', and the blank line that follows gives it no
  // argument, which accounts for the single message. The second `-l' then takes `x.lst' from its
  // next line, and the final line counts although it has no line end.
  EXPECT_EQ(run({"-@" + resp}), kNoAbort);
  EXPECT_EQ(s().output_name, "out.bin");
  EXPECT_EQ(s().listing_name, "x.lst");
  EXPECT_EQ(s().input_name, "t.asm");
  EXPECT_EQ(messages(), "fenk: error: option `-l' requires an argument\n");
}

// The inner file exists and names an input, so the second message proves that it was not read.
TEST_F(CommandLineTest, ResponseFileNotRecognisedInsideResponseFile) {
  std::string inner = file("inner", "t.asm\n");
  std::string resp = file("resp", "-@" + inner + "\n");
  run({"-@", resp});
  EXPECT_EQ(messages(), "fenk: error: unrecognised option `-@'\n"
                        "fenk: error: no input file specified\n");
}

// A name of 3000 characters must come through whole from either kind of file, without being cut or
// split.
TEST_F(CommandLineTest, LongLinesInBothFileKinds) {
  std::string name(3000, 'n');
  std::string resp = file("resp", "-o" + name + "\n" + "t.asm\n");
  EXPECT_EQ(run({"-@", resp}), kNoAbort);
  EXPECT_EQ(s().output_name, name);
  // The added `x' makes this name differ from the one stored by the first run, so an old setting
  // cannot satisfy the check.
  std::string at = file("at", "-o " + name + "x t.asm\n");
  EXPECT_EQ(run({"@" + at}), kNoAbort);
  EXPECT_EQ(s().output_name, name + "x");
  EXPECT_EQ(s().input_name, "t.asm");
}

TEST_F(CommandLineTest, FormatAndDebugFormatSelection) {
  EXPECT_EQ(run({"-f", "obj", "-F", "borland", "-g", "t.asm"}), kNoAbort);
  EXPECT_EQ(fx_.ctx.output_format, format("obj"));
  EXPECT_STREQ(format("obj")->current_debug->short_name, "borland");
  EXPECT_TRUE(s().debug_info_on);
  // The registry is the same as in the first run, where `borland' was chosen, so `null' can only
  // come from this `-F'.
  EXPECT_EQ(run({"-fobj", "-Fnull", "t.asm"}), kNoAbort);
  EXPECT_STREQ(format("obj")->current_debug->short_name, "null");
  // -f resets the choice to the format's first debug format.
  EXPECT_EQ(run({"-fobj", "t.asm"}), kNoAbort);
  EXPECT_STREQ(format("obj")->current_debug->short_name, "borland");
}

// `-F' is looked up at once in the format current at that point. That is still the default `bin',
// which offers only `null', so `-f' has to come first.
TEST_F(CommandLineTest, DebugFormatBeforeOutputFormatIsFatal) {
  EXPECT_EQ(run({"-F", "borland", "-f", "obj", "t.asm"}), 1);
  EXPECT_EQ(messages(),
            "fenk: fatal: unrecognized debug format `borland' for output format `bin'\n"
            "type `fenk -h' for help\n");
}

TEST_F(CommandLineTest, OutputFormatLookupIsCaseSensitive) {
  // Format names must match exactly, while the names given to `-X' and `-w' are accepted in either
  // case.
  EXPECT_EQ(run({"-f", "BIN", "t.asm"}), 1);
  EXPECT_EQ(messages(),
            "fenk: fatal: unrecognised output format `BIN' - use -hf for a list\n"
            "type `fenk -h' for help\n");
}

TEST_F(CommandLineTest, ErrorReportingStyle) {
  EXPECT_EQ(run({"-X", "VC", "t.asm"}), kNoAbort);
  // Compares the function inside the reporter, which tells the two styles apart without writing a
  // message.
  EXPECT_EQ(fx_.ctx.report.fn, fx_.diag.vc_style().fn);
  fx_.ctx.pos.set_file(std::string("t.asm"));
  fx_.ctx.pos.set_line(3);
  fx_.ctx.report(sev::Error, "x");
  EXPECT_EQ(messages(), "t.asm(3) : error: x\n");
  EXPECT_EQ(run({"-Xgnu", "t.asm"}), kNoAbort);
  EXPECT_EQ(fx_.ctx.report.fn, fx_.diag.gnu_style().fn);
  // Clears the position set above. The fatal message would otherwise be expected with `t.asm' and
  // a line number in front instead of `fenk:'.
  fx_.ctx.pos.set_file(std::nullopt);
  EXPECT_EQ(run({"-X", "msvc", "t.asm"}), 1);
  // A search rather than a comparison, since the message stream still holds the text reported
  // earlier in this test.
  EXPECT_NE(messages().find("fenk: fatal: unrecognized error reporting format `msvc'\n"),
            std::string::npos);
}

TEST_F(CommandLineTest, MessageStreamSelection) {
  std::string err = (dir_ / "errs.txt").string();
  EXPECT_EQ(run({"-E", err, "-q", "t.asm"}), kNoAbort);
  // Closing flushes the messages to disk before they are read back. The pointer must then be put
  // back, because the fixture's destructor closes any stream other than its own, stdout and
  // stderr, and would close this one a second time.
  std::fclose(fx_.ctx.message_stream);
  fx_.ctx.message_stream = fx_.messages;
  std::ifstream in(err);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "fenk: error: unrecognised option `-q'");
  EXPECT_EQ(messages(), "");

  EXPECT_EQ(run({"-s", "t.asm"}), kNoAbort);
  EXPECT_EQ(fx_.ctx.message_stream, stdout);
  fx_.ctx.message_stream = fx_.messages;
}

TEST_F(CommandLineTest, UnopenableMessageFileIsFatal) {
  ::testing::internal::CaptureStderr();
  // Standard error has to be captured around the run: when the file cannot be opened, the message
  // goes there and not to the fixture's stream.
  int status = run({"-E", "/nonexistent/dir/errs", "t.asm"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(fx_.ctx.message_stream, stderr);
  fx_.ctx.message_stream = fx_.messages;
  EXPECT_EQ(err,
            "fenk: fatal: cannot open file `/nonexistent/dir/errs' for error messages\n"
            "type `fenk -h' for help\n");
}

TEST_F(CommandLineTest, VersionLine) {
  EXPECT_EQ(run({"-v", "-q"}), 0);
  EXPECT_EQ(info(), "FENK version 0.98.39 compiled on " + build_date() + "\n");
  EXPECT_EQ(messages(), "");  // words after -v are not looked at
  EXPECT_EQ(run({"-r"}), 0);
  // "Mmm d yyyy" or "Mmm dd yyyy".
  EXPECT_TRUE(std::regex_match(build_date(), std::regex("[A-Z][a-z][a-z] [1-9][0-9]? [0-9]{4}")))
      << build_date();
}

// This is a format string for snprintf with a single %s, the state of orphan-labels. A literal
// percent sign added to the text would have to be doubled.
const char* const kHelp =
    "usage: fenk [-@ response file] [-o outfile] [-f format] [-l listfile]\n"
    "            [options...] [--] filename\n"
    "    or fenk -r   for version info (obsolete)\n"
    "    or fenk -v   for version info (preferred)\n"
    "\n"
    "    -t          assemble in Plindor TASM compatible mode\n"
    "    -g          generate debug information in selected format.\n"
    "    -e          preprocess only (writes output to stdout by default)\n"
    "    -a          don't preprocess (assemble only)\n"
    "    -M          generate Makefile dependencies on stdout\n"
    "\n"
    "    -E<file>    redirect error messages to file\n"
    "    -s          redirect error messages to stdout\n"
    "\n"
    "    -F format   select a debugging format\n"
    "\n"
    "    -I<path>    adds a pathname to the include file path\n"
    "    -O<digit>   optimize branch offsets (-O0 disables, default)\n"
    "    -P<file>    pre-includes a file\n"
    "    -D<macro>[=<value>] pre-defines a macro\n"
    "    -U<macro>   undefines a macro\n"
    "    -X<format>  specifies error reporting format (gnu or vc)\n"
    "    -w+foo      enables warnings about foo; -w-foo disables them\n"
    "where foo can be:\n"
    "    macro-params            macro calls with wrong no. of params (default off)\n"
    "    macro-selfref           cyclic macro self-references (default off)\n"
    "    orphan-labels           labels alone on lines without trailing `:' (default %s)\n"
    "    number-overflow         numeric constants greater than 0xFFFFFFFF (default on)\n"
    "    gnu-elf-extensions      using 8- or 16-bit relocation in ELF, a GNU extension (default off)\n"
    "\n"
    "response files should contain command line parameters, one per line.\n";

std::string help(const char* orphan) {
  // snprintf cuts off whatever does not fit, so the finished help text has to stay below 4096
  // characters.
  char buf[4096];
  std::snprintf(buf, sizeof buf, kHelp, orphan);
  return buf;
}

TEST_F(CommandLineTest, HelpText) {
  EXPECT_EQ(run({"-h"}), 0);
  EXPECT_EQ(info(), help("off") +
                        "\nFor a list of valid output formats, use -hf.\n"
                        "For a list of debug formats, use -f <form> -y.\n");
}

TEST_F(CommandLineTest, HelpShowsWarningSwitchesGivenBefore) {
  EXPECT_EQ(run({"-w+orphan-labels", "-h"}), 0);
  // Only the common front part is compared, at the length of the expected text, because the
  // closing lines depend on whether a format list was asked for.
  EXPECT_EQ(info().substr(0, help("on").size()), help("on"));
}

TEST_F(CommandLineTest, HelpWithFormatList) {
  EXPECT_EQ(run({"-hf"}), 0);
  EXPECT_EQ(info(), help("off") +
                        "\nvalid output formats for -f are (`*' denotes default):\n"
                        "  * bin       flat-form binary files (e.g. DOS .COM, .SYS)\n"
                        "    obj       MS-DOS 16-bit/32-bit OMF object files\n");
}

// The star follows the format in force when `-hf' is reached, not the built-in default, so `-f
// obj' moves it from `bin' to `obj'.
TEST_F(CommandLineTest, FormatListMarksCurrentFormat) {
  EXPECT_EQ(run({"-f", "obj", "-hf"}), 0);
  std::string out = info();
  EXPECT_NE(out.find("    bin       flat-form"), std::string::npos);
  EXPECT_NE(out.find("  * obj       MS-DOS"), std::string::npos);
}

TEST_F(CommandLineTest, DebugFormatLists) {
  EXPECT_EQ(run({"-y"}), 0);
  EXPECT_EQ(info(),
            "\nvalid debug formats for 'bin' output format are ('*' denotes default):\n"
            "  * null      Null debug format\n");
  // Without this the second list would be read together with the first. Since run() hands info_ to
  // the parser anew each time, the replaced stream is picked up without further steps.
  fenk_test::clear_stream(info_);
  EXPECT_EQ(run({"-f", "obj", "-y"}), 0);
  EXPECT_EQ(info(),
            "\nvalid debug formats for 'obj' output format are ('*' denotes default):\n"
            "  * borland   Borland Debug Records\n"
            "    null      Null debug format\n");
}

TEST_F(CommandLineTest, UnknownOptionOfferedToOutputFormat) {
  std::vector<std::string> seen;
  // The cast is valid because test_formats builds every format as a TestFormat. An answer of 1
  // means the format took the option, 0 that it did not.
  static_cast<fenk_test::TestFormat*>(format("bin"))->info_answer = [&seen](int kind, const char* text) {
    EXPECT_EQ(kind, kInfoOptionSwitch);
    seen.push_back(text);
    return text[1] == 'k' ? 1 : 0;
  };
  run({"-keep", "-zap", "t.asm"});
  EXPECT_EQ(seen, (std::vector<std::string>{"-keep", "-zap"}));
  // The format is offered the whole word, but the error names only the letter, so `-zap' is
  // reported as `-z'. The accepted `-keep' leaves no message.
  EXPECT_EQ(messages(), "fenk: error: unrecognised option `-z'\n");
}

TEST(FormatRegistry, EmptyRegistryPanics) {
  fenk_test::DriverFixture fx;
  // Building an empty registry is allowed; the panic comes only when a default format is asked
  // for.
  FormatRegistry reg(fx.ctx, {});
  try {
    reg.default_format();
    FAIL() << "no panic";
  } catch (const AbortRun& a) {
    EXPECT_EQ(a.status, 3);
  }
  EXPECT_EQ(fx.text(), "fenk: panic: No output drivers given at compile time\n");
}

TEST(FormatRegistry, LookupsAndDefaults) {
  fenk_test::DriverFixture fx;
  FormatRegistry reg(fx.ctx, fenk_test::test_formats());
  ASSERT_NE(reg.default_format(), nullptr);
  EXPECT_STREQ(reg.default_format()->short_name, "bin");
  // Comparing with the second entry shows that the lookup returns the registry's own object and
  // that the order of the list passed in is kept.
  EXPECT_EQ(reg.find_output_format("obj"), reg.formats()[1].get());
  EXPECT_EQ(reg.find_output_format("Obj"), nullptr);
  EXPECT_EQ(reg.find_output_format(""), nullptr);
  OutputFormat& obj = *reg.find_output_format("obj");
  EXPECT_EQ(FormatRegistry::find_debug_format(obj, "null"), null_debug_format());
  EXPECT_EQ(FormatRegistry::find_debug_format(obj, "NULL"), nullptr);
  // A format starts out with the null debug format.
  EXPECT_EQ(obj.current_debug, null_debug_format());
  EXPECT_STREQ(null_debug_format()->full_name, "Null debug format");
}

TEST(FormatRegistry, NullFormatAcceptsNothing) {
  // What a format that overrides nothing answers: no section, no directive,
  // no information, and a segment base that is the number asked about.
  NullOutputFormat f;
  // Given a value beforehand so that the check below can show select_section left it unchanged.
  int bits = 16;
  EXPECT_EQ(f.select_section(".text", 1, &bits), kNoSegment);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(f.handle_directive("org", "100h", 1), 0);
  EXPECT_EQ(f.set_info(kInfoOptionSwitch, "-x"), 0);
  EXPECT_EQ(f.segment_base(5), 5);
  // The name passed in must come back as it was: a format that has no file name rule does not
  // clear or replace it.
  std::string out = "kept";
  f.output_file_name("t.asm", out, silent_reporter());
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(f.current_debug, null_debug_format());
  EXPECT_STREQ(null_debug_format()->short_name, "null");
}

}  // namespace
