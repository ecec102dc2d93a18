// Fuzz target: the whole assembler on one source text, in both output
// formats, with a small include directory beside it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/fuzz/scratch.h"

namespace fs = std::filesystem;

// Saves the input as a source file and runs the assembler on it in-process, ignoring the status,
// so only a crash or sanitizer report counts as a finding.
static std::string scratch_dir() { return fuzz_scratch_dir("assemble"); }

static void run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  fenk::run_fenk(static_cast<int>(args.size()), argv.data());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string dir = scratch_dir();
  std::string src = dir + "/t.asm";
  {
    // The inner scope closes the stream, so the source is complete on disk before run() reads it.
    std::ofstream out(src, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string msgs = dir + "/msgs.txt";
  // The byte also stays in the source: a leading ';' (0x3B) is odd and selects obj.
  bool obj = size > 0 && (data[0] & 1);
  run({"fenk", "-E", msgs, "-I", dir + "/inc/", "-f", obj ? "obj" : "bin", "-O3", src, "-o",
       dir + "/t.out", "-l", dir + "/t.lst"});
  return 0;
}
