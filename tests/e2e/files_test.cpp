// Files as the shell hands them to fenk: pipes, FIFOs, process substitution,
// sources that change while a run goes on, outputs that would overwrite a
// source, interrupted runs, line markers and byte-order marks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_fenk.h"

using fenk_test::RunResult;
using fenk_test::RunSetup;
using fenk_test::run_fenk;

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

std::string scratch() {
  char tmpl[] = "/tmp/fenk-files-XXXXXX";
  if (!mkdtemp(tmpl)) return "/tmp";
  return tmpl;
}

// Runs a bash script in `dir` with $FENK naming the binary under test; every
// fenk in it runs under `timeout`, and a watchdog ends a script that still
// waits (on a FIFO nobody opens) later, so that a hang fails instead of
// blocking. Returns the script's exit status; standard error goes to dir/err.
int shell(const std::string& dir, const std::string& script) {
  std::string path = dir + "/script.sh";
  spit(path, "set -u\ncd '" + dir + "'\nFENK='timeout 10 " + fenk_test::fenk_binary() +
                 "'\nbody() {\n" + script +
                 "\n}\n( sleep 30; kill -KILL $$ ) >/dev/null 2>&1 &\nwatchdog=$!\n"
                 "body; st=$?\nkill $watchdog 2>/dev/null\nexit $st\n");
  int st = std::system(("bash '" + path + "' 2>'" + dir + "/err'").c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Bytes of `source` (with `files` beside it) assembled from plain files.
std::string reference(const std::string& source, const std::map<std::string, std::string>& files,
                      const std::vector<std::string>& extra = {}) {
  RunSetup job;
  job.source = source;
  job.files = files;
  job.args = extra;
  job.args.insert(job.args.end(), {"t.asm", "-o", "t.bin"});
  RunResult r = run_fenk(job);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.file("t.bin");
}

const char* const kProgram =
    "org 100h\n"
    "jmp short done\n"
    "%include \"inc.asm\"\n"
    "done: mov ax, here\n"
    "ret\n";
const char* const kInclude = "here: times 3 db 0x90\n";

// ---------------------------------------------------------------------------
// Inputs that cannot be read twice

TEST(FilesInput, PipesFifosAndSubstitutionAreReadOnce) {
  const std::string want = reference(kProgram, {{"inc.asm", kInclude}});
  ASSERT_FALSE(want.empty());
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      {"pipe to /dev/stdin", "cat x.asm | $FENK -f bin /dev/stdin -o x.bin"},
      {"pipe with -a", "cat plain.asm | $FENK -a -f bin /dev/stdin -o x.bin"},
      {"process substitution", "$FENK -f bin <(cat x.asm) -o x.bin"},
      {"several passes", "cat x.asm | $FENK -O9 -f bin /dev/stdin -o x.bin"},
      {"FIFO input", "mkfifo f.asm; cat x.asm > f.asm & $FENK f.asm -o x.bin"},
      {"FIFO include",
       "mkfifo inc.fifo; sed s/inc.asm/inc.fifo/ x.asm > y.asm; cat inc.asm > inc.fifo &"
       " $FENK y.asm -o x.bin"},
      {"preprocess only", "cat x.asm | $FENK -e /dev/stdin -o x.i && $FENK x.i -o x.bin"},
  };
  for (const Case& c : cases) {
    std::string dir = scratch();
    spit(dir + "/x.asm", kProgram);
    spit(dir + "/inc.asm", kInclude);
    // The same program without the include, for the reader that does not
    // preprocess.
    spit(dir + "/plain.asm",
         "[org 100h]\njmp short done\nhere: times 3 db 0x90\ndone: mov ax, here\nret\n");
    int st = shell(dir, c.script);
    EXPECT_EQ(st, 0) << c.name << "\n" << slurp(dir + "/err");
    EXPECT_EQ(fenk_test::hex(slurp(dir + "/x.bin")), fenk_test::hex(want)) << c.name;
    fs::remove_all(dir);
  }
}

// A source and an include that change after the first pass read them: the
// run must assemble what it read, whatever the files became. The include
// "gate" is a FIFO: when the script's open of it for writing returns, fenk
// has read everything before it, and it goes on once the gate is closed.
TEST(FilesInput, SourcesChangedBetweenPassesAreNotReadAgain) {
  const char* const main_src =
      "jmp short over\n"
      "%include \"inc.asm\"\n"
      "%include \"gate\"\n"
      "over: mov ax, [data]\n"
      "data: dw 1234h\n";
  const std::string want =
      reference(main_src, {{"inc.asm", "db 1, 2, 3\n"}, {"gate", "db 4\n"}}, {"-O0"});
  struct Case {
    const char* name;
    const char* change;
  } cases[] = {
      {"source and include deleted", "rm t.asm inc.asm"},
      {"source and include replaced",
       "printf 'db 0xEE\\n' > t.new; mv t.new t.asm; printf 'times 50 db 0xDD\\n' > inc.asm"},
      {"include replaced by a directory", "rm inc.asm; mkdir inc.asm"},
  };
  for (const char* level : {"-O0", "-O5"}) {
    for (const Case& c : cases) {
      std::string dir = scratch();
      spit(dir + "/t.asm", main_src);
      spit(dir + "/inc.asm", "db 1, 2, 3\n");
      std::string script = std::string("mkfifo gate\n$FENK ") + level +
                           " t.asm -o t.bin & pid=$!\n"
                           "exec 3>gate\n" +
                           c.change +
                           "\n"
                           "echo 'db 4' >&3\n"
                           "exec 3>&-\n"
                           "wait $pid\n";
      int st = shell(dir, script);
      EXPECT_EQ(st, 0) << c.name << " " << level << "\n" << slurp(dir + "/err");
      EXPECT_EQ(fenk_test::hex(slurp(dir + "/t.bin")), fenk_test::hex(want))
          << c.name << " " << level;
      fs::remove_all(dir);
    }
  }
}

// incbin is read at emission time, and once too: a file replaced after the
// first pass does not change the image.
TEST(FilesInput, IncbinChangedBetweenPassesIsNotReadAgain) {
  const char* const src =
      "incbin \"blob\"\n"
      "%include \"gate\"\n"
      "db 0FFh\n";
  std::string dir = scratch();
  spit(dir + "/t.asm", src);
  spit(dir + "/blob", "ABC");
  int st = shell(dir,
                 "mkfifo gate\n$FENK t.asm -o t.bin & pid=$!\nexec 3>gate\n"
                 "printf 'XYZXYZ' > blob.new; mv blob.new blob\n"
                 "echo 'db 4' >&3\nexec 3>&-\nwait $pid\n");
  EXPECT_EQ(st, 0) << slurp(dir + "/err");
  EXPECT_EQ(slurp(dir + "/t.bin"), "ABC\x04\xFF");
  fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Outputs

// Names in `dir` other than the ones a test wrote itself.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n != "script.sh" && n != "err") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += n + " ";
  return s;
}

// Every output, listing, message or map file that is a file the run reads is
// refused before anything is written, whatever name or link reaches it.
TEST(FilesOutput, OutputsThatAreSourcesAreRefused) {
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"$FENK v.asm -o v.asm", "output file `v.asm': it is the source file `v.asm'"},
      {"$FENK v.asm -o ./v.asm", "output file `./v.asm': it is the source file `v.asm'"},
      {"ln -s v.asm l.asm; $FENK v.asm -o l.asm",
       "output file `l.asm': it is the source file `v.asm'"},
      {"ln v.asm h.asm; $FENK v.asm -o h.asm", "output file `h.asm': it is the source file `v.asm'"},
      {"$FENK v.asm -l v.asm -o v.bin", "listing file `v.asm': it is the source file `v.asm'"},
      {"$FENK -E v.asm v.asm -o v.bin", "message file `v.asm': it is the source file `v.asm'"},
      {"$FENK v.asm -o v.bin -E v.asm", "message file `v.asm': it is the source file `v.asm'"},
      {"$FENK -e v.asm -o v.asm", "output file `v.asm': it is the source file `v.asm'"},
      {"$FENK v.asm -o i.inc", "output file `i.inc': it is the source file `i.inc'"},
      {"$FENK v.asm -o v.bin -l i.inc", "listing file `i.inc': it is the source file `i.inc'"},
      {"$FENK -DMAP=v.asm v.asm -o v.bin", "map file `v.asm': it is the source file `v.asm'"},
      {"$FENK -DMAP=i.inc v.asm -o v.bin", "map file `i.inc': it is the source file `i.inc'"},
      {"$FENK v.asm -o b.bin", "output file `b.bin': it is the source file `b.bin'"},
  };
  const std::string source =
      "%include \"i.inc\"\n"
      "%ifdef MAP\n[map all MAP]\n%endif\n"
      "incbin \"b.bin\"\n"
      "mov ax, 1\n";
  for (const Case& c : cases) {
    std::string dir = scratch();
    spit(dir + "/v.asm", source);
    spit(dir + "/i.inc", "db 2\n");
    spit(dir + "/b.bin", "BIN");
    std::vector<std::string> before = entries(dir);
    int st = shell(dir, c.script);
    EXPECT_EQ(st, 1) << c.script;
    EXPECT_EQ(slurp(dir + "/err"), std::string("fenk: fatal: refusing to write the ") + c.message + "\n")
        << c.script;
    EXPECT_EQ(slurp(dir + "/v.asm"), source) << c.script;
    EXPECT_EQ(slurp(dir + "/i.inc"), "db 2\n") << c.script;
    EXPECT_EQ(slurp(dir + "/b.bin"), "BIN") << c.script;
    // Nothing written, nothing left behind (links the script made aside).
    for (const std::string& n : entries(dir))
      EXPECT_TRUE(std::find(before.begin(), before.end(), n) != before.end() || n == "l.asm" ||
                  n == "h.asm")
          << c.script << ": " << n;
    fs::remove_all(dir);
  }
}

// A device that is both the input and an output loses nothing: no refusal.
TEST(FilesOutput, DevicesAreNoClash) {
  for (const char* script : {"$FENK /dev/null -o /dev/null", "$FENK -e /dev/null -o /dev/null",
                             "$FENK -E /dev/null /dev/null -o /dev/null -l /dev/null"}) {
    std::string dir = scratch();
    EXPECT_EQ(shell(dir, script), 0) << script << "\n" << slurp(dir + "/err");
    EXPECT_EQ(slurp(dir + "/err"), "") << script;
    fs::remove_all(dir);
  }
}

// A good run replaces each output whole, with the mode a new file gets, and
// through a link writes the file the link names; a failed run leaves none of
// its outputs, and never a temporary file.
TEST(FilesOutput, OutputsAreReplacedOnlyByAGoodRun) {
  struct Case {
    const char* name;
    const char* source;
    const char* script;
    const char* files_after;  // the directory's names after the run
    int status;
  } cases[] = {
      {"good run", "[map all t.map]\ndb 1\n",
       "umask 027; $FENK t.asm -o t.bin -l t.lst && stat -c '%n %a %s' t.bin t.lst t.map",
       "old.bin t.asm t.bin t.lst t.map ", 0},
      {"failed run", "[map all t.map]\ndb 1\nbad line here\n", "$FENK t.asm -o t.bin -l t.lst",
       "old.bin t.asm ", 1},
      {"layout refused at the end", "[map all t.map]\ndb 1\nsection .a start=0\ndb 2\n",
       "$FENK t.asm -o t.bin -l t.lst", "old.bin t.asm ", 1},
      {"through a link", "db 1\n", "ln -sf old.bin t.bin; $FENK t.asm -o t.bin && readlink t.bin",
       "old.bin t.asm t.bin t.lst t.map ", 0},
      {"preprocess only", "db 1\n", "umask 077; $FENK -e t.asm -o t.bin && stat -c '%n %a' t.bin",
       "old.bin t.asm t.bin t.lst t.map ", 0},
      {"preprocess only failing", "%error \"no\"\n", "$FENK -e t.asm -o t.bin",
       "old.bin t.asm t.lst t.map ", 1},
  };
  for (const Case& c : cases) {
    std::string dir = scratch();
    spit(dir + "/t.asm", c.source);
    spit(dir + "/old.bin", "OLD");
    for (const char* n : {"t.bin", "t.lst", "t.map"}) spit(dir + "/" + n, "OLD");
    std::string script = std::string(c.script) + " > out";
    int st = shell(dir, script);
    EXPECT_EQ(st, c.status) << c.name << "\n" << slurp(dir + "/err");
    std::string out = slurp(dir + "/out");
    fs::remove(dir + "/out");
    EXPECT_EQ(joined(entries(dir)), c.files_after) << c.name;
    if (std::string(c.name) == "good run") {
      EXPECT_EQ(slurp(dir + "/t.bin"), "\x01");
      EXPECT_EQ(out.substr(0, 15), "t.bin 640 1\nt.l") << out;
      EXPECT_NE(slurp(dir + "/t.map").find("Source file:  t.asm"), std::string::npos);
    } else if (std::string(c.name) == "through a link") {
      EXPECT_EQ(out, "old.bin\n");
      EXPECT_EQ(slurp(dir + "/old.bin"), "\x01");
    } else if (std::string(c.name) == "preprocess only") {
      EXPECT_EQ(out, "t.bin 600\n");
    }
    fs::remove_all(dir);
  }
}

// SIGINT, SIGTERM and SIGHUP during a long write remove the temporary files,
// leave the previous outputs as they were, and end the run by the signal.
TEST(FilesOutput, InterruptedRunLeavesPreviousOutputs) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    RunSetup job;
    job.source = "times 100000000 db 0\n";
    job.files = {{"t.bin", "OLD"}, {"t.lst", "OLD LIST"}};
    job.args = {"t.asm", "-o", "t.bin", "-l", "t.lst"};
    fenk_test::LiveRun run;
    fenk_test::start_fenk(job, run);
    // Wait until the run has begun its outputs (a temporary file, or for a
    // run that writes in place, the output emptied).
    for (int i = 0; i < 2000; ++i) {
      bool started = false;
      for (const auto& e : fs::directory_iterator(run.dir))
        if (e.path().filename().string().rfind(".t.bin", 0) == 0) started = true;
      if (started || fs::file_size(run.dir + "/t.bin") == 0) break;
      usleep(5000);
    }
    usleep(50000);
    ASSERT_EQ(kill(run.pid, sig), 0);
    int st = 0;
    ASSERT_EQ(waitpid(run.pid, &st, 0), run.pid);
    run.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "signal " << sig << " status " << st;
    EXPECT_EQ(slurp(run.dir + "/t.bin"), "OLD") << sig;
    EXPECT_EQ(slurp(run.dir + "/t.lst"), "OLD LIST") << sig;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(run.dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(joined(left), ".stderr .stdin t.asm t.bin t.lst ") << sig;
    fs::remove_all(run.dir);
  }
}

// ---------------------------------------------------------------------------
// Line markers

// The preprocessed output of a source, assembled again (by the preprocessor
// and by the plain reader), reports every error at the place in the
// original files that assembling the source itself reports.
TEST(FilesLineMarkers, PreprocessedOutputKeepsThePositions) {
  const std::map<std::string, std::string> files = {
      {"m.inc", "%macro two 0\n  nop\n  bad1 x\n  nop\n%endmacro\n"},
      {"r.inc", "nop\nbadi q\n\nnop\n"},
  };
  const char* const sources[] = {
      // a macro from an include, an include, %rep, a continued line, a
      // skipped block
      "%include \"m.inc\"\nmov ax, 1\nbad2 y\ntwo\n%include \"r.inc\"\n%rep 3\n  bad3 z\n"
      "%endrep\n  mov bx, 2 \\\n      + 3\nbad4 w\n%ifdef NOPE\n  skipped\n%endif\nbad5 v\n",
      // markers in the source itself, cpp style and with a step
      "nop\n# 40 \"orig.c\"\nbad6 a\n\nbad7 b\n%line 7+3 other.asm\nbad8 c\nnop\nbad9 d\n",
      // blank and comment lines between errors, a macro called twice
      "%macro m 1\n%1 x\n%endmacro\n\n; c\nm nop\nm bad10\n\n\nm bad11\n",
  };
  for (const char* source : sources) {
    RunSetup direct;
    direct.source = source;
    direct.files = files;
    direct.args = {"t.asm", "-o", "t.bin"};
    RunResult want = run_fenk(direct);
    ASSERT_EQ(want.status, 1) << source;
    RunSetup pre = direct;
    pre.args = {"-e", "t.asm", "-o", "t.i"};
    RunResult i = run_fenk(pre);
    ASSERT_EQ(i.status, 0) << i.err;
    for (const char* reader : {"", "-a"}) {
      RunSetup again;
      again.source = i.file("t.i");
      again.source_name = "t.i";
      again.args = {"t.i", "-o", "t.bin"};
      if (*reader) again.args.insert(again.args.begin(), reader);
      RunResult got = run_fenk(again);
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.err, want.err) << source << reader << "\n" << again.source;
    }
  }
}

TEST(FilesLineMarkers, TheLineAfterAMarkerHasItsNumber) {
  struct Case {
    const char* source;
    const char* err;
  } cases[] = {
      {"# 5 \"foo.c\"\nbad x\nbad2 y\n",
       "foo.c:5: error: parser: instruction expected\n"
       "foo.c:6: error: parser: instruction expected\n"},
      {"%line 10+2 x.asm\nbad x\nbad2 y\n",
       "x.asm:10: error: parser: instruction expected\n"
       "x.asm:12: error: parser: instruction expected\n"},
      {"%line 3+0 y.asm\nbad x\nbad2 y\n",
       "y.asm:3: error: parser: instruction expected\n"
       "y.asm:3: error: parser: instruction expected\n"},
  };
  for (const Case& c : cases) {
    for (const char* reader : {"", "-a"}) {
      // The plain reader knows only "%line" markers.
      if (*reader && c.source[0] == '#') continue;
      RunSetup job;
      job.source = c.source;
      job.args = {"t.asm", "-o", "t.bin"};
      if (*reader) job.args.insert(job.args.begin(), reader);
      RunResult r = run_fenk(job);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err) << c.source << reader;
    }
  }
}

// ---------------------------------------------------------------------------
// Byte-order marks

// A UTF-8 byte-order mark at the very start of a source or an include is
// skipped; anywhere else it is text as before.
TEST(FilesBom, MarkAtTheStartOfAFileIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string source;
    std::string include;
    std::vector<std::string> extra;
    std::string bytes;  // empty: the run fails
  } cases[] = {
      {"source", bom + "mov al, 1\n", "", {}, "\xB0\x01"},
      {"source, label first", bom + "x equ 5\ndb x\n", "", {}, "\x05"},
      {"include", "%include \"i.inc\"\ndb 2\n", bom + "db 1\n", {}, "\x01\x02"},
      {"plain reader", bom + "db 3\n", "", {"-a"}, "\x03"},
      {"source without a mark", "db 4\n", "", {}, "\x04"},
      {"mark after the start", "db 5\n" + bom + "db 6\n", "", {}, ""},
  };
  for (const Case& c : cases) {
    RunSetup job;
    job.source = c.source;
    if (!c.include.empty()) job.files["i.inc"] = c.include;
    job.args = c.extra;
    job.args.insert(job.args.end(), {"t.asm", "-o", "t.bin"});
    RunResult r = run_fenk(job);
    if (c.bytes.empty()) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, "t.asm:2: error: label or instruction expected at start of line\n")
          << c.name;
    } else {
      EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
      EXPECT_EQ(r.err, "") << c.name;
      EXPECT_EQ(fenk_test::hex(r.file("t.bin")), fenk_test::hex(c.bytes)) << c.name;
    }
  }
}

}  // namespace
