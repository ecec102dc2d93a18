// Shared pieces of the driver tests: a fresh Context whose messages go to a
// temporary file, and stand-in formats shaped like the real bin and obj.
#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "driver/diag.h"
#include "core/format.h"

namespace fenk_test {

inline std::string read_stream(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// Empties a temporary stream so that the next read sees only new text.
inline void clear_stream(std::FILE*& f) {
  std::fclose(f);
  f = std::tmpfile();
}

struct DriverFixture {
  fenk::Context ctx;
  fenk::Diagnostics diag{ctx};
  std::FILE* messages = std::tmpfile();

  DriverFixture() {
    ctx.message_stream = messages;
    ctx.report = diag.gnu_style();
    ctx.report_default = diag.gnu_style();
  }
  ~DriverFixture() {
    if (ctx.message_stream && ctx.message_stream != messages && ctx.message_stream != stdout &&
        ctx.message_stream != stderr)
      std::fclose(ctx.message_stream);
    std::fclose(messages);
  }
  std::string text() { return read_stream(messages); }
};

inline fenk::DebugFormat* test_borland_format() {
  static fenk::NullDebugFormat f("Borland Debug Records", "borland");
  return &f;
}

// A format that declines everything, unless a test gives it a set_info answer.
struct TestFormat : fenk::NullOutputFormat {
  using NullOutputFormat::NullOutputFormat;
  std::function<int(int kind, const char* text)> info_answer;
  int set_info(int kind, const char* text) override {
    return info_answer ? info_answer(kind, text) : 0;
  }
};

// "bin" with the debug formats [null], "obj" with [borland, null].
inline std::vector<std::unique_ptr<fenk::OutputFormat>> test_formats() {
  std::vector<std::unique_ptr<fenk::OutputFormat>> v;
  auto bin = std::make_unique<TestFormat>(
      "flat-form binary files (e.g. DOS .COM, .SYS)", "bin");
  bin->debug_formats = {fenk::null_debug_format()};
  auto obj = std::make_unique<TestFormat>("MS-DOS 16-bit/32-bit OMF object files", "obj");
  obj->debug_formats = {test_borland_format(), fenk::null_debug_format()};
  v.push_back(std::move(bin));
  v.push_back(std::move(obj));
  return v;
}

}  // namespace fenk_test
