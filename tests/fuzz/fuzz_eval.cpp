// Fuzz target: the expression evaluator on one expression.
#include <cstdint>
#include <string>

#include "common/scanner.h"
#include "driver/context.h"
#include "driver/format.h"
#include "parse/expr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fenk::OutputFormat format = [] {
    fenk::OutputFormat f;
    f.segment_base = [](int32_t s) { return s; };
    return f;
  }();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
  fenk::Context ctx;
  ctx.state.location.known = 1;
  ctx.state.location.segment = 0;
  fenk::Scanner scanner;
  fenk::Evaluator eval;
  eval.setup(
      &format,
      [](const char* name, int32_t& seg, int32_t& off) {
        if (name[0] != 'L') return false;
        seg = 2;
        off = 0x10;
        return true;
      },
      [](const char* name) { return name[0] == 'X'; }, &ctx.state);
  for (int critical : {0, 2, 0x100}) {
    scanner.reset();
    scanner.set_line(text.c_str());
    fenk::ScanToken tok;
    fenk::EvalHints hints;
    int flags = 0;
    try {
      eval.eval(&fenk::Scanner::scan, &scanner, tok, &flags, critical, fenk::silent_reporter(),
                &hints);
    } catch (const fenk::AbortRun&) {
    }
  }
  return 0;
}
