// Hostile inputs: sources built to exhaust memory, time, the stack or file
// handles. Every run must end with a message and an exit status, never a
// crash, a hang or a half-written output file. Each run is capped (address
// space, file size, real time) so that a runaway cannot hurt the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run_fenk.h"

using fenk_test::LiveRun;
using fenk_test::RunResult;
using fenk_test::RunSetup;
using fenk_test::run_fenk;
using fenk_test::start_fenk;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// A capped run of "fenk t.asm -o t.bin" plus `extra` arguments.
RunResult capped(const std::string& source, uint64_t memory_mib = 1024, int seconds = 60,
                 std::map<std::string, std::string> files = {},
                 std::vector<std::string> extra = {}) {
  RunSetup job;
  job.source = source;
  job.files = std::move(files);
  job.args = std::move(extra);
  job.args.insert(job.args.end(), {"t.asm", "-o", "t.bin"});
  job.limits.address_space = memory_mib * kMiB;
  job.limits.file_size = 256 * kMiB;
  job.limits.wall_seconds = seconds;
  return run_fenk(job);
}

// The run ended by itself, with `status`, and an error left no output file.
void expect_clean_end(const RunResult& r, int status) {
  EXPECT_FALSE(r.timed_out) << "killed after the time limit";
  EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal << "\n" << r.err.substr(0, 2000);
  EXPECT_EQ(r.status, status) << r.err.substr(0, 2000);
  if (status != 0) {
    EXPECT_FALSE(r.exists("t.bin"));
  }
}

// `text` begins with `prefix`.
::testing::AssertionResult starts_with(const std::string& text, const std::string& prefix) {
  if (text.compare(0, prefix.size(), prefix) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "messages\n" << text.substr(0, 1000)
                                       << "\ndo not begin with\n" << prefix;
}

// Removes the scratch directory of a run that wrote large files.
void discard(const RunResult& r) {
  std::error_code ec;
  std::filesystem::remove_all(r.dir, ec);
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// ---------------------------------------------------------------------------
// Long lines

TEST(HostileLines, TenMegabyteLineOfDataAssembles) {
  // 5 million items on one line: every stage must be linear in its length.
  const size_t items = 5 * 1000 * 1000;
  RunResult r = capped("db " + repeat("7,", items - 1) + "7\n", 4096, 120);
  expect_clean_end(r, 0);
  EXPECT_EQ(r.err, "");
  std::string out = r.file("t.bin");
  EXPECT_EQ(out.size(), items);
  EXPECT_EQ(out.find_first_not_of('\x07'), std::string::npos);
  discard(r);
}

TEST(HostileLines, TenMegabyteStringAndCommentAndIdentifier) {
  std::string s(10 * kMiB, 'x');
  RunResult r = capped("db '" + s + "'\nnop ;" + s + "\n", 1024, 60);
  expect_clean_end(r, 0);
  EXPECT_EQ(r.file("t.bin"), s + "\x90");
  discard(r);

  // A 10 MB name is cut for lookups but is still one label.
  r = capped(s + ": dw " + s + "\n", 1024, 60);
  expect_clean_end(r, 0);
  EXPECT_EQ(r.file("t.bin"), std::string(2, '\0'));
  discard(r);
}

TEST(HostileLines, MillionCharacterLinesThroughThePreprocessor) {
  struct Case {
    const char* name;
    std::string source;
    int status;
    std::string bytes;     // expected output, when status is 0
    const char* message;   // expected start of the messages, when status is 1
  };
  const Case cases[] = {
      {"many_calls", "%define X 1\n%define Y(a) a\ndb " + repeat("Y(X),", 200000) + "0\n", 0,
       std::string(200000, '\1') + '\0', ""},
      {"one_braced_argument", "%define ID(a) a\ndb ID({" + repeat("2,", 500000) + "2})\n", 0,
       std::string(500001, '\2'), ""},
      {"assign_of_long_sum", "%define X 1\n%assign n " + repeat("X+", 333333) + "X\ndb n\n", 0,
       std::string(1, static_cast<char>(333334 & 0xFF)), ""},
      {"unterminated_call", "%define ID(a) a\ndb ID(" + repeat("3,", 500000) + "\n", 1, "",
       "t.asm:2: error: macro call expects terminating `)'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = capped(c.source, 2048, 60);
    expect_clean_end(r, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.file("t.bin"), c.bytes);
    } else {
      EXPECT_TRUE(starts_with(r.err, c.message));
    }
    discard(r);
  }
}

TEST(HostileLines, LineNumbersFromMarkersWrapAt32Bits) {
  // The line after the marker is number 2147483647, the next one
  // 2147483647 + 1, in both readers.
  for (const char* reader : {"", "-a"}) {
    SCOPED_TRACE(reader);
    std::vector<std::string> extra;
    if (*reader) extra.push_back(reader);
    RunResult r = capped("%line 2147483647+1 x\nnop\nfoo bar\n", 256, 30, {}, extra);
    expect_clean_end(r, 1);
    EXPECT_EQ(r.err, "x:-2147483648: error: parser: instruction expected\n");
  }
  RunResult r = capped("%line 99999999999999+99999999999 x\nnop\n", 256, 30, {}, {"-a"});
  expect_clean_end(r, 0);
  EXPECT_EQ(r.file("t.bin"), "\x90");
}

// ---------------------------------------------------------------------------
// Deep nesting: the evaluator recurses, so nesting must be bounded with a
// message long before the stack is.

TEST(HostileNesting, DeepExpressionsAreRefused) {
  const size_t n = 100000;
  struct Case {
    const char* name;
    std::string source;
    const char* message;
  };
  const Case cases[] = {
      {"parentheses", "mov ax, " + repeat("(", n) + "1" + repeat(")", n) + "\n",
       "t.asm:1: error: expression nested too deeply\n"},
      {"unclosed_parentheses", "mov ax, " + repeat("(", n) + "1\n",
       "t.asm:1: error: expression nested too deeply\n"},
      {"unary_minus", "dw " + repeat("-", n) + "1\n",
       "t.asm:1: error: expression nested too deeply\n"},
      {"minus_and_parentheses", "dd " + repeat("-(", n / 2) + "1" + repeat(")", n / 2) + "\n",
       "t.asm:1: error: expression nested too deeply\n"},
      {"seg_chain", "dw " + repeat("seg ", n) + "x\nx:\n",
       "t.asm:1: error: expression nested too deeply\n"},
      {"effective_address", "mov ax, [" + repeat("(", n) + "bx" + repeat(")", n) + "]\n",
       "t.asm:1: error: expression nested too deeply\n"},
      {"preprocessor_condition",
       "%if " + repeat("(", n) + "1" + repeat(")", n) + "\nnop\n%endif\n",
       "t.asm:1: error: expression nested too deeply\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = capped(c.source, 1024, 30);
    expect_clean_end(r, 1);
    EXPECT_TRUE(starts_with(r.err, c.message));
  }
}

TEST(HostileNesting, LongFlatExpressionIsNotNesting) {
  // A million operators in a row are a long expression, not a deep one.
  RunResult r = capped("dd " + repeat("1+", 1000000) + "1\n", 2048, 60);
  expect_clean_end(r, 0);
  EXPECT_EQ(r.file("t.bin"), std::string("\x41\x42\x0f\x00", 4));
  discard(r);
}

// ---------------------------------------------------------------------------
// Macros that come back to themselves

TEST(HostileMacros, SelfPastingMacroStopsWithMessage) {
  // The expansion pastes a and b into ab, which calls itself again.
  RunResult r = capped("%define ab(x) a %+ b(x)\nab(1)\n", 512, 30);
  expect_clean_end(r, 1);
  EXPECT_TRUE(
      starts_with(r.err, "t.asm:2: error: token pasting in macro expansion does not come to an end\n"));
}

TEST(HostileMacros, SelfPastingMacroOnAMillionCharacterLine) {
  if (fenk_test::sanitized_build()) GTEST_SKIP() << "too slow under the sanitizers for its time limit";
  // Every rescan walks the whole line, so the bound on rescans must shrink as
  // the line grows: this ends within seconds, not after a thousand walks.
  RunResult r = capped("%define ab(x) a %+ b(x)\nab(1) " + repeat("x,", 500000) + "\n", 2048, 30);
  expect_clean_end(r, 1);
  EXPECT_TRUE(
      starts_with(r.err, "t.asm:2: error: token pasting in macro expansion does not come to an end\n"));
  discard(r);
}

TEST(HostileMacros, ThousandRescansAfterPastingComeOut) {
  // x0 pastes into x1, x1 into x2, ... x999 into x1000: one rescan each.
  std::string src;
  for (int i = 0; i < 1000; ++i)
    src += "%define x" + std::to_string(i) + " x %+ " + std::to_string(i + 1) + "\n";
  src += "%define x1000 nop\nx0\n";
  RunResult r = capped(src, 512, 60);
  expect_clean_end(r, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.file("t.bin"), "\x90");
}

TEST(HostileMacros, RecursionThroughRepAndArgumentsEnds) {
  // A macro never expands inside its own expansion: the inner name is left
  // as it stands and the line parser says what it makes of it.
  struct Case {
    const char* name;
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      {"through_rep", "%macro m 0\n%rep 2\nm\n%endrep\n%endmacro\nm\n",
       "t.asm:6: error: symbol `m' redefined\n"},
      {"through_nested_rep", "%macro m 0\n%rep 3\n%rep 3\nm\n%endrep\n%endrep\n%endmacro\nm\n",
       "t.asm:8: error: symbol `m' redefined\n"},
      {"through_own_argument", "%macro m 1\n%1 %1\n%endmacro\nm m\n",
       "t.asm:4: error: parser: instruction expected\n"},
      {"body_calls_itself_with_argument", "%macro m 1\nm %1\n%endmacro\nm m\n",
       "t.asm:4: error: parser: instruction expected\n"},
      {"line_macro_in_own_argument", "%define f(x) f(x) x\nf(f(1))\n",
       "t.asm:2: error: parser: instruction expected\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = capped(c.source, 512, 30);
    expect_clean_end(r, 1);
    EXPECT_TRUE(starts_with(r.err, c.message));
  }
}

TEST(HostileMacros, UnterminatedCallsBackIntoTheMacroEnd) {
  // A call without its `)' runs to the end of the line, across the ends of
  // the expansions it is inside; the macros of those expansions must stay
  // unable to expand again. Each source ends with a few messages.
  struct Case {
    const char* name;
    const char* source;
    int line;
  };
  const Case cases[] = {
      {"calls_itself_twice", "%define f(P)f(f(\nf(\n", 2},
      {"blank_before_parenthesis", "%define f(P) f ( f (\nf (\n", 2},
      {"two_macros_in_turn", "%define f(x) g(\n%define g(x) f(\nf(\n", 3},
      {"through_argument", "%define f(P) P f(\nf(f(\n", 2},
      {"argument_grows", "%define f(P) f(P P\nf(x\n", 2},
      {"arguments_swap", "%define f(P,Q) f(Q,P\nf(a,b\n", 2},
      {"outer_call_of_inner", "%define f(P) f(\n%define g(P) f(g(\ng(\n", 3},
      {"plain_name_between", "%define g(P) g ( g ( f g\n%define f g ( P (\nf (\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = capped(c.source, 256, 30);
    expect_clean_end(r, 1);
    EXPECT_TRUE(starts_with(r.err, "t.asm:" + std::to_string(c.line) +
                                       ": error: macro call expects terminating `)'\n"));
    EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 1000);
  }
}

TEST(HostileMacros, ExplosiveExpansionStopsWithMessage) {
  if (fenk_test::sanitized_build()) GTEST_SKIP() << "the sanitizers' quarantine grows the memory in use";
  // Finite but far too large: each level doubles its argument (2^40 tokens),
  // or each of a hundred thousand calls runs to the end of the line.
  std::string doubling = "%define d0(x) x x\n";
  for (int i = 1; i < 40; ++i)
    doubling += "%define d" + std::to_string(i) + "(x) d" + std::to_string(i - 1) + "(x x)\n";
  doubling += "d39(y)\n";
  struct Case {
    const char* name;
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {"doubling", doubling, "t.asm:41: error: macro expansion grows too large\n"},
      {"unterminated_calls", "%define f(P) P\n" + repeat("f( ", 100000) + "\n",
       "t.asm:2: error: macro call expects terminating `)'\n"},
      {"nested_calls", "%define f(P) P\n" + repeat("f(", 100000) + repeat(")", 100000) + "\n",
       "t.asm:2: error: macro expansion grows too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = capped(c.source, 512, 60);
    expect_clean_end(r, 1);
    EXPECT_TRUE(starts_with(r.err, c.message));
    EXPECT_NE(r.err.find("error: macro expansion grows too large\n"), std::string::npos);
    EXPECT_LT(r.err.size(), 20000u) << r.err.substr(0, 1000);
  }
}

TEST(HostileMacros, RecursionInsideAMillionRepeatsEnds) {
  // Each of the repeats reports; the run still ends (errors do not pile up
  // into memory) and no output is left.
  RunResult r = capped("%macro m 1\n%rep 100000\nm %1\n%endrep\n%endmacro\nm nop\n", 512, 60);
  expect_clean_end(r, 1);
  EXPECT_TRUE(starts_with(r.err, "t.asm:6: error: symbol `m' redefined\n"));
}

// ---------------------------------------------------------------------------
// Include files

TEST(HostileIncludes, FileIncludingItselfStops) {
  RunResult r = capped("nop\n%include \"t.asm\"\n", 1024, 60);
  expect_clean_end(r, 1);
  EXPECT_EQ(r.err, "t.asm:2: fatal: include file `t.asm' nested too deeply\n");

  // The same through a second file.
  r = capped("%include \"a.inc\"\n", 1024, 60, {{"a.inc", "%include \"t.asm\"\n"}});
  expect_clean_end(r, 1);
  EXPECT_NE(r.err.find("nested too deeply"), std::string::npos) << r.err;
}

TEST(HostileIncludes, TwoHundredNestedFilesAssemble) {
  std::map<std::string, std::string> files;
  std::string expected;
  auto name = [](int i) { return std::string("f").append(std::to_string(i)).append(".inc"); };
  for (int i = 0; i < 200; ++i) {
    std::string body = std::string("db ").append(std::to_string(i)).append("\n");
    if (i + 1 < 200) body.append("%include \"").append(name(i + 1)).append("\"\n");
    files[name(i)] = body;
    expected += static_cast<char>(i);
  }
  RunResult r = capped("%include \"f0.inc\"\n", 512, 60, files, {"-l", "t.lst"});
  expect_clean_end(r, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.file("t.bin"), expected);
  EXPECT_TRUE(r.exists("t.lst"));
}

// ---------------------------------------------------------------------------
// Repetition

// Runs `source` with -e and reads a million lines of its expansion: the
// first hundred thousand, then the rest. The memory in use after the rest must
// stay where it was after the first part, and fenk must still be running.
void expect_expansion_in_flat_memory(const char* source) {
  RunSetup job;
  job.source = source;
  job.args = {"-e", "t.asm"};
  job.limits.address_space = 256 * kMiB;
  job.limits.cpu_seconds = 30;
  LiveRun run;
  start_fenk(job, run);
  uint64_t first = run.read_lines(100000);
  uint64_t early_kb = run.peak_rss_kb();
  uint64_t rest = run.read_lines(900000);
  uint64_t late_kb = run.peak_rss_kb();
  int status = run.stop();
  EXPECT_GE(first, 100000u);
  EXPECT_GE(rest, 900000u) << "output ended early, status " << status;
  EXPECT_EQ(status, 128 + 9) << "fenk ended by itself before it was stopped";
  ASSERT_GT(early_kb, 0u);
  EXPECT_LT(late_kb, early_kb + 4096) << "memory grew from " << early_kb << " kB to " << late_kb
                                      << " kB";
}

TEST(HostileRepeat, BillionRepeatsStreamInFlatMemory) {
  if (fenk_test::sanitized_build()) GTEST_SKIP() << "the sanitizers' quarantine grows the memory in use";
  // The expansion of %rep is produced line by line.
  expect_expansion_in_flat_memory("%rep 1000000000\nnop\n%endrep\n");
}

TEST(HostileRepeat, NestedRepeatsStreamInFlatMemory) {
  if (fenk_test::sanitized_build()) GTEST_SKIP() << "the sanitizers' quarantine grows the memory in use";
  // The memory in use follows the blocks that are live, not the repetitions
  // done: neither many inner repetitions nor many outer ones add to it.
  const char* const sources[] = {
      "%rep 2\n%rep 1000000000\nnop\n%endrep\n%endrep\n",
      "%rep 1000000000\n%rep 2\nnop\n%endrep\nhlt\n%endrep\n",
      "%rep 1000000000\n%rep 1\n%rep 1\nnop\n%endrep\n%endrep\n%endrep\n",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    expect_expansion_in_flat_memory(source);
  }
}

TEST(HostileTimes, CountBeyondSigned32BitsIsNegative) {
  RunResult r = capped("times 3000000000 db 0\n", 256, 30);
  expect_clean_end(r, 1);
  EXPECT_EQ(r.err, "t.asm:1: error: TIMES value -1294967296 is negative\n");
}

TEST(HostileTimes, FiftyMegabytesOfZerosIntoBin) {
  if (fenk_test::sanitized_build()) GTEST_SKIP() << "too slow under the sanitizers for its time limit";
  RunResult r = capped("times 50000000 db 0\n", 1024, 60);
  expect_clean_end(r, 0);
  EXPECT_EQ(r.err, "");
  std::string out = r.file("t.bin");
  EXPECT_EQ(out.size(), 50000000u);
  EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);
  discard(r);
}

// ---------------------------------------------------------------------------
// Files that cannot be used

TEST(HostileFiles, IncbinOfDirectoryOrMissingFile) {
  struct Case {
    const char* name;
    const char* source;
    const char* messages;
  };
  const Case cases[] = {
      {"directory", "nop\nincbin \"sub\"\n", "t.asm:2: error: `incbin': unable to open file `sub'\n"},
      {"dot", "incbin \".\"\n", "t.asm:1: error: `incbin': unable to open file `.'\n"},
      {"missing", "incbin \"missing.bin\"\n",
       "t.asm:1: error: `incbin': unable to open file `missing.bin'\n"},
      {"missing_with_counts", "incbin \"missing.bin\", 1, 2\n",
       "t.asm:1: error: `incbin': unable to open file `missing.bin'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = capped(c.source, 256, 30, {{"sub/keep", "x"}});
    expect_clean_end(r, 1);
    EXPECT_EQ(r.err, c.messages);
  }
}

TEST(HostileFiles, IncbinFallsBackToIncludePathPastADirectory) {
  // A directory of that name in the working directory is not the file.
  RunResult r = capped("incbin \"data\"\n", 256, 30, {{"data/x", ""}, {"inc/data", "AB"}},
                       {"-Iinc/"});
  expect_clean_end(r, 0);
  EXPECT_EQ(r.file("t.bin"), "AB");
}

TEST(HostileFiles, DirectoryAsSourceOrIncludeFile) {
  RunSetup job;
  job.files["sub/keep"] = "x";
  job.args = {"sub", "-o", "t.bin"};
  job.limits.wall_seconds = 30;
  RunResult r = run_fenk(job);
  expect_clean_end(r, 1);
  EXPECT_EQ(r.err, "fenk: fatal: unable to open input file `sub'\n");

  job.args = {"-a", "sub", "-o", "t.bin"};
  r = run_fenk(job);
  expect_clean_end(r, 1);
  EXPECT_EQ(r.err, "fenk: fatal: unable to open input file `sub'\n");

  r = capped("nop\n%include \"sub\"\n", 256, 30, {{"sub/keep", "x"}});
  expect_clean_end(r, 1);
  EXPECT_EQ(r.err, "t.asm:2: fatal: unable to open include file `sub'\n");

  job.source = "nop\n";
  job.args = {"-@", "sub", "t.asm", "-o", "t.bin"};
  r = run_fenk(job);
  expect_clean_end(r, 1);
  EXPECT_EQ(r.err, "fenk: error: unable to open response file `sub'\ntype `fenk -h' for help\n");
}

TEST(HostileFiles, OutputIntoMissingDirectory) {
  RunSetup job;
  job.source = "nop\n";
  job.limits.wall_seconds = 30;
  job.args = {"t.asm", "-o", "nodir/t.bin"};
  RunResult r = run_fenk(job);
  expect_clean_end(r, 1);
  EXPECT_EQ(r.err, "fenk: fatal: unable to open output file `nodir/t.bin'\n");
  EXPECT_FALSE(r.exists("nodir"));

  job.args = {"-e", "t.asm", "-o", "nodir/t.i"};
  r = run_fenk(job);
  expect_clean_end(r, 1);
  EXPECT_EQ(r.err, "fenk: fatal: unable to open output file `nodir/t.i'\n");
  EXPECT_EQ(r.out, "");

  // A listing that cannot be written fails the run and takes the output
  // file with it.
  job.args = {"t.asm", "-o", "t.bin", "-l", "nodir/t.lst"};
  r = run_fenk(job);
  expect_clean_end(r, 1);
  EXPECT_NE(r.err.find("error: unable to open listing file `nodir/t.lst'"), std::string::npos)
      << r.err;
}

TEST(HostileFiles, OutOfMemoryInFinalPassLeavesNoFiles) {
  if (fenk_test::sanitized_build()) GTEST_SKIP() << "needs an address-space cap";
  // Sizing needs no memory for the nearly 4 GB image; the final pass runs out while
  // filling it, with the output and the listing already open.
  RunResult r = capped("nop\ntimes 0x3fffff00 dd 0\n", 160, 60, {}, {"-l", "t.lst"});
  expect_clean_end(r, 1);
  EXPECT_EQ(r.err, "fenk: fatal: out of memory\n");
  EXPECT_FALSE(r.exists("t.lst"));
}

TEST(HostileFiles, UnwritableListingIsNotDeleted) {
  // The listing name is a directory: it cannot be opened, and the clean-up
  // after the error must not remove it.
  RunResult r = capped("nop\n", 256, 30, {{"lst/keep", "x"}}, {"-l", "lst"});
  expect_clean_end(r, 1);
  EXPECT_NE(r.err.find("error: unable to open listing file `lst'"), std::string::npos) << r.err;
  EXPECT_EQ(r.file("lst/keep"), "x");

  // An empty directory could be removed like a file.
  RunSetup job;
  job.source = "nop\n";
  job.dirs = {"empty"};
  job.args = {"t.asm", "-o", "t.bin", "-l", "empty"};
  job.limits.wall_seconds = 30;
  r = run_fenk(job);
  expect_clean_end(r, 1);
  EXPECT_TRUE(r.exists("empty"));

  // Likewise when an error ends the run before the listing is opened.
  job.source = "nop\n[bits 7]\n";
  r = run_fenk(job);
  expect_clean_end(r, 1);
  EXPECT_TRUE(r.exists("empty"));
}

// ---------------------------------------------------------------------------
// Bytes outside the source character set

TEST(HostileBytes, NulBytesAreReportedNotDropped) {
  struct Case {
    const char* name;
    std::string source;
    const char* messages;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"after_instruction", "nop\0junk\nmov ax, 1\n"s,
       "t.asm:1: error: source line contains a NUL byte\n"},
      {"at_line_start", "nop\n\0\0nop\n"s, "t.asm:2: error: source line contains a NUL byte\n"},
      {"inside_string", "db 'a\0b'\n"s, "t.asm:1: error: source line contains a NUL byte\n"},
      {"inside_comment", "nop ; \0\n"s, "t.asm:1: error: source line contains a NUL byte\n"},
      {"in_include_file", "%include \"a.inc\"\n"s, "a.inc:1: error: source line contains a NUL byte\n"},
  };
  for (bool plain : {false, true}) {
    for (const Case& c : cases) {
      if (plain && std::string(c.name) == "in_include_file") continue;
      SCOPED_TRACE(std::string(c.name) + (plain ? " (-a)" : ""));
      RunResult r = capped(c.source, 256, 30, {{"a.inc", "nop\0\n"s}},
                           plain ? std::vector<std::string>{"-a"} : std::vector<std::string>{});
      expect_clean_end(r, 1);
      EXPECT_EQ(r.err, c.messages);
    }
  }
}

TEST(HostileBytes, BytesAbove127) {
  // In strings and comments they are data; elsewhere they belong to no
  // token class and are syntax errors.
  RunResult r = capped("db '\xc3\xa9\xff\x80' ; \xfe\xff\nnop\n", 256, 30);
  expect_clean_end(r, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.file("t.bin"), "\xc3\xa9\xff\x80\x90");

  r = capped("db '\xc3\xa9\xff\x80' ; \xfe\xff\nnop\n", 256, 30, {}, {"-a"});
  expect_clean_end(r, 0);
  EXPECT_EQ(r.file("t.bin"), "\xc3\xa9\xff\x80\x90");

  RunSetup job;
  job.source = "db '\xc3\xa9\xff'\n";
  job.args = {"-e", "t.asm"};
  job.limits.wall_seconds = 30;
  r = run_fenk(job);
  expect_clean_end(r, 0);
  EXPECT_EQ(r.out, "%line 1+1 t.asm\ndb '\xc3\xa9\xff'\n");

  r = capped("%define \xe9x 1\n", 256, 30);
  expect_clean_end(r, 1);
  EXPECT_EQ(r.err, "t.asm:1: error: `%define' expects a macro identifier\n");

  r = capped("nop\n\xc3\xa9t\xe9: nop\nmov ax, \x80\n", 256, 30);
  expect_clean_end(r, 1);
  EXPECT_EQ(r.err,
            "t.asm:2: error: label or instruction expected at start of line\n"
            "t.asm:3: error: expression syntax error\n");
}

}  // namespace
