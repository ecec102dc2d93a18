// The scratch directory of a fuzz process: made on first use with a small
// include directory (an include file and, for incbin, a four-byte blob), and
// removed when the process exits normally (fork mode starts many processes).
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

inline std::string& fuzz_scratch_path() {
  static std::string dir;
  return dir;
}

inline std::string fuzz_scratch_dir(const char* tag) {
  std::string& dir = fuzz_scratch_path();
  if (dir.empty()) {
    std::string tmpl = std::string("/tmp/fenk-fuzz-") + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzz_scratch_path(), ec);
    });
    std::filesystem::create_directories(dir + "/inc");
    std::ofstream(dir + "/inc/defs.inc") << "%define ANSWER 42\nvalue: dd ANSWER\n";
    std::ofstream(dir + "/inc/blob.bin", std::ios::binary) << std::string("\x01\x02\x03\x04", 4);
  }
  return dir;
}
