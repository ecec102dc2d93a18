// Fuzz target: floating-point constants in every size.
#include <cstdint>
#include <string>

#include "core/report.h"
#include "parse/float.h"

// Cuts the input at its first NUL and converts it at each size with both signs; results are
// ignored, so only crashes or sanitizer reports matter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
  uint8_t out[10];
  for (int bytes : {4, 8, 10})
    for (int sign : {1, -1}) fenk::float_const(text.c_str(), sign, out, bytes, fenk::silent_reporter());
  return 0;
}
