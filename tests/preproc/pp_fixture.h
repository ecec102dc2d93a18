// Runs the preprocessor directly on small sources written to a scratch
// directory and collects the lines it returns and the messages it reports.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/listing.h"
#include "parse/expr.h"
#include "preproc/preproc.h"

namespace pptest {

struct Options {
  std::map<std::string, std::string> files;  // further files (name -> contents)
  bool tasm = false;
  int pass = fenk::kPassFinal;
  int passes = 1;  // passes run in a row (the last result is kept)
  std::vector<std::string> include_paths;
  std::vector<std::string> pre_defines;
  // Pre-defines added before the second pass: what a definition that depends
  // on the pass (on label values) does to the passes after the first.
  std::vector<std::string> later_pre_defines;
  std::vector<std::string> pre_includes;
  std::vector<std::string> pre_undefines;
  const char* const* format_lines = nullptr;
  bool listing = false;  // record listing calls
};

struct Result {
  std::vector<std::string> lines;     // lines returned by next_line
  std::vector<std::string> where;     // "file:line" when each line was returned
  std::vector<std::string> messages;  // "file:line: severity: text"
  std::vector<std::string> listing;   // "Read:text", "Macro:text", "up:1", "down:1"
  int abort_status = 0;               // status of a Fatal/Panic, 0 if none
  std::string out;                    // what the run wrote to standard output
  std::string text() const {          // the lines joined with newlines
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
};

class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/fenk_pp_XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~Scratch() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& contents) {
    std::filesystem::path p(name);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(name, std::ios::binary) << contents;
  }

 private:
  std::string dir_;
  std::filesystem::path old_;
};

struct Capture {
  fenk::Context* ctx;
  std::vector<std::string>* messages;
};

inline void capture_report(void* c, int severity, const char* fmt, va_list ap) {
  auto* cap = static_cast<Capture*>(c);
  int s = severity & fenk::sev::SeverityMask;
  int cls = (severity & fenk::sev::ClassMask) >> fenk::sev::ClassShift;
  if (s == fenk::sev::Warning && cls && cap->ctx->warning_off[cls]) return;
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  static const char* const kWords[] = {"warning", "error", "fatal", "panic"};
  std::string where = (severity & fenk::sev::NoLocation)
                          ? std::string("fenk")
                          : cap->ctx->pos.file().value_or("?") + ":" +
                                std::to_string(cap->ctx->pos.line());
  cap->messages->push_back(where + ": " + (s < 4 ? kWords[s] : "debug") + ": " + buf);
  if (s == fenk::sev::Fatal || s == fenk::sev::Panic)
    throw fenk::AbortRun{s == fenk::sev::Panic ? 3 : 1};
}

inline Result preprocess(const std::string& source, const Options& opt = {}) {
  Scratch scratch;
  scratch.write("t.asm", source);
  for (const auto& f : opt.files) scratch.write(f.first, f.second);
  Result r;
  fenk::Context ctx;
  ctx.settings.tasm_mode = opt.tasm;
  ctx.warning_off[fenk::kWarnMacroParams] = false;
  ctx.state.location.known = 0;
  Capture cap{&ctx, &r.messages};
  fenk::ErrorReporter rep{&cap, &capture_report};
  fenk::Evaluator ev;
  ev.setup(
      nullptr,
      [](const char*, int32_t&, int32_t&, bool* external) {
        if (external) *external = false;
        return false;
      },
      &ctx.state);
  fenk::Preprocessor pp(ctx);
  for (const auto& p : opt.include_paths) pp.add_include_path(p);
  for (const auto& p : opt.pre_includes) pp.add_pre_include(p);
  for (const auto& d : opt.pre_defines) pp.add_pre_define(d);
  for (const auto& u : opt.pre_undefines) pp.add_pre_undefine(u);
  if (opt.format_lines) pp.set_extra_macros(opt.format_lines);
  // With opt.listing the listing calls are kept in r.listing.
  struct Listing : fenk::NullListing {
    std::vector<std::string>* out;
    explicit Listing(std::vector<std::string>* o) : out(o) {}
    void line(fenk::ListLevelKind k, const char* text) override {
      if (out) out->push_back(std::string(k == fenk::ListLevelKind::Read ? "Read:" : "Macro:") + text);
    }
    void level_up(fenk::ListLevelKind k) override {
      if (out) out->push_back("up:" + std::to_string(int(k)));
    }
    void level_down(fenk::ListLevelKind k) override {
      if (out) out->push_back("down:" + std::to_string(int(k)));
    }
  } lg(opt.listing ? &r.listing : nullptr);
  fflush(stdout);
  testing::internal::CaptureStdout();
  fenk::LineSource& src = pp.source();
  try {
    for (int i = 0; i < opt.passes; i++) {
      if (i == 1)
        for (const auto& d : opt.later_pre_defines) pp.add_pre_define(d);
      r.lines.clear();
      r.where.clear();
      r.messages.clear();
      r.listing.clear();
      src.begin_pass("t.asm", opt.pass, rep, &ev, &lg);
      std::string line;
      while (src.next_line(line)) {
        r.lines.push_back(line);
        r.where.push_back(ctx.pos.file().value_or("?") + ":" + std::to_string(ctx.pos.line()));
      }
      src.end_pass(i + 1 < opt.passes ? 1 : 0);
    }
  } catch (const fenk::AbortRun& a) {
    r.abort_status = a.status;
  }
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

inline std::vector<std::string> L(std::initializer_list<const char*> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

// One table row: a source and exactly the lines and messages it gives.
struct Case {
  const char* name;
  const char* source;
  std::vector<std::string> lines;
  std::vector<std::string> messages;
};

inline void expect_case(const Case& c) {
  auto r = preprocess(c.source);
  EXPECT_EQ(r.lines, c.lines);
  EXPECT_EQ(r.messages, c.messages);
}

}  // namespace pptest
