// The macro preprocessor: serves fully processed lines through a LineSource
// and keeps the include paths and predefinitions of the run.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/linesource.h"

namespace fenk {

struct Context;

class Preprocessor {
 public:
  explicit Preprocessor(Context& ctx);
  ~Preprocessor();
  Preprocessor(const Preprocessor&) = delete;
  Preprocessor& operator=(const Preprocessor&) = delete;

  // Entry points for -I, -P, -D and -U, in command-line order.
  void add_include_path(const std::string& path);
  void add_pre_include(const std::string& file);
  void add_pre_define(const std::string& definition);
  void add_pre_undefine(const std::string& name);
  // The output format's own standard macro lines (null-terminated list).
  void set_extra_macros(const char* const* lines);

  // The include paths, in the order given (incbin searches them too).
  const std::vector<std::string>& include_paths() const;

  LineSource& source();

 public:
  // Defined in preproc/pp_impl.h; public so that the preprocessor's own
  // files and its unit tests can reach the tokeniser and the tables.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fenk
