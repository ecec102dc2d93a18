// Fuzz target: the expression evaluator on one expression.
#include <cstdint>
#include <string>
#include <vector>

#include "parse/scanner.h"
#include "core/context.h"
#include "core/format.h"
#include "parse/expr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fenk::NullOutputFormat format;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
  fenk::Context ctx;
  ctx.state.location.known = 1;
  ctx.state.location.segment = 0;
  fenk::Scanner scanner;
  fenk::Evaluator eval;
  eval.setup(
      &format,
      [](const char* name, int32_t& seg, int32_t& off, bool* external) {
        if (external) *external = name[0] == 'X';
        if (name[0] != 'L') return false;
        seg = 2;
        off = 0x10;
        return true;
      },
      &ctx.state);
  // Each expression is evaluated twice: reading the scanner directly, which
  // lets sums of registers and numbers take the short path, and through a
  // forwarding function, which always takes the full descent. Both must give
  // the same value, flags, hints, messages and stopping token.
  struct Outcome {
    bool ok = false;
    std::vector<fenk::ExprTerm> terms;
    int flags = 0;
    fenk::EvalHints hints;
    int stop = 0;
    int messages = 0;
  };
  const fenk::ScanFn forward = [](void* s, fenk::ScanToken& t) { return fenk::Scanner::scan(s, t); };
  for (int critical : {0, 2, 0x100}) {
    Outcome outcomes[2];
    for (int way = 0; way < 2; ++way) {
      Outcome& o = outcomes[way];
      scanner.reset();
      scanner.set_line(text.c_str());
      fenk::ScanToken tok;
      const fenk::ErrorReporter counter{&o.messages, [](void* n, int, const char*, va_list) {
                                          ++*static_cast<int*>(n);
                                        }};
      try {
        const fenk::ExprTerm* e = eval.eval(way == 0 ? &fenk::Scanner::scan : forward, &scanner,
                                            tok, &o.flags, critical, counter, &o.hints);
        o.ok = e != nullptr;
        for (; e && e->kind != fenk::kTermEnd; ++e) o.terms.push_back(*e);
      } catch (const fenk::AbortRun&) {
        o.messages += 1000;
      }
      o.stop = tok.kind;
    }
    const Outcome& a = outcomes[0];
    const Outcome& b = outcomes[1];
    bool same = a.ok == b.ok && a.flags == b.flags && a.stop == b.stop && a.messages == b.messages &&
                a.hints.type == b.hints.type && a.terms.size() == b.terms.size();
    if (same && a.hints.type != fenk::HintKind::None) same = a.hints.base == b.hints.base;
    for (size_t i = 0; same && i < a.terms.size(); ++i)
      same = a.terms[i].kind == b.terms[i].kind && a.terms[i].value == b.terms[i].value;
    if (!same) __builtin_trap();
  }
  return 0;
}
