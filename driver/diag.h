// Diagnostics: the two message styles, the rules that drop repeated or
// switched-off messages, and what each severity does to the run.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "core/report.h"

namespace fenk {

struct Context;

// Name and description of a switchable warning class (1..kWarnClassCount).
struct WarningClassInfo {
  const char* name;         // what -w and the WARNING directive accept
  const char* description;  // shown by -h
};
const WarningClassInfo& warning_class_info(int warning_class);
// The class whose name equals `name` without regard to case, or 0.
int find_warning_class(const char* name);

// Every message goes to ctx.message_stream. A message without NoLocation is
// preceded by the source position; before any source line has been read
// (no current file name) it is preceded by "fenk: " like a NoLocation one.
//
// Error sets ctx.state.had_error; ShowUsage sets ctx.state.help_hint_pending.
// Fatal closes and deletes an open output file, prints the help hint when one
// is pending and throws AbortRun{1}. Panic also closes and deletes an open
// output file, flushes every stream and throws AbortRun{3}.
class Diagnostics {
 public:
  enum class Style { Gnu, Vc };

  explicit Diagnostics(Context& ctx);

  // Reporters bound to this object: "file:line: " and "file(line) : ".
  ErrorReporter gnu_style();
  ErrorReporter vc_style();

  // True when the message is dropped: a warning of a class that is switched
  // off, or any NotInFinal message while the final pass runs (stage 2).
  bool should_suppress(int severity) const;

  // "type `fenk -h' for help" on the message stream.
  void print_help_hint();

  void report(Style style, int severity, const char* fmt, va_list ap);

  // Messages written so far (suppressed ones do not count).
  uint64_t messages_written() const { return messages_written_; }
  // Messages reported so far, the suppressed ones included: a pass whose
  // switches differ may write one that this pass dropped.
  uint64_t messages_reported() const { return messages_reported_; }

 private:
  void finish_report(int severity, const char* fmt, va_list ap);
  void close_and_delete_output();

  Context& ctx_;
  uint64_t messages_written_ = 0;
  uint64_t messages_reported_ = 0;
};

}  // namespace fenk
