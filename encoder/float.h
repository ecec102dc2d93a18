// Decimal floating-point constants of dd, dq and dt operands, converted to
// IEEE single, double and x87 extended bytes (little-endian) with the
// program's own multi-precision arithmetic, so every host gives the same bytes.
#pragma once
#include <array>
#include <cstdint>

#include "common/report.h"

namespace fenk {

// Converts `text` (digits, at most one ".", an optional exponent part) with
// the sign (negative: negative constant) into `bytes` bytes (4, 8 or 10) at
// `result`. Returns true when the buffer holds the constant; false after a
// syntax error or an overflow (both reported as Errors through `rep`).
bool float_const(const char* text, int sign, uint8_t* result, int bytes, ErrorReporter rep);

namespace fp {

constexpr int kMantissaWords = 6;
constexpr int kMaxDigits = 28;

// A binary fraction 0.b1b2...b96, word 0 most significant. Normalised when
// non-zero: bit 15 of word 0 is set.
using Mantissa = std::array<uint16_t, kMantissaWords>;

// Reads the decimal text into a normalised mantissa and a binary exponent
// (value = mantissa * 2^exponent). False after a syntax error (reported).
bool read_decimal(const char* text, Mantissa& mantissa, int32_t& exponent, ErrorReporter rep);

// a = a * b, truncated to 96 bits and normalised; returns the exponent
// adjustment of the normalisation (0 or -1).
int mantissa_multiply(Mantissa& a, const Mantissa& b);

// Shifts the whole mantissa right by n bits (0..15).
void mantissa_shift_right(Mantissa& m, int n);

// Rounds at word i: when bit 15 of word i is set, adds 1 to word i-1 with
// carry towards word 0. Returns 1 when the carry left word 0.
int mantissa_round(Mantissa& m, int i);

}  // namespace fp
}  // namespace fenk
