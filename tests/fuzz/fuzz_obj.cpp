// Fuzz target: the whole assembler writing an OMF object module (with
// Borland debug records when the first byte is odd). A module written without
// an error must read back clean through the test suite's OMF reader; any
// fault the reader finds aborts the run so that libFuzzer keeps the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/fuzz/scratch.h"
#include "tests/output/obj/omf_reader.h"

namespace fs = std::filesystem;

static std::string scratch_dir() { return fuzz_scratch_dir("obj"); }

static int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return fenk::run_fenk(static_cast<int>(args.size()), argv.data());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string dir = scratch_dir();
  std::string src = dir + "/t.asm";
  {
    std::ofstream out(src, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string obj = dir + "/t.obj";
  std::remove(obj.c_str());
  std::vector<std::string> args = {"fenk", "-E", dir + "/msgs.txt", "-I", dir + "/inc/",
                                   "-f", "obj", "-O3"};
  if (size > 0 && (data[0] & 1)) args.insert(args.end(), {"-g", "-F", "borland"});
  args.insert(args.end(), {src, "-o", obj});
  if (run(args) != 0) return 0;

  std::ifstream in(obj, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fenk succeeded but wrote no object module\n");
    std::abort();
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  omftest::Module m = omftest::read_module(bytes.str());
  if (!m.errors.empty()) {
    for (const std::string& e : m.errors) std::fprintf(stderr, "OMF reader: %s\n", e.c_str());
    std::abort();
  }
  return 0;
}
