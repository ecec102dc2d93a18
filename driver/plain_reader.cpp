#include "driver/plain_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/context.h"
#include "listing/listing.h"

namespace fenk {

namespace {

struct PlainReader {
  Context& ctx;
  std::FILE* file = nullptr;
  int increment = 1;
  ListGenerator* list = nullptr;

  explicit PlainReader(Context& c) : ctx(c) {}
  ~PlainReader() { close(); }

  void close() {
    if (file) std::fclose(file);
    file = nullptr;
  }

  void begin(const std::string& name, ErrorReporter rep, ListGenerator* l) {
    close();
    list = l;
    ctx.pos.set_file(name);
    ctx.pos.set_line(0);
    increment = 1;
    file = std::fopen(name.c_str(), "r");
    if (!file) rep(sev::Fatal | sev::NoLocation, "unable to open input file `%s'", name.c_str());
  }

  // One physical line without its line end; false at the end of the file.
  bool read_raw(std::string& line) {
    line.clear();
    if (!file) return false;
    char buf[4096];
    bool got = false;
    while (std::fgets(buf, sizeof buf, file)) {
      got = true;
      size_t n = std::strlen(buf);
      bool complete = n > 0 && buf[n - 1] == '\n';
      line.append(buf, n);
      if (complete) break;
    }
    if (!got) return false;
    size_t cut = line.find_first_of("\r\n\x1a");
    if (cut != std::string::npos) line.resize(cut);
    return true;
  }

  bool next(std::string& line) {
    for (;;) {
      ctx.pos.set_line(ctx.pos.line() + increment);
      if (!read_raw(line)) return false;
      if (line.compare(0, 5, "%line") == 0) {
        long number;
        int inc;
        char name[4096];
        if (std::sscanf(line.c_str() + 5, "%ld+%d %4095s", &number, &inc, name) == 3) {
          ctx.pos.set_file(std::string(name));
          ctx.pos.set_line(static_cast<int32_t>(number));
          increment = inc;
          continue;
        }
      }
      if (list && list->line) list->line(ListLevelKind::Read, line.c_str());
      return true;
    }
  }
};

}  // namespace

std::unique_ptr<LineSource> make_plain_reader(Context& ctx) {
  auto reader = std::make_shared<PlainReader>(ctx);
  auto src = std::make_unique<LineSource>();
  src->begin_pass = [reader](const std::string& file, int, ErrorReporter rep, Evaluator*,
                             ListGenerator* list) { reader->begin(file, rep, list); };
  src->next_line = [reader](std::string& line) { return reader->next(line); };
  src->end_pass = [reader](int) { reader->close(); };
  return src;
}

}  // namespace fenk
