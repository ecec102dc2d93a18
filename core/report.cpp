/*
 * Passes printf-style reports to the bound function; the silent reporter prints nothing but still
 * throws AbortRun, with status 1 for Fatal and 3 for Panic.
 */
#include "core/report.h"

namespace fenk {

void ErrorReporter::operator()(int severity, const char* fmt, ...) const {
  va_list ap;
  va_start(ap, fmt);
  vreport(severity, fmt, ap);
  va_end(ap);
}

void ErrorReporter::vreport(int severity, const char* fmt, va_list ap) const {
  // An unbound reporter returns even for Fatal.
  if (fn) fn(ctx, severity, fmt, ap);
}

static void silent(void*, int severity, const char*, va_list) {
  int s = severity & sev::SeverityMask;
  if (s == sev::Fatal || s == sev::Panic) throw AbortRun{s == sev::Panic ? 3 : 1};
}

ErrorReporter silent_reporter() { return ErrorReporter{nullptr, &silent}; }

}  // namespace fenk
