// Runs the real fenk binary on a small source in a scratch directory and
// collects exit status, standard output, standard error and output files.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fenk_test {

struct RunResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  std::string dir;  // the scratch directory the run happened in
  // Contents of a file in the scratch directory ("" when it does not exist).
  std::string file(const std::string& name) const;
  bool exists(const std::string& name) const;
};

struct RunSpec {
  std::string source;                          // written to `source_name`
  std::string source_name = "t.asm";
  std::vector<std::string> args;               // arguments; the source name is not added
  std::map<std::string, std::string> files;    // further files to create (name -> contents)
  std::map<std::string, std::string> env;      // environment variables to set
  std::string stdin_text;
};

// Runs `fenk args...` inside a fresh scratch directory.
RunResult run_fenk(const RunSpec& spec);

// Shorthand: assemble `source` as t.asm with `extra` arguments followed by
// "t.asm -o t.bin"; returns the result (output in file "t.bin").
RunResult assemble(const std::string& source, const std::vector<std::string>& extra = {});

// Hex text "b8 01 00" of bytes.
std::string hex(const std::string& bytes);
// Bytes from hex text; blanks are ignored.
std::string unhex(const std::string& text);

// Path of the fenk binary under test.
const char* fenk_binary();

}  // namespace fenk_test
