#include "driver/plain_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "core/context.h"
#include "core/listing.h"

namespace fenk {

namespace {

struct PlainReader final : LineSource {
  Context& ctx;
  // The file's bytes, read once in the run, and the place of the next line.
  std::shared_ptr<const SourceText> text;
  size_t pos = 0;
  int increment = 1;
  ListGenerator* list = &null_listing();
  ErrorReporter reporter;

  explicit PlainReader(Context& c) : ctx(c) {}
  ~PlainReader() override { close(); }

  void begin_pass(const std::string& name, int, ErrorReporter rep, Evaluator*,
                  ListGenerator* l) override {
    begin(name, rep, l);
  }
  bool next_line(std::string& line) override { return next(line); }
  void end_pass(int) override { close(); }

  void close() { text.reset(); }

  void begin(const std::string& name, ErrorReporter rep, ListGenerator* l) {
    close();
    list = l ? l : &null_listing();
    reporter = rep;
    ctx.pos.set_file(name);
    ctx.pos.set_line(0);
    increment = 1;
    text = ctx.files.read(name);
    pos = text ? utf8_bom_length(text->bytes) : 0;
    if (!text) rep(sev::Fatal | sev::NoLocation, "unable to open input file `%s'", name.c_str());
  }

  // One physical line without its line end; false at the end of the file.
  // A line with a NUL byte cannot be handed on as text, so it is reported
  // and dropped whole rather than silently cut short.
  bool read_raw(std::string& line) {
    line.clear();
    if (!text || pos >= text->bytes.size()) return false;
    const std::string& bytes = text->bytes;
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    line.assign(bytes, pos, end - pos);
    pos = end < bytes.size() ? end + 1 : end;
    size_t nul = line.find('\0');
    size_t cut = line.find_first_of("\r\n\x1a");
    if (nul != std::string::npos && nul < cut) {
      if (reporter) reporter(sev::Error, "source line contains a NUL byte");
      cut = 0;
    }
    if (cut != std::string::npos) line.resize(cut);
    return true;
  }

  bool next(std::string& line) {
    for (;;) {
      // Line numbers are 32-bit and wrap, however large a marker made them.
      ctx.pos.set_line(static_cast<int32_t>(static_cast<int64_t>(ctx.pos.line()) + increment));
      if (!read_raw(line)) return false;
      if (line.compare(0, 5, "%line") == 0) {
        long number;
        long inc;
        char name[4096];
        if (std::sscanf(line.c_str() + 5, "%ld+%ld %4095s", &number, &inc, name) == 3) {
          ctx.pos.set_file(std::string(name));
          increment = static_cast<int32_t>(inc);
          // The marker names the line that follows it, which the next read
          // reaches by adding the increment.
          ctx.pos.set_line(static_cast<int32_t>(static_cast<uint32_t>(number) -
                                                static_cast<uint32_t>(increment)));
          continue;
        }
      }
      list->line(ListLevelKind::Read, line.c_str());
      return true;
    }
  }
};

}  // namespace

std::unique_ptr<LineSource> make_plain_reader(Context& ctx) {
  return std::make_unique<PlainReader>(ctx);
}

}  // namespace fenk
