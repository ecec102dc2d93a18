// Fuzz target: every source assembled twice, with the optimisation passes
// replayed from the first pass's record and with full passes
// (FENK_FULL_PASSES); any difference in status, output, listing or messages
// aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/fuzz/scratch.h"

namespace fs = std::filesystem;

namespace {

std::string scratch_dir() { return fuzz_scratch_dir("replay"); }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
  int status;
  std::string output, listing, messages;
  bool operator==(const Outcome&) const = default;
};

Outcome run(const std::string& dir, const char* format, const char* level) {
  for (const char* f : {"/t.out", "/t.lst", "/msgs.txt"}) fs::remove(dir + f);
  std::vector<std::string> args = {"fenk", "-E", dir + "/msgs.txt", "-I", dir + "/inc/", "-f",
                                   format, level, dir + "/t.asm", "-o", dir + "/t.out", "-l",
                                   dir + "/t.lst"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome o;
  o.status = fenk::run_fenk(static_cast<int>(args.size()), argv.data());
  o.output = slurp(dir + "/t.out");
  o.listing = slurp(dir + "/t.lst");
  o.messages = slurp(dir + "/msgs.txt");
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = scratch_dir();
  {
    std::ofstream out(dir + "/t.asm", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const char* format = size > 0 && (data[0] & 1) ? "obj" : "bin";
  static const char* const kLevels[] = {"-O2", "-O3", "-O9", "-O400"};
  const char* level = kLevels[size > 0 ? (data[0] >> 1) & 3 : 0];
  unsetenv("FENK_FULL_PASSES");
  const Outcome replayed = run(dir, format, level);
  setenv("FENK_FULL_PASSES", "1", 1);
  const Outcome full = run(dir, format, level);
  unsetenv("FENK_FULL_PASSES");
  if (!(replayed == full)) {
    std::fprintf(stderr, "replayed and full passes differ (%s %s): status %d/%d\n", format, level,
                 replayed.status, full.status);
    std::abort();
  }
  return 0;
}
