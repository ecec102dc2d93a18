// Decimal floating-point constants of dd, dq and dt operands, converted to
// IEEE single, double and x87 extended bytes (little-endian). The conversion
// is exact integer arithmetic of its own (no host floating point), so every
// host gives the same bytes: the correctly rounded value of the literal's full
// decimal value, round to nearest with ties to even.
#pragma once
#include <cstdint>

#include "core/report.h"

namespace fenk {

// Converts `text` (digits, at most one ".", an optional exponent part) with
// the sign (negative: negative constant) into `bytes` bytes (4, 8 or 10) at
// `result`. Returns true when the buffer holds the constant; false after a
// syntax error or an overflow (both reported as Errors through `rep`).
// Zero, a negative zero and any value below the smallest denormal of the
// format give all-zero bytes without an error.
bool float_const(const char* text, int sign, uint8_t* result, int bytes, ErrorReporter rep);

}  // namespace fenk
