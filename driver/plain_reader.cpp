#include "driver/plain_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/util.h"
#include "driver/context.h"
#include "listing/listing.h"

namespace fenk {

namespace {

struct PlainReader final : LineSource {
  Context& ctx;
  std::FILE* file = nullptr;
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

  void close() {
    if (file) std::fclose(file);
    file = nullptr;
  }

  void begin(const std::string& name, ErrorReporter rep, ListGenerator* l) {
    close();
    list = l ? l : &null_listing();
    reporter = rep;
    ctx.pos.set_file(name);
    ctx.pos.set_line(0);
    increment = 1;
    file = open_input_file(name.c_str(), "r");
    if (!file) rep(sev::Fatal | sev::NoLocation, "unable to open input file `%s'", name.c_str());
  }

  // One physical line without its line end; false at the end of the file.
  // The line is read byte by byte so that a NUL byte in it is seen: such a
  // line cannot be handed on as text, so it is reported and dropped whole
  // rather than silently cut short.
  bool read_raw(std::string& line) {
    line.clear();
    if (!file) return false;
    int c;
    bool got = false;
    while ((c = std::getc(file)) != EOF) {
      got = true;
      if (c == '\n') break;
      line.push_back(static_cast<char>(c));
    }
    if (!got) return false;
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
          ctx.pos.set_line(static_cast<int32_t>(number));
          increment = static_cast<int32_t>(inc);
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
