#include "tests/support/run_fenk.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fenk_test {

namespace fs = std::filesystem;

const char* fenk_binary() { return FENK_BINARY; }

static std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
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

RunResult run_fenk(const RunSpec& spec) {
  RunResult r;
  char tmpl[] = "/tmp/fenk-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  r.dir = tmpl;
  if (!spec.source_name.empty()) spit(r.dir + "/" + spec.source_name, spec.source);
  for (auto& [name, data] : spec.files) spit(r.dir + "/" + name, data);
  spit(r.dir + "/.stdin", spec.stdin_text);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(r.dir.c_str()) != 0) _exit(127);
    FILE* in = freopen(".stdin", "r", stdin);
    FILE* out = freopen(".stdout", "w", stdout);
    FILE* err = freopen(".stderr", "w", stderr);
    if (!in || !out || !err) _exit(127);
    unsetenv("FENKENV");
    for (auto& [k, v] : spec.env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(FENK_BINARY));
    for (auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(FENK_BINARY, argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = slurp(r.dir + "/.stdout");
  r.err = slurp(r.dir + "/.stderr");
  return r;
}

RunResult assemble(const std::string& source, const std::vector<std::string>& extra) {
  RunSpec spec;
  spec.source = source;
  spec.args = extra;
  spec.args.push_back("t.asm");
  spec.args.push_back("-o");
  spec.args.push_back("t.bin");
  return run_fenk(spec);
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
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
    if (nib < 0) nib = v;
    else { out += static_cast<char>(nib * 16 + v); nib = -1; }
  }
  return out;
}

}  // namespace fenk_test
