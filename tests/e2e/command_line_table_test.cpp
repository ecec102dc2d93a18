// The command line of the real program: one table of invocations with the
// exact standard output, standard error and exit status of each, and the
// files a run leaves behind.
#include <gtest/gtest.h>

#include "driver/options.h"
#include "tests/support/run_fenk.h"

namespace {

using fenk_test::RunResult;
using fenk_test::RunSetup;
using fenk_test::run_fenk;

// Ends the expected standard error of the usage-error rows. Being a std::string, it turns each
// "..." + kHint in the table into a string concatenation. kCases is built at start-up in order of
// definition, so this and kLongName must stay above it.
const std::string kHint = "type `fenk -h' for help\n";
const std::string kLongName(150, 'n');  // far beyond 79 characters

struct CliCase {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // t.asm holds "nop\n" unless given here
  std::map<std::string, std::string> env;
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> made;     // files that must exist afterwards
  std::vector<std::string> not_made; // files that must not
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; otherwise a
// failure would show the struct as raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTable : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLineTable, OutputErrorsAndStatus) {
  const CliCase& c = GetParam();
  RunSetup job;
  job.source_name.clear();
  job.files = c.files;
  // The row is shared and const, so the default goes into the job's own copy of the map. A row
  // that supplies t.asm keeps its text, even an empty one.
  if (!job.files.count("t.asm")) job.files["t.asm"] = "nop\n";
  job.env = c.env;
  job.args = c.args;
  RunResult r = run_fenk(job);
  // EXPECT rather than ASSERT, so one run reports every mismatch in status, streams and files
  // together.
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  for (const std::string& f : c.made) EXPECT_TRUE(r.exists(f)) << f;
  for (const std::string& f : c.not_made) EXPECT_FALSE(r.exists(f)) << f;
}

const char* const kBad = "nop\nmov al, bx\nfoo\n";

// Failing rows list "t" in not_made because t.asm without its extension is the default output
// name. In the environment row, FENKENV starts with its own separator: ";-oenv.bin;t.asm" splits
// at each ';' into "-oenv.bin" and "t.asm". The input thus comes from the environment, while -o
// cmd.bin on the command line wins over env.bin.
const CliCase kCases[] = {
    {"assembles_silently", {"t.asm"}, {}, {}, 0, "", "", {"t"}, {}},
    {"version_obsolete_form", {"-r", "-q"}, {}, {}, 0,
     "FENK version 0.98.39 compiled on " + fenk::build_date() + "\n", "", {}, {}},
    {"double_dash_makes_a_file_name", {"--", "-t"}, {}, {}, 1, "",
     "fenk: warning: file name already has no extension: output will be in `fenk.out'\n"
     "fenk: fatal: unable to open input file `-t'\n",
     {}, {"fenk.out"}},
    {"missing_optimisation_level", {"t.asm", "-O"}, {}, {}, 1, "",
     "fenk: error: option `-O' requires an argument\n" + kHint, {}, {"t"}},
    {"several_errors_then_the_hint", {"-w", "--frob", "--prefix"}, {}, {}, 1, "",
     "fenk: error: invalid option to `-w'\nfenk: error: unrecognised option `--frob'\n"
     "fenk: error: option `--prefix' requires an argument\n"
     "fenk: error: no input file specified\n" + kHint,
     {}, {}},
    {"bad_error_format", {"-X", "msvc", "t.asm"}, {}, {}, 1, "",
     "fenk: fatal: unrecognized error reporting format `msvc'\n" + kHint, {}, {"t"}},
    {"message_file_cannot_be_opened", {"-E", "no/dir/errs", "t.asm"}, {}, {}, 1, "",
     "fenk: fatal: cannot open file `no/dir/errs' for error messages\n" + kHint, {}, {"t"}},
    {"response_file_missing", {"-@", "nope", "t.asm"}, {}, {}, 1, "",
     "fenk: error: unable to open response file `nope'\n" + kHint, {}, {"t"}},
    {"response_file_with_option_and_argument_on_two_lines", {"-@", "r.txt"},
     {{"r.txt", "-o\nout.bin\n  -l t.lst  \nt.asm\n"}}, {}, 0, "", "", {"out.bin", "t.lst"},
     {"t"}},
    {"environment_first_command_line_overrides", {"-o", "cmd.bin"}, {},
     {{"FENKENV", ";-oenv.bin;t.asm"}}, 0, "", "", {"cmd.bin"}, {"env.bin"}},
    {"gnu_style_messages", {"t.asm"}, {{"t.asm", kBad}}, {}, 1, "",
     "t.asm:2: error: invalid combination of opcode and operands\n", {}, {"t"}},
    {"vc_style_messages_and_orphan_warning", {"-Xvc", "-w+orphan-labels", "t.asm"},
     {{"t.asm", kBad}}, {}, 1, "",
     "t.asm(3) : warning: label alone on a line without a colon might be in error\n"
     "t.asm(2) : error: invalid combination of opcode and operands\n",
     {}, {"t"}},
    {"messages_to_standard_output", {"-s", "t.asm"}, {{"t.asm", kBad}}, {}, 1,
     "t.asm:2: error: invalid combination of opcode and operands\n", "", {}, {"t"}},
    {"messages_to_a_file", {"-E", "errs", "t.asm", "-o", "t.bin", "-l", "t.lst"},
     {{"t.asm", kBad}}, {}, 1, "", "", {"errs"}, {"t.bin", "t.lst"}},
    {"long_file_names_are_kept_whole",
     {kLongName + ".asm", "-o", kLongName + ".out", "-l", kLongName + ".lst"},
     {{kLongName + ".asm", "nop\n"}}, {}, 0, "", "",
     {kLongName + ".out", kLongName + ".lst"}, {}},
    {"long_input_name_derives_the_output_name", {"-f", "obj", kLongName + ".asm"},
     {{kLongName + ".asm", "segment code\nnop\n"}}, {}, 0, "", "", {kLongName + ".obj"}, {}},
};

// The generator replaces numeric indices with row names, giving for example
// Table/CommandLineTable.OutputErrorsAndStatus/assembles_silently, which a test filter can select.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineTable, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The table checks just that the message file exists; this checks its text, and that -Xvc shapes
// messages sent to a file too.
TEST(CommandLineFiles, MessageFileHoldsTheMessages) {
  RunSetup job;
  job.source = kBad;
  job.args = {"-E", "errs", "-Xvc", "t.asm"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.file("errs"), "t.asm(2) : error: invalid combination of opcode and operands\n");
}

TEST(CommandLineFiles, PrefixAndPostfixReachTheModule) {
  RunSetup job;
  job.source = "[global g]\n[extern e]\nsegment code\ng: call e\n";
  job.args = {"-f", "obj", "--prefix", "_", "--POSTFIX", "@1", "t.asm", "-o", "t.obj"};
  RunResult r = run_fenk(job);
  // Stops here on failure, since the searches below need a module to look in.
  ASSERT_EQ(r.status, 0) << r.err;
  std::string obj = r.file("t.obj");
  // Names in an object module carry a length byte: "_" + "g" + "@1" is 4 characters, hence \x04.
  // Including it proves the name ends there. The next check wants the same for the external e.
  EXPECT_NE(obj.find("\x04_g@1"), std::string::npos);
  EXPECT_NE(obj.find("\x04_e@1"), std::string::npos);
}

}  // namespace
