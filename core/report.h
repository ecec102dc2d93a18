// The one way every part of fenk reports a problem: a severity word and a
// printf-style message handed to an ErrorReporter.
#pragma once
#include <cstdarg>

namespace fenk {

// Severity word: bits 0-3 the severity, bits 4-6 flags, bits 8-15 a warning class.
namespace sev {
enum : int {
  Warning = 0,
  Error = 1,
  Fatal = 2,
  Panic = 3,
  Debug = 8,
  SeverityMask = 0x0F,
  NoLocation = 0x10,  // print "fenk: " instead of the source position
  ShowUsage = 0x20,   // print the help hint when the run ends
  NotInFinal = 0x40,  // dropped while the final pass runs
  ClassShift = 8,
  ClassMask = 0xFF00,
};
}  // namespace sev

// Switchable warning classes (value for bits 8-15).
enum WarningClass : int {
  kWarnMacroParams = 1,
  kWarnMacroSelfref = 2,
  kWarnOrphanLabels = 3,
  kWarnNumberOverflow = 4,
  kWarnGnuElfExtensions = 5,
  kWarnClassCount = 5,
};
constexpr int warn_class(int c) { return c << sev::ClassShift; }

// A reporter is a record of one operation bound to its owner's state.
// Fatal and Panic never return: the reporter throws AbortRun after doing
// what the severity asks for (closing and deleting a half-written output).
struct ErrorReporter {
  using Fn = void (*)(void* ctx, int severity, const char* fmt, va_list ap);
  void* ctx = nullptr;
  Fn fn = nullptr;

  void operator()(int severity, const char* fmt, ...) const
      __attribute__((format(printf, 3, 4)));
  void vreport(int severity, const char* fmt, va_list ap) const;
  explicit operator bool() const { return fn != nullptr; }
};

// Thrown to end the run at once with an exit status; caught by main.
struct AbortRun {
  int status;
};

// A reporter that prints nothing, for tests and for code run without a driver.
ErrorReporter silent_reporter();

}  // namespace fenk
