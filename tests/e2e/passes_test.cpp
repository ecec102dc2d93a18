// Whole-program cases for the pass loop and the driver's own directives:
// bytes, messages and exit status compared exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/run_fenk.h"

using fenk_test::assemble;
using fenk_test::hex;
using fenk_test::RunResult;
using fenk_test::RunSetup;
using fenk_test::run_fenk;

namespace {

// One program that must assemble without any message; `bytes` is the whole of t.bin as spaced hex.
struct BytesCase {
  const char* name;
  const char* source;
  const char* bytes;
};

class DriverBytes : public ::testing::TestWithParam<BytesCase> {};

// The status check prints stderr on failure, so a broken case shows its message. Standard error is
// then compared with the empty string, because a warning would leave the status at 0.
TEST_P(DriverBytes, AssemblesToExactBytes) {
  const BytesCase& c = GetParam();
  RunResult r = assemble(c.source);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(hex(r.file("t.bin")), c.bytes);
}

// Offsets can be worked out by hand. In local_labels the first jump takes 3 bytes, .x is at 3 and
// `other` at 4; the backward jump ends at 6, so its displacement is 3 - 6 = -3, or fd. In
// times_and_dollar $-$$ is 1 after the first byte, which leaves 3 - 1 = 2 repetitions. In
// absolute_block foo is 0x100 and bar is 0x104, and the reservations add nothing to the output.
const BytesCase kBytes[] = {
    {"equ_number", "x equ 5\nmov ax, x\n", "b8 05 00"},
    {"equ_forward", "mov ax, x\nx equ 0x1234\n", "b8 34 12"},
    {"equ_seg_off", "y equ 1234h:10h\nmov ax, seg y\nmov bx, y\n", "b8 34 12 bb 10 00"},
    {"absolute_block",
     "[absolute 0x100]\nfoo: resb 4\nbar: resw 1\n[section .text]\nmov ax, bar\nmov ax, foo\n",
     "b8 04 01 b8 00 01"},
    {"absolute_dollar", "[absolute 0x200]\nhere: equ $\n[section .text]\ndw here\n", "00 02"},
    {"bits_switch", "[bits 32]\nmov eax, 1\n[bits 16]\nmov eax, 1\n",
     "b8 01 00 00 00 66 b8 01 00 00 00"},
    {"cpu_then_bits_ok", "[bits 32]\n[cpu 286]\nnop\n", "90"},
    {"list_switch", "[list -]\nnop\n[list +]\nnop\n", "90 90"},
    {"directive_with_comment", "[bits 32] ; comment\nmov eax, 1\n", "b8 01 00 00 00"},
    {"times_and_dollar", "db 1\ntimes 3-($-$$) db 0x90\n", "01 90 90"},
    {"local_labels", "main: jmp .x\n.x: nop\nother: jmp main.x\n", "e9 00 00 90 eb fd"},
};

// The case name becomes part of the test name, so googletest needs it to be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Driver, DriverBytes, ::testing::ValuesIn(kBytes),
                         [](const auto& p) { return std::string(p.param.name); });

// `messages` is the complete standard error, not an extract. A case with status 0 is either a
// warning or a run that must stay silent.
struct MessageCase {
  const char* name;
  const char* source;
  int status;
  const char* messages;
};

class DriverMessages : public ::testing::TestWithParam<MessageCase> {};

// Comparing all of stderr also catches a second message that follows from the first error.
TEST_P(DriverMessages, ReportsExactly) {
  const MessageCase& c = GetParam();
  RunResult r = assemble(c.source);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.messages);
  // An error never leaves an output file behind.
  if (c.status != 0) {
    EXPECT_FALSE(r.exists("t.bin"));
  }
}

// In line_beyond_address_space the size is 0x7fffffff * 0x7fffffff = 4611686014132420609, so the
// product has to be formed in 64 bits to be printed correctly. The two warning cases form a pair:
// the same lone label is reported with orphan-labels on, and passes silently once a later
// directive turns it off again.
const MessageCase kMessages[] = {
    {"equ_without_label", "equ 5\n", 1, "t.asm:1: error: EQU not preceded by label\n"},
    {"equ_bad_syntax", "x equ eax\n", 1, "t.asm:1: error: bad syntax for EQU\n"},
    {"bits_64", "[bits 64]\nnop\n", 1,
     "t.asm:1: error: `64' is not a valid segment size; must be 16 or 32\n"},
    {"cpu_below_386", "[cpu 286]\n[bits 32]\n", 1,
     "t.asm:2: error: cannot specify 32-bit segment on processor below a 386\n"},
    {"cpu_unknown", "[cpu 80386]\n", 1, "t.asm:1: error: unknown 'cpu' type\n"},
    {"unknown_directive", "[foo bar]\n", 1, "t.asm:1: error: unrecognised directive [foo]\n"},
    {"list_bad", "[list x]\n", 1, "t.asm:1: error: invalid parameter to \"list\" directive\n"},
    {"warning_bad", "[warning +nosuch]\n", 1,
     "t.asm:1: error: invalid warning id in WARNING directive\n"},
    {"warning_on", "[warning +orphan-labels]\nfoo\n", 0,
     "t.asm:2: warning: label alone on a line without a colon might be in error\n"},
    {"warning_off_again", "[warning +orphan-labels]\n[warning -orphan-labels]\nfoo\n", 0, ""},
    {"extern_bad_name", "[extern 1abc]\n", 1, "t.asm:1: error: identifier expected after EXTERN\n"},
    {"global_bad_name", "[global 1abc]\n", 1, "t.asm:1: error: identifier expected after GLOBAL\n"},
    {"common_no_size", "[common foo]\n", 1,
     "t.asm:1: error: no size specified in COMMON declaration\n"},
    {"common_bad_size", "[common foo xyz]\n", 1,
     "t.asm:1: error: invalid size specified in COMMON declaration\n"},
    {"debug_bad_id", "[debug 9x]\n", 1, "t.asm:1: error: identifier expected after DEBUG\n"},
    {"absolute_not_reloc", "[absolute eax]\n", 1,
     "t.asm:1: error: cannot use non-relocatable expression as ABSOLUTE address\n"},
    {"negative_reservation", "resb -1\n", 1,
     "t.asm:1: error: attempt to reserve negative quantity of space\n"},
    {"line_beyond_address_space", "times 0x7fffffff resb 0x7fffffff\n", 1,
     "t.asm:1: error: line produces 4611686014132420609 bytes, more than the 32-bit address "
     "space holds\n"},
    {"first_pass_error_stops", "db 1\n[bits 7]\nnop\n", 1,
     "t.asm:2: error: `7' is not a valid segment size; must be 16 or 32\n"},
};

INSTANTIATE_TEST_SUITE_P(Driver, DriverMessages, ::testing::ValuesIn(kMessages),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RunModes, PreprocessOnlyWritesLineMarkers) {
  RunSetup job;
  job.source = "db 1\n%define X 2\ndb X\n";
  job.args = {"-e", "t.asm"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "%line 1+1 t.asm\ndb 1\n\ndb 2\n");
}

// x is an ordinary symbol, and no assembly pass runs here to give it a value, so the %if cannot be
// decided. Only the central part of the message is matched, and t.i must not remain although -o
// asked for it.
TEST(RunModes, PreprocessOnlyToFileAndSymbolsRefused) {
  RunSetup job;
  job.source = "%if x\n%endif\n";
  job.args = {"-e", "t.asm", "-o", "t.i"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("symbol references not supported in preprocess-only mode"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(r.exists("t.i"));
}

// The target is the source name without its extension. With -M the rule goes to standard output
// and nothing is assembled, hence the check that no file named t appears.
TEST(RunModes, DependenciesListIncludedFiles) {
  RunSetup job;
  job.source = "%include \"a.inc\"\nnop\n";
  job.files["a.inc"] = "db 1\n";
  job.args = {"-M", "t.asm"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "t: t.asm a.inc\n");
  EXPECT_FALSE(r.exists("t"));
}

// The wrap is decided by the length already written. "t: t.asm" and the first name make 8 + 1 + 29
// = 38 columns, so the second name still joins the line and brings it to 68. That is past 62, so a
// backslash follows and the third name starts a new line after three spaces.
TEST(RunModes, DependencyLineWrapsAfterSixtyTwoColumns) {
  RunSetup job;
  std::string a(29, 'a'), b(29, 'b'), c(29, 'c');
  job.source = "%include \"" + a + "\"\n%include \"" + b + "\"\n%include \"" + c + "\"\n";
  job.files[a] = job.files[b] = job.files[c] = "nop\n";
  job.args = {"-M", "t.asm"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "t: t.asm " + a + " " + b + " \\\n   " + c + "\n");
}

TEST(RunModes, PlainReaderFollowsLineMarkers) {
  RunSetup job;
  job.source = "%line 10+2 other.asm\n[foo]\n%line bogus\n";
  job.args = {"-a", "t.asm", "-o", "t.bin"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "other.asm:10: error: unrecognised directive [foo]\n"
            "other.asm:12: error: label or instruction expected at start of line\n");
}

// With -a the bracketed directive goes to the assembler as written. The result shows that it took
// effect: a 4-byte immediate and no 66 prefix, which 16-bit mode would need.
TEST(RunModes, PlainReaderDoesNotExpandMacros) {
  RunSetup job;
  job.source = "[bits 32]\nmov eax, 2\n";
  job.args = {"-a", "t.asm", "-o", "t.bin"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.file("t.bin")), "b8 02 00 00 00");
}

// rfind with position 0 matches only at the start of the output, and the text after "1+" is left
// open so that the exact number of passes may change. The first jump is forced near and takes
// bytes 0 to 2. The second is at 3 and ends at 5, ten nops before fwd, so it becomes eb 0a.
TEST(Passes, OptimizerReportsPassCount) {
  RunSetup job;
  job.source = "jmp near fwd\njmp fwd\ntimes 10 nop\nfwd: nop\n";
  job.args = {"-O3", "-Ov", "t.asm", "-o", "t.bin"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("info:: assembly required 1+", 0), 0u) << r.out;
  // The short jump was chosen once the target was known.
  EXPECT_EQ(hex(r.file("t.bin").substr(3, 2)), "eb 0a");
}

// The target directly follows the jump, as close as it can be, and the jump still takes the 3-byte
// form with displacement 0.
TEST(Passes, WithoutOptimizationForwardJumpsStayNear) {
  RunResult r = assemble("jmp fwd\nfwd: nop\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.file("t.bin")), "e9 00 00 90");
}

// The preprocessor's later passes reuse the texts its first pass made of
// plain lines only while they read the same lines with the same macro names.
// Here the first pass of an optimised run guesses the jump short, so the
// condition holds only in the later passes: they define a macro the first
// pass did not, and the line after it must be expanded although the first
// pass passed it through.
TEST(Passes, MacroDefinedOnlyInLaterPassesIsExpanded) {
  const char* source =
      "        bits 16\n"
      "start:  jmp target\n"
      "after:\n"
      "%if after - start > 2\n"
      "%define VALUE 7\n"
      "%endif\n"
      "        mov ax, VALUE\n"
      "        times 200 nop\n"
      "target: ret\n";
  RunResult r = assemble(source, {"-O3"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A short jump would make after - start 2, and the near one makes it 3, so the %if holds only
  // once the jump has grown. The target is at 3 + 3 + 200 = 206 and the jump ends at 3, which
  // gives 203, or cb 00, too far for a short jump. The last three bytes are mov ax, 7, the proof
  // that VALUE was expanded.
  EXPECT_EQ(hex(r.file("t.bin").substr(0, 6)), "e9 cb 00 b8 07 00");
}

// The first line is valid and the error comes on the second, so neither the binary nor the listing
// may survive a run that began well.
TEST(Passes, ListingIsDeletedOnError) {
  RunSetup job;
  job.source = "nop\n[bits 9]\n";
  job.args = {"t.asm", "-o", "t.bin", "-l", "t.lst"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.exists("t.bin"));
  EXPECT_FALSE(r.exists("t.lst"));
}

// The message carries the program's name and no source position, because the failure does not
// belong to any line of t.asm.
TEST(Passes, OutputToMissingDirectoryIsFatal) {
  RunSetup job;
  job.source = "nop\n";
  job.args = {"t.asm", "-o", "no/such/dir/t.bin"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fenk: fatal: unable to open output file `no/such/dir/t.bin'\n");
}

}  // namespace

namespace {

// A segment may be defined on any line after the group that lists it, so `nosuch` can be called
// undefined only when the whole source has been read. The module must be gone even though the
// error comes that late.
TEST(Passes, ErrorWhileWritingTheModuleDeletesIt) {
  RunSetup job;
  job.source = "[group dgroup nosuch]\nsegment code\nnop\n";
  job.args = {"-f", "obj", "t.asm", "-o", "t.obj"};
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("group `dgroup' contains undefined segment `nosuch'"), std::string::npos)
      << r.err;
  EXPECT_FALSE(r.exists("t.obj"));
}

}  // namespace

namespace {

// A write that fails (a full device) fails the run; the device itself is
// never removed by the clean-up that follows.
TEST(Passes, WriteFailuresAreErrorsAndDevicesSurvive) {
  // On Linux /dev/full can be opened, but every write to it fails for lack of space, so these
  // cases reach the write errors and not the open error. Systems without a writable /dev/full skip
  // the test.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // One case for each kind of output: flat binary, object module, listing and preprocessed text.
  // The listing has a message of its own; the others share one.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"t.asm", "-o", "/dev/full"}, "fenk: error: unable to write output file `/dev/full'\n"},
      {{"-f", "obj", "t.asm", "-o", "/dev/full"},
       "fenk: error: unable to write output file `/dev/full'\n"},
      {{"t.asm", "-o", "t.bin", "-l", "/dev/full"},
       "fenk: error: unable to write listing file `/dev/full'\n"},
      {{"-e", "t.asm", "-o", "/dev/full"}, "fenk: error: unable to write output file `/dev/full'\n"},
  };
  for (const auto& c : cases) {
    RunSetup job;
    job.source = "nop\n";
    job.args = c.args;
    RunResult r = run_fenk(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    // This matters for the listing case, the only one that names t.bin: a binary whose listing
    // could not be written must not be kept.
    EXPECT_FALSE(r.exists("t.bin"));
    struct stat st;
    // The assertion stops the test if the device is gone, so st is read only after stat has filled
    // it. A device replaced by a regular file would still pass stat, and S_ISCHR tells the two
    // apart.
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/full was replaced";
  }
}

}  // namespace

namespace {

// args is taken by value so that the fixed tail can be appended to it. Callers pass options only:
// the source and the output name t.out are added here, the same for every format, so that two runs
// can be compared file by file.
RunResult run_with(const std::string& source, std::vector<std::string> args) {
  RunSetup job;
  job.source = source;
  args.insert(args.end(), {"t.asm", "-o", "t.out"});
  job.args = args;
  return run_fenk(job);
}

// An EQU that names a label defined further down stands for the label's
// segment and offset, as the expression written in its place does.
struct ForwardEquCase {
  const char* name;
  const char* format;
  const char* with_equ;  // the EQU before the label
  const char* in_place;  // the same program with the value written in place
};

// The first entry must stay first, because the test below uses it by index for its exact bytes and
// for the unoptimised runs. chained_equ goes through two forward EQUs: c is at 0x102 after the
// data word, so a is 0x104, the same as c+2 written directly.
const ForwardEquCase kForwardEqu[] = {
    {"org_offset", "bin", "org 0x7c00\ny: equ x+1\nmov al, [y]\nx: db 0\n",
     "org 0x7c00\nmov al, [x+1]\nx: db 0\n"},
    {"other_section", "bin",
     "y equ msg+2\nmov ax, y\njmp y\n[section .data]\nmsg: db 1, 2, 3\n",
     "mov ax, msg+2\njmp msg+2\n[section .data]\nmsg: db 1, 2, 3\n"},
    {"obj_segment", "obj",
     "segment code\ny equ x\nmov ax, y\ndd y\nsegment data\nx: dw 5\n",
     "segment code\nmov ax, x\ndd x\nsegment data\nx: dw 5\n"},
    {"chained_equ", "bin", "org 0x100\na equ b+1\nb equ c+1\ndw a\nc: db 0\n",
     "org 0x100\ndw c+2\nc: db 0\n"},
};

TEST(ForwardEqu, TakesTheSegmentOfTheLabel) {
  for (const ForwardEquCase& c : kForwardEqu) {
    // Each pair is compared at several optimisation levels, since the levels allow different
    // numbers of passes in which the label's value can settle.
    for (const char* level : {"-O2", "-O3", "-O9"}) {
      RunResult fwd = run_with(c.with_equ, {"-f", c.format, level});
      RunResult back = run_with(c.in_place, {"-f", c.format, level});
      // The program with the value in place is the reference. If it fails to assemble the
      // comparison means nothing, so the test stops here.
      ASSERT_EQ(back.status, 0) << c.name << back.err;
      EXPECT_EQ(fwd.status, 0) << c.name << " " << level << fwd.err;
      EXPECT_EQ(fwd.err, "") << c.name << " " << level;
      EXPECT_EQ(hex(fwd.file("t.out")), hex(back.file("t.out"))) << c.name << " " << level;
    }
  }
  // The comparisons above would miss an error common to both programs, so one result is fixed by
  // hand. The mov takes 3 bytes from 0x7c00, x is at 0x7c03 and y is 0x7c04, stored as 04 7c; the
  // final 00 is x itself.
  EXPECT_EQ(hex(run_with(kForwardEqu[0].with_equ, {"-O2"}).file("t.out")), "a0 04 7c 00");
  // Without optimisation the forward reference stays an error.
  for (const char* level : {"-O0", "-O1"}) {
    RunResult r = run_with(kForwardEqu[0].with_equ, {level});
    EXPECT_EQ(r.status, 1) << level;
    EXPECT_EQ(r.err, "t.asm:2: error: symbol `x' not defined before use\n") << level;
  }
}

// A program whose jumps need more passes than -O2 allows: the final pass at
// the limit writes the same listing, map and symbols as a run that settles.
struct PassLimitCase {
  const char* name;
  const char* format;
  const char* source;
};

// The distances make one jump push the other over the limit. The second jump must cross 128 nops,
// one more than a short jump reaches, so it grows from 2 to 3 bytes. The first then has to cross
// 125 + 3 = 128 instead of 127 and must grow too, but only after the second has. Changing either
// nop count breaks this chain.
const PassLimitCase kPassLimit[] = {
    {"bin_listing_and_map", "bin",
     "[map all t.map]\norg 100h\nstart:\njmp t2\ntimes 125 nop\njmp t1\nt2: times 128 nop\n"
     "t1: ret\nsize equ t1-start\n"},
    {"obj_publics", "obj",
     "segment code public class=CODE\nglobal t1, t2, start, size\nextern ext\nstart:\n"
     "jmp t2\ntimes 125 nop\njmp t1\nt2: times 128 nop\nt1: ret\ncall ext\nsize equ t1-start\n"},
    {"obj_borland_debug", "obj",
     "segment code public class=CODE\nglobal t1\nstart:\njmp t2\ntimes 125 nop\njmp t1\n"
     "t2: times 128 nop\nt1: ret\n"},
};

TEST(PassLimit, FinalPassWritesListingMapAndSymbols) {
  for (const PassLimitCase& c : kPassLimit) {
    // -Ov makes each run report its passes on standard output, which the check on the two outputs
    // below depends on.
    std::vector<std::string> extra = {"-f", c.format, "-Ov", "-l", "t.lst"};
    // The debug options are chosen by the case's name, so renaming that entry would quietly drop
    // them.
    if (std::string(c.name) == "obj_borland_debug") extra.insert(extra.end(), {"-g", "-F", "borland"});
    // Both runs start from the same options and differ only in the level added next.
    std::vector<std::string> limited = extra, settled = extra;
    limited.push_back("-O2");
    settled.push_back("-O9");
    RunResult lim = run_with(c.source, limited);
    RunResult set = run_with(c.source, settled);
    ASSERT_EQ(set.status, 0) << c.name << set.err;
    // The fixture must reach the limit at -O2 and settle at -O9.
    ASSERT_NE(lim.out, set.out) << c.name;
    EXPECT_EQ(lim.status, 0) << c.name << lim.err;
    // Warnings must match too: the run that stops at the limit may neither lose one nor add one.
    EXPECT_EQ(lim.err, set.err) << c.name;
    EXPECT_EQ(hex(lim.file("t.out")), hex(set.file("t.out"))) << c.name;
    // Checked separately because two missing listings could not be told from two equal ones by the
    // comparison alone.
    EXPECT_TRUE(lim.exists("t.lst")) << c.name;
    EXPECT_EQ(lim.file("t.lst"), set.file("t.lst")) << c.name;
    // Only the bin case asks for a map, through its [map all t.map] line; the obj cases name none.
    EXPECT_EQ(lim.file("t.map"), set.file("t.map")) << c.name;
  }
}

}  // namespace
