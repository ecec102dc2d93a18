// Fuzz target: every source assembled twice, with the optimisation passes
// and the final pass made from the first pass's record and with full passes
// (FENK_FULL_PASSES); any difference in status, output, listing, map file,
// standard output or messages aborts. The first byte chooses the run: bit 0
// the format, bits 1-3 the level, bit 4 clear a listing (which makes the
// final pass read the source; a comment's ';' has it set), bits 5-6 a map
// (bin): none, a file, standard output.
#include <fcntl.h>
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
  std::string output, listing, map, messages, standard_output;
  bool operator==(const Outcome&) const = default;
};

// Points `fd` at the file `path` until the returned descriptor is given
// back to restore().
int redirect(int fd, const std::string& path) {
  std::fflush(fd == 1 ? stdout : stderr);
  const int saved = dup(fd);
  const int to = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || to < 0 || dup2(to, fd) < 0) std::abort();
  close(to);
  return saved;
}

void restore(int fd, int saved) {
  std::fflush(fd == 1 ? stdout : stderr);
  if (dup2(saved, fd) < 0) std::abort();
  close(saved);
}

Outcome run(const std::string& dir, const char* format, const char* level, bool listing) {
  for (const char* f : {"/t.out", "/t.lst", "/t.map", "/msgs.txt", "/stdout.txt"})
    fs::remove(dir + f);
  std::vector<std::string> args = {"fenk", "-I", dir + "/inc/", "-f", format, level, "-Ov",
                                   dir + "/t.asm", "-o", dir + "/t.out"};
  if (listing) args.insert(args.end(), {"-l", dir + "/t.lst"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The messages, the map and the pass count go to the standard streams,
  // which go to files for the run (a message file of -E would stay open
  // after an in-process run).
  const int saved_out = redirect(1, dir + "/stdout.txt");
  const int saved_err = redirect(2, dir + "/msgs.txt");
  Outcome o;
  o.status = fenk::run_fenk(static_cast<int>(args.size()), argv.data());
  restore(2, saved_err);
  restore(1, saved_out);
  o.output = slurp(dir + "/t.out");
  o.listing = slurp(dir + "/t.lst");
  o.map = slurp(dir + "/t.map");
  o.messages = slurp(dir + "/msgs.txt");
  o.standard_output = slurp(dir + "/stdout.txt");
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = scratch_dir();
  const uint8_t choice = size > 0 ? data[0] : 0;
  const char* format = (choice & 1) ? "obj" : "bin";
  static const char* const kLevels[] = {"-O0", "-O1", "-O2", "-O3", "-O9", "-O400", "-O2", "-O3"};
  const char* level = kLevels[(choice >> 1) & 7];
  const bool listing = !((choice >> 4) & 1);
  const int map = (choice >> 5) & 3;
  {
    std::ofstream out(dir + "/t.asm", std::ios::binary);
    if (!(choice & 1) && map == 1) out << "[map all " << dir << "/t.map]\n";
    if (!(choice & 1) && map == 2) out << "[map all]\n";
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  unsetenv("FENK_FULL_PASSES");
  const Outcome replayed = run(dir, format, level, listing);
  setenv("FENK_FULL_PASSES", "1", 1);
  const Outcome full = run(dir, format, level, listing);
  unsetenv("FENK_FULL_PASSES");
  if (!(replayed == full)) {
    std::fprintf(stderr, "replayed and full passes differ (%s %s%s): status %d/%d\n", format,
                 level, listing ? " listing" : "", replayed.status, full.status);
    std::abort();
  }
  return 0;
}
