// Runs the real fenk binary on a small source in a scratch directory and
// collects exit status, standard output, standard error and output files.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fenk_test {

struct RunResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  std::string dir;  // the scratch directory the run happened in
  // Removes the scratch directory when the last copy of this result goes.
  std::shared_ptr<void> scratch;
  // Contents of a file in the scratch directory ("" when it does not exist).
  std::string file(const std::string& name) const;
  bool exists(const std::string& name) const;
  bool timed_out = false;  // killed after `Limits::wall_seconds` seconds
  int signal = 0;          // the signal that ended the run, 0 for a normal exit
};

// Caps for one run, applied with setrlimit in the child so that a runaway
// assembler cannot take the machine down. 0 leaves a resource uncapped.
struct Limits {
  uint64_t address_space = 0;  // bytes of virtual memory (RLIMIT_AS)
  uint64_t file_size = 0;      // bytes per written file (RLIMIT_FSIZE)
  int cpu_seconds = 0;         // CPU time (RLIMIT_CPU)
  int wall_seconds = 0;        // real time; the child is killed after it
};

struct RunSetup {
  std::string source;                          // written to `source_name`
  std::string source_name = "t.asm";
  std::vector<std::string> args;               // arguments; the source name is not added
  std::map<std::string, std::string> files;    // further files to create (name -> contents)
  std::vector<std::string> dirs;               // empty directories to create
  std::map<std::string, std::string> env;      // environment variables to set
  std::string stdin_text;
  Limits limits;                               // none by default
};

// Runs `fenk args...` inside a fresh scratch directory.
RunResult run_fenk(const RunSetup& job);

// Shorthand: assemble `source` as t.asm with `extra` arguments followed by
// "t.asm -o t.bin"; returns the result (output in file "t.bin").
RunResult assemble(const std::string& source, const std::vector<std::string>& extra = {});

// Hex text "b8 01 00" of bytes.
std::string hex(const std::string& bytes);
// Bytes from hex text; blanks are ignored.
std::string unhex(const std::string& text);

// A run whose standard output is read while it goes on: the child writes into
// a pipe, `out_fd` is its read end. `stop` kills the child (if it still runs)
// and reaps it; the destructor does the same.
struct LiveRun {
  int pid = -1;
  int out_fd = -1;
  std::string dir;
  LiveRun() = default;
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;
  ~LiveRun();
  // Reads up to `lines` lines of standard output (fewer at end of output).
  // Returns the number of lines read; `bytes` gets the number of bytes.
  uint64_t read_lines(uint64_t lines, uint64_t* bytes = nullptr);
  // Peak resident memory of the child so far in kB, from /proc (0 if unknown).
  uint64_t peak_rss_kb() const;
  // Kills and reaps the child; returns its status as RunResult::status does.
  int stop();
  int status = -1;
};
void start_fenk(const RunSetup& job, LiveRun& run);

// Path of the fenk binary under test.
const char* fenk_binary();

// True when fenk and the tests are built with AddressSanitizer: runs then
// get no address-space cap (see `Limits`), only a resident-memory limit.
bool sanitized_build();

}  // namespace fenk_test
