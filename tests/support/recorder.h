// An ErrorReporter for unit tests: records every message with its severity
// and, like the program's reporter, ends the run on Fatal and Panic by
// throwing AbortRun.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/report.h"

namespace fenk_test {

struct Recorder {
  std::vector<std::pair<int, std::string>> messages;
  static void fn(void* ctx, int severity, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    static_cast<Recorder*>(ctx)->messages.emplace_back(severity, buf);
    int s = severity & fenk::sev::SeverityMask;
    if (s == fenk::sev::Fatal || s == fenk::sev::Panic) throw fenk::AbortRun{s == fenk::sev::Panic ? 3 : 1};
  }
  fenk::ErrorReporter reporter() { return fenk::ErrorReporter{this, &Recorder::fn}; }
};

}  // namespace fenk_test
