// Drives the bin output format directly: a fresh context, a real evaluator
// over a small label table of the test's own, messages collected as text and
// the image and map read back from a scratch directory.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/format.h"
#include "output/bin/bin.h"
#include "parse/expr.h"

namespace bin_test {

using namespace fenk;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

class BinFixture : public ::testing::Test {
 protected:
  struct Label {
    int32_t segment;
    int32_t offset;
  };

  void SetUp() override {
    char tmpl[] = "/tmp/fenk-bin-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    out_path_ = dir_ + "/out.bin";
    ctx_.state.location.known = 1;
    fmt_ = make_bin_format(ctx_, [this](const char* name, int32_t& seg, int32_t& off) {
      return lookup(name, seg, off);
    });
    eval_.setup(
        fmt_.get(),
        [this](const char* name, int32_t& seg, int32_t& off, bool* external) {
          if (external) *external = false;
          return lookup(name, seg, off);
        },
        &ctx_.state);
    out_ = std::fopen(out_path_.c_str(), "wb");
    ASSERT_NE(out_, nullptr);
    ctx_.output_stream = out_;
    ErrorReporter rep{this, &BinFixture::collect};
    fmt_->init(out_, rep,
               [this](const char* name, int32_t seg, int32_t off, const char* special, bool,
                      bool) { define(name, seg, off, special); },
               &eval_);
  }

  void TearDown() override {
    if (ctx_.output_stream) std::fclose(ctx_.output_stream);
    std::filesystem::remove_all(dir_);
  }

  static void collect(void* self, int severity, const char* fmt, va_list ap) {
    auto* f = static_cast<BinFixture*>(self);
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    static const char* const kWords[] = {"warning", "error", "fatal", "panic"};
    int s = severity & sev::SeverityMask;
    f->messages_.push_back(std::string(s < 4 ? kWords[s] : "debug") + ": " + buf);
    if (s == sev::Fatal || s == sev::Panic) throw AbortRun{s == sev::Panic ? 3 : 1};
  }

  // The label table's part: remember the value, hand the label to the format.
  void define(const char* name, int32_t seg, int32_t off, const char* special = nullptr,
              int scope = kScopeLocal) {
    labels_[name] = Label{seg, off};
    fmt_->define_symbol(name, seg, off, scope, special);
  }

  bool lookup(const char* name, int32_t& seg, int32_t& off) const {
    auto it = labels_.find(name);
    if (it == labels_.end()) return false;
    seg = it->second.segment;
    off = it->second.offset;
    return true;
  }

  int32_t begin_pass(int pass) {
    int bits = 32;
    int32_t seg = fmt_->select_section(nullptr, pass, &bits);
    EXPECT_EQ(bits, 16);
    return seg;
  }

  int32_t section(const std::string& text, int pass = 2) {
    int bits = 32;
    int32_t seg = fmt_->select_section(text.c_str(), pass, &bits);
    EXPECT_EQ(bits, 32);  // a named section leaves BITS alone
    return seg;
  }

  int directive(const char* word, const std::string& value, int pass = 2) {
    return fmt_->handle_directive(word, value.c_str(), pass);
  }

  void raw(int32_t seg, const std::string& data) {
    fmt_->emit(seg, data.data(), OutKind::RawData | static_cast<uint32_t>(data.size()),
               kNoSegment, kNoSegment);
  }
  void address(int32_t seg, int32_t value, uint32_t size, int32_t target,
               int32_t wrt = kNoSegment) {
    fmt_->emit(seg, &value, OutKind::Address | size, target, wrt);
  }
  void relative(int32_t seg, uint32_t kind, int32_t value, int32_t target) {
    fmt_->emit(seg, &value, kind | (kind == OutKind::Rel2 ? 2u : 4u), target, kNoSegment);
  }
  void reserve(int32_t seg, uint32_t n) {
    fmt_->emit(seg, nullptr, OutKind::Reserve | n, kNoSegment, kNoSegment);
  }

  // Runs finish; the image, or "<fatal>" when the layout was refused.
  std::string finish() {
    try {
      fmt_->finish(false);
      // As at the end of a run: outputs written beside their targets take
      // their names.
      ctx_.files.commit_outputs(ctx_.report);
    } catch (const AbortRun&) {
      return "<fatal>";
    }
    EXPECT_EQ(ctx_.output_stream, nullptr);
    return read_file(out_path_);
  }

  std::string map_path() const { return dir_ + "/out.map"; }
  std::string map_text() const { return read_file(map_path()); }

  std::string joined_messages() const {
    std::string s;
    for (auto& m : messages_) s += m + "\n";
    return s;
  }

  // The segment numbers of a section's two spaces, from its automatic labels.
  int32_t start_index(const std::string& name) const {
    return labels_.at("section." + name + ".start").segment;
  }

  Context ctx_;
  Evaluator eval_;
  std::unique_ptr<OutputFormat> fmt_;
  std::FILE* out_ = nullptr;
  std::string dir_, out_path_;
  std::map<std::string, Label> labels_;
  std::vector<std::string> messages_;
};

}  // namespace bin_test
