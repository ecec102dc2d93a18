// The command line as the fenk program shows it: information texts on
// standard output, messages on standard error, exit statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "driver/driver.h"
#include "driver/options.h"
#include "tests/support/run_fenk.h"

namespace {

using fenk_test::run_fenk;
using fenk_test::RunSetup;

// Clears the source name the setup starts with, so that the words given here are the whole command
// line. The case with no words depends on this, since it expects "no input file specified".
RunSetup args(std::vector<std::string> a) {
  RunSetup s;
  s.source_name.clear();
  s.args = std::move(a);
  return s;
}

TEST(CommandLineProgram, InformationRequests) {
  auto v = run_fenk(args({"-v"}));
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "FENK version 0.98.39 compiled on " + fenk::build_date() + "\n");
  EXPECT_EQ(v.err, "");

  auto hf = run_fenk(args({"-hf"}));
  EXPECT_EQ(hf.status, 0);
  const std::string tail =
      "\nresponse files should contain command line parameters, one per line.\n"
      "\nvalid output formats for -f are (`*' denotes default):\n"
      "  * bin       flat-form binary files (e.g. DOS .COM, .SYS)\n"
      "    obj       MS-DOS 16-bit/32-bit OMF object files\n";
  // Checked with ASSERT because the subtraction on the next line is unsigned: with an output
  // shorter than the tail it would wrap, and substr would throw instead of failing the test.
  ASSERT_GE(hf.out.size(), tail.size());
  EXPECT_EQ(hf.out.substr(hf.out.size() - tail.size()), tail);
  // With a start position of 0, rfind can match only at the very beginning, so this is a
  // starts-with test.
  EXPECT_EQ(hf.out.rfind("usage: fenk [-@ response file]", 0), 0u);

  // Words take effect in order. The switch comes before `-h', so the text shows orphan-labels as
  // on; `-q' comes after it and is not reached, so standard error stays empty.
  auto h = run_fenk(args({"-w+orphan-labels", "-h", "-q"}));
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("    orphan-labels           labels alone on lines without trailing `:' "
                       "(default on)\n"),
            std::string::npos);
  EXPECT_NE(h.out.find("For a list of debug formats, use -f <form> -y.\n"), std::string::npos);
  EXPECT_EQ(h.err, "");

  auto y = run_fenk(args({"-f", "obj", "-y"}));
  EXPECT_EQ(y.status, 0);
  EXPECT_EQ(y.out,
            "\nvalid debug formats for 'obj' output format are ('*' denotes default):\n"
            "  * borland   Borland Debug Records\n"
            "    null      Null debug format\n");
}

// Each case ends with status 1 and nothing on standard output. The help hint is not part of every
// failure: the bad `-O' level ends without it. In the `-F' case the name is looked up while `bin'
// is still the format, because `-f obj' comes later.
TEST(CommandLineProgram, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{}, "fenk: error: no input file specified\ntype `fenk -h' for help\n"},
      {{"a.asm", "b.asm"}, "fenk: error: more than one input file specified\ntype `fenk -h' for help\n"},
      {{"a.asm", "-o"}, "fenk: error: option `-o' requires an argument\ntype `fenk -h' for help\n"},
      {{"-f", "BIN", "a.asm"},
       "fenk: fatal: unrecognised output format `BIN' - use -hf for a list\n"
       "type `fenk -h' for help\n"},
      {{"-F", "borland", "-f", "obj", "a.asm"},
       "fenk: fatal: unrecognized debug format `borland' for output format `bin'\n"
       "type `fenk -h' for help\n"},
      {{"-O2x", "a.asm"}, "fenk: fatal: command line optimization level must be 'v', 0..3 or <nn>\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto r = run_fenk(args(c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLineProgram, MessagesFollowMessageStreamOptions) {
  // `-E' has to come before the word that fails, because it redirects only what is reported after
  // it. Two errors are reported, but the hint follows just once, at the end.
  auto e = run_fenk(args({"-E", "errs.txt", "-q"}));
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err, "");
  EXPECT_EQ(e.file("errs.txt"),
            "fenk: error: unrecognised option `-q'\nfenk: error: no input file specified\n"
            "type `fenk -h' for help\n");

  auto s = run_fenk(args({"-s", "-q"}));
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err, "");
  EXPECT_EQ(s.out,
            "fenk: error: unrecognised option `-q'\nfenk: error: no input file specified\n"
            "type `fenk -h' for help\n");
}

TEST(CommandLineProgram, EnvironmentAndResponseFiles) {
  RunSetup env = args({});
  // A value that does not begin with `-' names its own separator in its first character. Here that
  // is `|', so the words are `-f', `obj' and `-y'.
  env.env["FENKENV"] = "|-f|obj|-y";
  auto r = run_fenk(env);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  * borland"), std::string::npos);

  RunSetup resp = args({"-@", "resp.txt"});
  // One parameter per line: `-f' ends its line and takes `obj' from the next one.
  resp.files["resp.txt"] = "-f\nobj\n-y\n";
  r = run_fenk(resp);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("valid debug formats for 'obj'"), std::string::npos);

  RunSetup at = args({"@at.txt"});
  at.files["at.txt"] = "-v\n";
  r = run_fenk(at);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("FENK version", 0), 0u);
}

// A caller that runs fenk in its own process (the fuzz targets do) finds the
// message file of -E complete when the run returns, and no file left open.
TEST(CommandLineProgram, MessageFileIsClosedWhenTheRunReturns) {
  namespace fs = std::filesystem;
  // The process id keeps test programs running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("fenk-msgs-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string src = (dir / "t.asm").string(), msgs = (dir / "m.txt").string();
  // The temporary stream is destroyed at the end of the statement, which puts the source on disk
  // before the first run reads it.
  std::ofstream(src) << "mov ax, [\n";
  // The directory iterator holds a descriptor of its own while counting. It is part of both
  // counts, so it cancels out in the comparison.
  auto count_fds = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = count_fds();
  // Several runs in one process make a descriptor left open by each of them add up. They also show
  // that `-E' starts its file anew, as the text read back is one message each time.
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> words = {"fenk", "-E", msgs, src, "-o", (dir / "t.bin").string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of `words', which must not change while argv is in use.
    // The closing null pointer is not counted in the argument count.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    EXPECT_EQ(fenk::run_fenk(static_cast<int>(words.size()), argv.data()), 1);
    std::ifstream in(msgs);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, src + ":1: error: expression syntax error\n");
  }
  EXPECT_EQ(count_fds(), before);
  fs::remove_all(dir);
}

}  // namespace
