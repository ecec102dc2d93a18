/*
 * Runs the fenk binary as a child process in a fresh scratch directory and gathers what it leaves
 * there. run_fenk waits for the child to end, or kills it at the wall-clock deadline, and then
 * reads the output files; start_fenk returns at once and leaves a LiveRun holding the process and
 * a pipe. Both go through make_scratch, which must come before the fork because exec_child opens
 * the .stdin file written there. Statuses from both pass through decode_status, so a death by
 * signal looks the same either way.
 */
#include "tests/support/run_fenk.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fenk_test {

namespace fs = std::filesystem;

const char* fenk_binary() { return FENK_BINARY; }

// The support library is compiled with the same sanitizer flags as fenk.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The test sits in a nested #if because a compiler without
// that macro could not parse the call in the same condition.
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

bool sanitized_build() { return kSanitizedBuild; }

static std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file and an empty one both give ""; RunResult::exists tells them apart.
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

static void spit(const std::string& path, const std::string& data) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << data;
}

std::string RunResult::file(const std::string& name) const { return slurp(dir + "/" + name); }
bool RunResult::exists(const std::string& name) const { return fs::exists(dir + "/" + name); }

static std::string make_scratch(const RunSetup& job) {
  char tmpl[] = "/tmp/fenk-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  std::string dir = tmpl;
  if (!job.source_name.empty()) spit(dir + "/" + job.source_name, job.source);
  // Written after the source, so an entry with the same name replaces it.
  for (auto& [name, data] : job.files) spit(dir + "/" + name, data);
  for (auto& name : job.dirs) fs::create_directories(dir + "/" + name);
  spit(dir + "/.stdin", job.stdin_text);
  return dir;
}

static void cap(int resource, uint64_t value) {
  if (!value) return;
  struct rlimit rl;
  // With the hard limit lowered too, an unprivileged child cannot raise the cap again.
  rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(value);
  setrlimit(resource, &rl);
}

// In the child: enter the scratch directory, connect the standard streams
// (standard output to `out_fd` when it is not -1), apply the caps and run fenk.
[[noreturn]] static void exec_child(const RunSetup& job, const std::string& dir, int out_fd) {
  if (chdir(dir.c_str()) != 0) _exit(127);
  FILE* in = freopen(".stdin", "r", stdin);
  FILE* err = freopen(".stderr", "w", stderr);
  if (!in || !err) _exit(127);
  if (out_fd >= 0) {
    if (dup2(out_fd, 1) < 0) _exit(127);
    close(out_fd);
  } else if (!freopen(".stdout", "w", stdout)) {
    _exit(127);
  }
  // The caller's FENKENV must not influence a test; job.env is applied afterwards and may set it
  // again.
  unsetenv("FENKENV");
  for (auto& [k, v] : job.env) setenv(k.c_str(), v.c_str(), 1);
  // A binary built with AddressSanitizer reserves terabytes of shadow
  // address space at start-up and cannot run under an address-space cap;
  // there the sanitizer's own resident-memory limit stands in for it.
  if (!kSanitizedBuild) {
    cap(RLIMIT_AS, job.limits.address_space);
  } else if (job.limits.address_space) {
    const char* old = getenv("ASAN_OPTIONS");
    std::string opts = old ? std::string(old) + ":" : std::string();
    opts += "hard_rss_limit_mb=" + std::to_string(job.limits.address_space >> 20);
    setenv("ASAN_OPTIONS", opts.c_str(), 1);
  }
  cap(RLIMIT_FSIZE, job.limits.file_size);
  if (job.limits.cpu_seconds > 0) {
    // The soft limit sends SIGXCPU; the hard one, a second later, SIGKILL.
    struct rlimit rl;
    rl.rlim_cur = static_cast<rlim_t>(job.limits.cpu_seconds);
    rl.rlim_max = rl.rlim_cur + 1;
    setrlimit(RLIMIT_CPU, &rl);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(FENK_BINARY));
  for (auto& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(FENK_BINARY, argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from the
  // test process by fork.
  _exit(127);
}

static int decode_status(int st, int* signal_out) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (signal_out) *signal_out = WTERMSIG(st);
  // Follows the shell convention: SIGKILL, signal 9, gives 137.
  return 128 + WTERMSIG(st);
}

RunResult run_fenk(const RunSetup& job) {
  RunResult r;
  r.dir = make_scratch(job);
  // A shared_ptr runs its deleter even for a null pointer. It is set up before the fork so that a
  // throw there also removes the directory.
  r.scratch = std::shared_ptr<void>(nullptr, [dir = r.dir](void*) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  });
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(job, r.dir, -1);
  int st = 0;
  if (job.limits.wall_seconds > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(job.limits.wall_seconds);
    for (;;) {
      pid_t w = waitpid(pid, &st, WNOHANG);
      if (w == pid) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        // The blocking wait reaps the killed child and fills `st`, normally giving status 137 and
        // signal 9.
        waitpid(pid, &st, 0);
        r.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    waitpid(pid, &st, 0);
  }
  r.status = decode_status(st, &r.signal);
  r.out = slurp(r.dir + "/.stdout");
  r.err = slurp(r.dir + "/.stderr");
  return r;
}

LiveRun::~LiveRun() {
  stop();
  if (!dir.empty()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

void start_fenk(const RunSetup& job, LiveRun& run) {
  run.stop();
  if (!run.dir.empty()) {
    std::error_code ec;
    fs::remove_all(run.dir, ec);
  }
  run.dir = make_scratch(job);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    exec_child(job, run.dir, fds[1]);
  }
  // While the parent held a write end, read would never report end of output after the child
  // exits.
  close(fds[1]);
  run.pid = pid;
  run.out_fd = fds[0];
  run.status = -1;
}

uint64_t LiveRun::read_lines(uint64_t lines, uint64_t* bytes) {
  uint64_t got = 0, total = 0;
  char buf[65536];
  while (got < lines && out_fd >= 0) {
    ssize_t n = read(out_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
    // Blocks are counted whole, so reading stops after the first block that brings the count to
    // `lines` or beyond.
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] == '\n') ++got;
  }
  if (bytes) *bytes = total;
  return got;
}

uint64_t LiveRun::peak_rss_kb() const {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

int LiveRun::stop() {
  // Kill before closing the pipe, so that the child is not ended by a
  // broken pipe instead (its status tells whether it had ended by itself).
  if (pid > 0) {
    // A child that has already ended stays a zombie until waitpid, so the kill changes nothing and
    // its own status is kept.
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    status = decode_status(st, nullptr);
    // Makes a second stop, such as the destructor's, return the stored status instead of
    // signalling a pid that may have been reused.
    pid = -1;
  }
  if (out_fd >= 0) {
    close(out_fd);
    out_fd = -1;
  }
  return status;
}

RunResult assemble(const std::string& source, const std::vector<std::string>& extra) {
  RunSetup job;
  job.source = source;
  job.args = extra;
  job.args.push_back("t.asm");
  job.args.push_back("-o");
  job.args.push_back("t.bin");
  return run_fenk(job);
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  // Unsigned, since a negative char from 0x80 up would index before `digits`.
  for (unsigned char c : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

std::string unhex(const std::string& text) {
  std::string out;
  int nib = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    // `nib` holds a high digit until its partner comes: for "b8", 11 is kept and 11*16+8 gives
    // 184. Skipped characters do not clear it, and a lone last digit is dropped.
    if (nib < 0) nib = v;
    else { out += static_cast<char>(nib * 16 + v); nib = -1; }
  }
  return out;
}

}  // namespace fenk_test
