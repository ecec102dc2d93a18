#include "driver/format.h"

namespace fenk {

DebugFormat* null_debug_format() {
  // Stateless: every operation accepts its arguments and does nothing, so one
  // shared record serves every output format and every run.
  static DebugFormat null_format = [] {
    DebugFormat f;
    f.full_name = "Null debug format";
    f.short_name = "null";
    f.init = [](OutputFormat*, std::FILE*, ErrorReporter) {};
    f.line_number = [](const char*, int32_t, int32_t) {};
    f.record_label = [](const char*, int32_t, int32_t, int, const char*) {};
    f.handle_directive = [](const char*, const char*) {};
    f.type_value = [](uint32_t) {};
    f.emit = [](int, const void*) {};
    f.finish = [] {};
    return f;
  }();
  return &null_format;
}

}  // namespace fenk
