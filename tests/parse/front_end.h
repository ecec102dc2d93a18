// A fresh front end (scanner, evaluator, label table, parser) over a fake
// output format that records every symbol handed to it.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "parse/scanner.h"
#include "core/context.h"
#include "core/format.h"
#include "parse/expr.h"
#include "parse/parser.h"
#include "symbols/labels.h"

namespace fenk_test {

using namespace fenk;

// The severity is kept as reported, so class and flag bits may sit beside the level; mask it with
// sev::SeverityMask before comparing levels.
struct Message {
  int severity;
  std::string text;
};

struct HandedSymbol {
  std::string name;
  int32_t segment;
  int32_t offset;
  int scope;
  std::string special;  // "" when none
  bool operator==(const HandedSymbol&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const HandedSymbol& s) {
  return os << "{" << s.name << " " << s.segment << " " << s.offset << " " << s.scope << " '"
            << s.special << "'}";
}

using Terms = std::vector<std::pair<int32_t, int32_t>>;

// The context, the format objects and the lookup callback all hold pointers or references to this
// object or its members, so it must stay at one address: a copy would still report into the
// original.
struct FrontEnd {
  Context ctx;
  Scanner scanner;
  Evaluator eval;
  LabelTable labels{ctx};
  Parser parser{ctx};
  // The output and debug formats keep what they are handed in the lists below.
  struct Format : NullOutputFormat {
    FrontEnd& fe;
    explicit Format(FrontEnd& f) : fe(f) {}
    void define_symbol(const char* n, int32_t s, int32_t o, int scope, const char* sp) override {
      // A null special text is stored as "", because building a std::string from a null pointer is
      // undefined.
      fe.symbols.push_back({n, s, o, scope, sp ? sp : ""});
      // This stores the pointer and not the characters, so reading it later depends on the
      // caller's text still being alive.
      fe.symbol_texts.push_back(n);
    }
    int32_t segment_base(int32_t s) override {
      // The value -100 means no override, so segment 4 answers 4; with the override set to 7,
      // every segment answers 7.
      return fe.segment_base_override == -100 ? s : fe.segment_base_override;
    }
  };
  struct Debug : NullDebugFormat {
    FrontEnd& fe;
    explicit Debug(FrontEnd& f) : NullDebugFormat("", ""), fe(f) {}
    void record_label(const char* n, int32_t s, int32_t o, int scope, const char* sp) override {
      fe.debug_symbols.push_back({n, s, o, scope, sp ? sp : ""});
    }
  };
  // The lists declared below are not yet constructed when this receives *this, which works because
  // the constructors merely bind the reference.
  Format format{*this};
  Debug debug{*this};
  std::vector<Message> messages;
  std::vector<HandedSymbol> symbols;        // define_symbol calls
  std::vector<const char*> symbol_texts;    // the name pointers define_symbol received
  std::vector<HandedSymbol> debug_symbols;  // record_label calls
  // What segment_base answers; identity unless a test says otherwise.
  int32_t segment_base_override = -100;

  FrontEnd() {
    ctx.scanner = &scanner;
    ctx.eval = &eval;
    ctx.labels = &labels;
    ctx.output_format = &format;
    ctx.state.location.known = 1;
    ctx.state.location.segment = 0;
    ctx.report = reporter();
    format.current_debug = &debug;
    // Names met in expressions are resolved through the same label table that define() fills, so a
    // test must define a label before evaluating text that needs its value.
    eval.setup(
        &format,
        [this](const char* n, int32_t& s, int32_t& o, bool* external) {
          return labels.lookup(n, s, o, external);
        },
        &ctx.state);
  }

  ErrorReporter reporter() {
    // The callback captures nothing and reaches the object through self, the pointer stored beside
    // it in the reporter.
    return ErrorReporter{this, [](void* self, int severity, const char* fmt, va_list ap) {
                           char buf[1024];
                           // Texts longer than 1023 characters are cut here, since the buffer also
                           // holds the terminator.
                           std::vsnprintf(buf, sizeof buf, fmt, ap);
                           static_cast<FrontEnd*>(self)->messages.push_back({severity, buf});
                           // The message is recorded before the throw, so a test that catches
                           // AbortRun can still read it. A panic carries 3 and a fatal error 1.
                           int s = severity & sev::SeverityMask;
                           if (s == sev::Fatal || s == sev::Panic)
                             throw AbortRun{s == sev::Panic ? 3 : 1};
                         }};
  }

  // All message texts joined by "|", for compact comparisons.
  std::string texts() const {
    // No messages give "", and two give "first|second", so comparing with one plain text also
    // proves that nothing else was reported.
    std::string out;
    for (const Message& m : messages) out += (out.empty() ? "" : "|") + m.text;
    return out;
  }

  void define(const char* name, int32_t segment, int32_t offset, bool normal = true,
              bool external = false) {
    labels.define(name, segment, offset, nullptr, normal, external, format, reporter());
  }
  void redefine(const char* name, int32_t segment, int32_t offset, bool normal = true) {
    labels.redefine(name, segment, offset, nullptr, normal, false, format, reporter());
  }

  // Evaluate `text`; the token after the expression is left in `last`.
  const ExprTerm* evaluate(const char* text, int critical = kCritOrdinary, int* flags = nullptr,
                           EvalHints* hints = nullptr) {
    // The reset comes first and may end the life of text held by earlier tokens, so copy what you
    // need from `last` before evaluating again.
    scanner.reset();
    scanner.set_line(text);
    last = ScanToken{};
    return eval.eval(&Scanner::scan, &scanner, last, flags, critical, reporter(), hints);
  }
  ScanToken last;

  static Terms terms(const ExprTerm* e) {
    Terms out;
    // A null expression gives an empty list, the same as one that begins with kTermEnd.
    for (; e && e->kind != kTermEnd; ++e) out.emplace_back(e->kind, e->value);
    return out;
  }

  // Parse one line with the label definer of the given phase.
  Instruction parse(const char* line, int phase = 1) {
    Instruction insn;
    LabelDefineFn definer = [this, phase](const char* n, int32_t s, int32_t o, const char* sp,
                                          bool normal, bool ext) {
      // Phase 1 enters labels as new and any other phase goes through redefine, which expects the
      // label from an earlier parse.
      if (phase == 1)
        labels.define(n, s, o, sp, normal, ext, format, reporter());
      else
        labels.redefine(n, s, o, sp, normal, ext, format, reporter());
    };
    parser.parse_line(fenk::Pass(phase, 2, ctx.state.pass.stage()), line, insn, reporter(),
                      definer);
    return insn;
  }
};

}  // namespace fenk_test
