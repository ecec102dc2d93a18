// Files as the shell hands them to fenk: pipes, FIFOs, process substitution,
// sources that change while a run goes on, outputs that would overwrite a
// source, interrupted runs, line markers and byte-order marks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_fenk.h"

using fenk_test::RunResult;
using fenk_test::RunSpec;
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
// fenk in it runs under `timeout`, so that a hang fails instead of blocking.
// Returns the script's exit status; standard error goes to dir/err.
int shell(const std::string& dir, const std::string& script) {
  std::string path = dir + "/script.sh";
  spit(path, "set -u\ncd '" + dir + "'\nFENK='timeout 10 " + fenk_test::fenk_binary() + "'\n" +
                 script + "\n");
  int st = std::system(("bash '" + path + "' 2>'" + dir + "/err'").c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Bytes of `source` (with `files` beside it) assembled from plain files.
std::string reference(const std::string& source, const std::map<std::string, std::string>& files,
                      const std::vector<std::string>& extra = {}) {
  RunSpec job;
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

}  // namespace
