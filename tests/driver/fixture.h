// Shared pieces of the driver tests: a fresh Context whose messages go to a
// temporary file, and stand-in formats shaped like the real bin and obj.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/context.h"
#include "driver/diag.h"
#include "driver/format.h"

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
  static fenk::DebugFormat f = [] {
    fenk::DebugFormat d;
    d.full_name = "Borland Debug Records";
    d.short_name = "borland";
    return d;
  }();
  return &f;
}

// "bin" with the debug formats [null], "obj" with [borland, null].
inline std::vector<std::unique_ptr<fenk::OutputFormat>> test_formats() {
  std::vector<std::unique_ptr<fenk::OutputFormat>> v;
  auto bin = std::make_unique<fenk::OutputFormat>();
  bin->full_name = "flat-form binary files (e.g. DOS .COM, .SYS)";
  bin->short_name = "bin";
  bin->debug_formats = {fenk::null_debug_format()};
  bin->set_info = [](int, const char*) { return 0; };
  auto obj = std::make_unique<fenk::OutputFormat>();
  obj->full_name = "MS-DOS 16-bit/32-bit OMF object files";
  obj->short_name = "obj";
  obj->debug_formats = {test_borland_format(), fenk::null_debug_format()};
  obj->set_info = [](int, const char*) { return 0; };
  v.push_back(std::move(bin));
  v.push_back(std::move(obj));
  return v;
}

}  // namespace fenk_test
