// Drives the obj output format the way the driver, the label table and
// the encoder do, collecting diagnostics and the bytes of the module.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/format.h"
#include "output/obj/obj.h"

namespace omftest {

// Runs one obj-format session against an in-memory stream, and gives tests the hex helpers for
// spelling out expected records. The constructor creates and initialises the format, the calls in
// between feed it sections, symbols, directives and data, and finish returns the module bytes.
// Diagnostics go through report into messages, so a test compares text instead of reading the
// console. Call finish once and last, because the stream's buffer is read there.
class ObjHarness {
 public:
  // The reporter is filled in before the format is created from ctx, and the debug format is
  // switched before init. Symbols the format defines itself come back through the lambda as labels
  // with scope 0.
  explicit ObjHarness(bool borland = false, std::string module = "t.asm") {
    reporter_.ctx = this;
    reporter_.fn = &ObjHarness::report;
    ctx.report = reporter_;
    fmt = fenk::make_obj_format(ctx);
    if (borland) fmt->current_debug = fmt->debug_formats[0];
    out_ = open_memstream(&buf_, &size_);
    std::string derived;
    fmt->output_file_name(module, derived, reporter_);
    output_name = derived;
    fmt->init(out_, reporter_,
              [this](const char* name, int32_t seg, int32_t off, const char* special, bool,
                     bool) { label(name, seg, off, 0, special); },
              nullptr);
  }
  ~ObjHarness() {
    // Closes the stream only if finish did not complete; after that the format is done with it.
    // The buffer comes from open_memstream, so it is released with free in both cases.
    if (!finished_ && out_) std::fclose(out_);
    std::free(buf_);
  }

  // The label table's hand-over of one symbol to both formats.
  void label(const char* name, int32_t seg, int32_t off, int scope = 0,
             const char* special = nullptr) {
    fmt->define_symbol(name, seg, off, scope, special);
    fmt->current_debug->record_label(name, seg, off, scope, special);
  }
  int32_t section(const char* text, int pass = 1) {
    // Starts at 16, so last_bits reads 16 when the format leaves the value alone.
    int bits = 16;
    int32_t s = fmt->select_section(text, pass, &bits);
    last_bits = bits;
    return s;
  }
  int directive(const char* word, const char* value, int pass = 1) {
    return fmt->handle_directive(word, value, pass);
  }
  // EXTERN / COMMON: a fresh segment number handed over with scope 1 or 2.
  int32_t external(const char* name, const char* special = nullptr) {
    int32_t seg = ctx.segments.fresh();
    label(name, seg, 0, fenk::kScopeGlobal, special);
    return seg;
  }
  int32_t common(const char* name, int32_t size, const char* special = nullptr) {
    int32_t seg = ctx.segments.fresh();
    // The size travels in the offset argument, which is how scope 2 symbols carry it.
    label(name, seg, size, fenk::kScopeCommon, special);
    return seg;
  }

  void bytes(int32_t seg, const std::string& data) {
    // The byte count shares one word with the kind, as in each emit helper here.
    fmt->emit(seg, data.data(), fenk::OutKind::RawData | static_cast<uint32_t>(data.size()),
              fenk::kNoSegment, fenk::kNoSegment);
  }
  void address(int32_t seg, int32_t value, int width, int32_t target,
               int32_t wrt = fenk::kNoSegment) {
    fmt->emit(seg, &value, fenk::OutKind::Address | static_cast<uint32_t>(width), target, wrt);
  }
  void relative(int32_t seg, int32_t value, int width, int32_t target,
                int32_t wrt = fenk::kNoSegment, int to_end = 0) {
    uint32_t kind = width == 2 ? fenk::OutKind::Rel2 : fenk::OutKind::Rel4;
    // The low part holds the distance from the start of the field to the end of the instruction.
    // Zero stands for a field that ends the instruction, so width is used: a 2-byte field followed
    // by one more byte needs 3.
    fmt->emit(seg, &value, kind | static_cast<uint32_t>(to_end ? to_end : width), target, wrt);
  }
  void reserve(int32_t seg, uint32_t n) {
    fmt->emit(seg, nullptr, fenk::OutKind::Reserve | n, fenk::kNoSegment, fenk::kNoSegment);
  }
  void line(const char* file, int32_t line, int32_t seg) {
    fmt->current_debug->line_number(file, line, seg);
  }
  void type_value(uint32_t t) { fmt->current_debug->type_value(t); }

  std::string finish(bool debug = false) {
    // Must come before buf_ is read: open_memstream updates the pointer and size only on a flush
    // or close.
    fmt->finish(debug);
    finished_ = true;
    return std::string(buf_, size_);
  }

  // "warning: text", "error: text", ...
  std::vector<std::string> messages;
  std::string output_name;
  int last_bits = 0;
  fenk::Context ctx;
  std::unique_ptr<fenk::OutputFormat> fmt;

 private:
  static void report(void* self, int severity, const char* f, va_list ap) {
    auto* h = static_cast<ObjHarness*>(self);
    char text[1024];
    std::vsnprintf(text, sizeof text, f, ap);
    static const char* const words[] = {"warning", "error", "fatal", "panic"};
    int s = severity & fenk::sev::SeverityMask;
    // Stored before the throw below, so a test that catches AbortRun can still read the message.
    h->messages.push_back(std::string(s <= 3 ? words[s] : "debug") + ": " + text);
    if (s == fenk::sev::Fatal || s == fenk::sev::Panic) throw fenk::AbortRun{s == 3 ? 3 : 1};
  }

  fenk::ErrorReporter reporter_;
  std::FILE* out_ = nullptr;
  char* buf_ = nullptr;
  size_t size_ = 0;
  bool finished_ = false;
};

// One record in bytes: type, length, body given as hex text, checksum.
inline std::string record(int type, const std::string& body_hex) {
  std::string body;
  // Holds the first digit of a pair, or -1 when none is pending.
  int nibble = -1;
  for (char c : body_hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    // Other characters are skipped without resetting the pending digit, so spacing in the text is
    // free.
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      body.push_back(static_cast<char>(nibble << 4 | v));
      nibble = -1;
    }
  }
  std::string r;
  r.push_back(static_cast<char>(type));
  // The length counts the checksum byte too: the body "00" gives 2.
  size_t len = body.size() + 1;
  r.push_back(static_cast<char>(len & 0xFF));
  r.push_back(static_cast<char>(len >> 8));
  r += body;
  unsigned sum = 0;
  for (unsigned char c : r) sum += c;
  // Makes the whole record sum to zero modulo 256. For type 0x8A and body "00" the bytes 8A 02 00
  // add up to 8C, so the checksum is 74.
  r.push_back(static_cast<char>(-sum & 0xFF));
  return r;
}

// Hex of a counted name.
inline std::string name_hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  auto put = [&](unsigned char c) {
    h += d[c >> 4];
    h += d[c & 15];
    h += ' ';
  };
  // The length comes first in a single byte, so "e" becomes "01 65 " and names must stay within
  // 255 characters.
  put(static_cast<unsigned char>(s.size()));
  for (unsigned char c : s) put(c);
  return h;
}

}  // namespace omftest
