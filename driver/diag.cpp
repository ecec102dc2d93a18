/*
 * Turns a severity word and a printf-style text into one line on the message stream, then applies
 * what that severity does to the run. Both reporter functions lead into report(), which counts the
 * message, asks should_suppress(), prints the position and leaves the rest to finish_report(). An
 * error only sets a flag in the shared context and returns; fatal and panic messages remove
 * unfinished output and leave by throwing AbortRun, so the code after such a report does not run.
 */
#include "driver/diag.h"

#include <cstdio>

#include "core/util.h"
#include "core/context.h"
#include "core/listing.h"

namespace fenk {

namespace {

// Index 0 is unused; the order is the order of the class numbers.
const WarningClassInfo kWarningClasses[kWarnClassCount + 1] = {
    {"", ""},
    {"macro-params", "macro calls with wrong no. of params"},
    {"macro-selfref", "cyclic macro self-references"},
    {"orphan-labels", "labels alone on lines without trailing `:'"},
    {"number-overflow", "numeric constants greater than 0xFFFFFFFF"},
    {"gnu-elf-extensions", "using 8- or 16-bit relocation in ELF, a GNU extension"},
};

const char* severity_prefix(int severity) {
  switch (severity & sev::SeverityMask) {
    case sev::Warning: return "warning: ";
    case sev::Error: return "error: ";
    case sev::Fatal: return "fatal: ";
    case sev::Panic: return "panic: ";
    case sev::Debug: return "debug: ";
    default: return "";
  }
}

// The cast is valid because gnu_style() and vc_style() store `this` as the reporter's first
// member; a reporter must therefore not be used after its Diagnostics object is gone.
void report_gnu(void* self, int severity, const char* fmt, va_list ap) {
  static_cast<Diagnostics*>(self)->report(Diagnostics::Style::Gnu, severity, fmt, ap);
}

void report_vc(void* self, int severity, const char* fmt, va_list ap) {
  static_cast<Diagnostics*>(self)->report(Diagnostics::Style::Vc, severity, fmt, ap);
}

}  // namespace

const WarningClassInfo& warning_class_info(int warning_class) {
  if (warning_class < 1 || warning_class > kWarnClassCount) return kWarningClasses[0];
  return kWarningClasses[warning_class];
}

int find_warning_class(const char* name) {
  if (!name) return 0;
  // Starting at 1 keeps the unused entry out of the search, which leaves 0 free to mean that no
  // class matched.
  for (int c = 1; c <= kWarnClassCount; ++c)
    if (text_compare_nocase(name, kWarningClasses[c].name) == 0) return c;
  return 0;
}

Diagnostics::Diagnostics(Context& ctx) : ctx_(ctx) {}

ErrorReporter Diagnostics::gnu_style() { return ErrorReporter{this, &report_gnu}; }
ErrorReporter Diagnostics::vc_style() { return ErrorReporter{this, &report_vc}; }

bool Diagnostics::should_suppress(int severity) const {
  if ((severity & sev::SeverityMask) == sev::Warning) {
    int c = (severity & sev::ClassMask) >> sev::ClassShift;
    // The range test also guards the index: a warning without a class, or with a number beyond the
    // table, cannot be switched off here.
    if (c >= 1 && c <= kWarnClassCount && ctx_.warning_off[c]) return true;
  }
  return (severity & sev::NotInFinal) && ctx_.state.pass.suppresses_repeated_messages();
}

void Diagnostics::print_help_hint() {
  std::FILE* out = ctx_.message_stream ? ctx_.message_stream : stderr;
  std::fputs("type `fenk -h' for help\n", out);
}

void Diagnostics::report(Style style, int severity, const char* fmt, va_list ap) {
  // Counted before the suppression test because keep_output() compares this count to reject a line
  // about which anything was reported, even a dropped message.
  ++messages_reported_;
  // A dropped message has none of its severity's effects either: had_error stays as it was and
  // nothing is thrown.
  if (should_suppress(severity)) return;
  ++messages_written_;
  std::FILE* out = ctx_.message_stream ? ctx_.message_stream : stderr;
  const auto& file = ctx_.pos.file();
  if ((severity & sev::NoLocation) || !file) {
    std::fputs("fenk: ", out);
  } else if (style == Style::Gnu) {
    std::fprintf(out, "%s:%ld: ", file->c_str(), static_cast<long>(ctx_.pos.line()));
  } else {
    std::fprintf(out, "%s(%ld) : ", file->c_str(), static_cast<long>(ctx_.pos.line()));
  }
  finish_report(severity, fmt, ap);
}

void Diagnostics::finish_report(int severity, const char* fmt, va_list ap) {
  std::FILE* out = ctx_.message_stream ? ctx_.message_stream : stderr;
  std::fputs(severity_prefix(severity), out);
  std::vfprintf(out, fmt, ap);
  std::fputc('\n', out);

  // Set before the switch, so that a fatal message carrying ShowUsage prints the hint within this
  // same call.
  if (severity & sev::ShowUsage) ctx_.state.help_hint_pending = true;

  switch (severity & sev::SeverityMask) {
    case sev::Error:
      ctx_.state.had_error = true;
      break;
    case sev::Fatal:
      close_and_delete_output();
      if (ctx_.state.help_hint_pending) print_help_hint();
      std::fflush(out);
      // run() catches this and returns the number as its status.
      throw AbortRun{1};
    case sev::Panic:
      close_and_delete_output();
      std::fflush(nullptr);
      throw AbortRun{3};
    default:
      break;
  }
}

void Diagnostics::close_and_delete_output() {
  // A listing being written would describe a run that did not finish. It is
  // closed without writing more, since this may be the report of memory
  // exhaustion.
  ListGenerator* list = ctx_.listing;
  if (list && list->is_open()) {
    list->abandon();
    remove_written_file(ctx_.settings.listing_name);
  }
  ctx_.files.discard_outputs(true);
  // Without an open stream, output_name is left alone.
  if (!ctx_.output_stream) return;
  std::fclose(ctx_.output_stream);
  // Cleared because Driver::delete_output_files() closes this stream too when it is not null.
  ctx_.output_stream = nullptr;
  remove_written_file(ctx_.settings.output_name);
}

}  // namespace fenk
