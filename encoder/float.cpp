#include "encoder/float.h"

#include <cstring>

namespace fenk {
namespace fp {

namespace {

// Powers of ten far beyond this only decide between overflow and zero; the
// clamp keeps the exponent arithmetic inside its range.
constexpr int64_t kPowerLimit = int64_t(1) << 22;

int64_t clamp_power(int64_t p) {
  if (p > kPowerLimit) return kPowerLimit;
  if (p < -kPowerLimit) return -kPowerLimit;
  return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int mantissa_multiply(Mantissa& a, const Mantissa& b) {
  // Twelve 16-bit columns of the 192-bit product; a and b may be the same.
  uint32_t col[2 * kMantissaWords] = {};
  for (int i = 0; i < kMantissaWords; ++i) {
    for (int j = 0; j < kMantissaWords; ++j) {
      uint32_t prod = uint32_t(a[i]) * uint32_t(b[j]);
      col[i + j] += prod >> 16;
      col[i + j + 1] += prod & 0xFFFF;
    }
  }
  for (int i = 2 * kMantissaWords - 1; i > 0; --i) {
    col[i - 1] += col[i] >> 16;
    col[i] &= 0xFFFF;
  }
  if (col[0] & 0x8000) {
    for (int i = 0; i < kMantissaWords; ++i) a[i] = uint16_t(col[i]);
    return 0;
  }
  for (int i = 0; i < kMantissaWords; ++i) a[i] = uint16_t((col[i] << 1) | (col[i + 1] >> 15));
  return -1;
}

void mantissa_shift_right(Mantissa& m, int n) {
  if (n <= 0) return;
  for (int i = kMantissaWords - 1; i > 0; --i)
    m[i] = uint16_t((m[i] >> n) | (uint32_t(m[i - 1]) << (16 - n)));
  m[0] = uint16_t(m[0] >> n);
}

int mantissa_round(Mantissa& m, int i) {
  if (!(m[i] & 0x8000)) return 0;
  for (int j = i - 1; j >= 0; --j) {
    if (++m[j] != 0) return 0;
  }
  return 1;
}

bool read_decimal(const char* text, Mantissa& mantissa, int32_t& exponent, ErrorReporter rep) {
  uint8_t digits[kMaxDigits];
  int count = 0;
  int64_t power = 0;
  bool seen_point = false;
  bool started = false;

  const char* s = text;
  for (; *s && *s != 'e' && *s != 'E'; ++s) {
    char c = *s;
    if (c == '.') {
      if (seen_point) {
        rep(sev::Error, "too many periods in floating-point constant");
        return false;
      }
      seen_point = true;
    } else if (is_digit(c)) {
      if (c == '0' && !started) {
        if (seen_point) --power;
      } else {
        started = true;
        if (count < kMaxDigits) digits[count++] = uint8_t(c - '0');
        if (!seen_point) power = clamp_power(power + 1);
      }
    } else {
      rep(sev::Error, "floating-point constant: `%c' is invalid character", c);
      return false;
    }
  }
  if (*s) {  // the exponent part: an optional sign and decimal digits
    ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t value = 0;
    for (; is_digit(*s); ++s) value = clamp_power(value * 10 + (*s - '0'));
    power = clamp_power(power + (negative ? -value : value));
  }

  // The digits d1..dn mean 0.d1...dn * 10^power. Convert the decimal fraction
  // to binary by doubling it: each carry out is the next binary digit.
  mantissa.fill(0);
  int64_t exp2 = 0;
  int word = 0;
  uint16_t bit = 0x8000;
  bool begun = false;
  while (word < kMantissaWords) {
    while (count > 0 && digits[count - 1] == 0) --count;
    if (count == 0) break;
    int carry = 0;
    for (int i = count - 1; i >= 0; --i) {
      int d = 2 * digits[i] + carry;
      carry = d >= 10;
      digits[i] = uint8_t(carry ? d - 10 : d);
    }
    if (carry) {
      mantissa[word] |= bit;
      begun = true;
    }
    if (begun) {
      bit = uint16_t(bit >> 1);
      if (!bit) {
        bit = 0x8000;
        ++word;
      }
    } else {
      --exp2;
    }
  }

  // 10^p = 5^p * 2^p: add p to the exponent, multiply by 5^p by squaring.
  if (mantissa[0] & 0x8000) {
    exp2 += power;
    Mantissa f{};
    int64_t x;
    int64_t p = power;
    if (p > 0) {
      f = Mantissa{0xA000, 0, 0, 0, 0, 0};  // 0.625 * 2^3 = 5
      x = 3;
    } else {
      f.fill(0xCCCC);  // 0.8 * 2^-2 = 1/5
      x = -2;
      p = -p;
    }
    while (p != 0) {
      if (p & 1) exp2 += x + mantissa_multiply(mantissa, f);
      int adj = mantissa_multiply(f, f);
      x = 2 * x + adj;
      p >>= 1;
    }
  }
  if (exp2 > INT32_MAX) exp2 = INT32_MAX;
  if (exp2 < INT32_MIN) exp2 = INT32_MIN;
  exponent = int32_t(exp2);
  return true;
}

}  // namespace fp

namespace {

using fp::Mantissa;

struct Layout {
  int words;  // mantissa words written (2 for single, 4 otherwise)
  int shift;  // right shift that puts the leading bit in place
  int emin;   // smallest normal exponent of 1.f * 2^e
  int emax;   // largest exponent
  int bias;
  int denorm_min;  // smallest exponent still giving a denormal
  bool explicit_integer_bit;
};

constexpr Layout kSingle{2, 8, -126, 127, 127, -149, false};
constexpr Layout kDouble{4, 11, -1022, 1023, 1023, -1074, false};
// The x87 format keeps its integer bit; exponent field 0 scales by 2^-16382.
constexpr Layout kExtended{4, 0, -16382, 16383, 16383, -16445, true};

void put16(uint8_t* out, uint16_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
}

// Writes the output words pos[0..words-1] (pos[0] most significant and
// already carrying exponent and sign for single and double) little-endian.
void store(const Layout& lay, const uint16_t* pos, uint16_t top_extra, uint8_t* out) {
  for (int j = lay.words - 1, b = 0; j >= 0; --j, b += 2) put16(out + b, pos[j]);
  if (lay.explicit_integer_bit) put16(out + 2 * lay.words, top_extra);
}

}  // namespace

bool float_const(const char* text, int sign, uint8_t* result, int bytes, ErrorReporter rep) {
  const Layout* lay;
  switch (bytes) {
    case 4: lay = &kSingle; break;
    case 8: lay = &kDouble; break;
    case 10: lay = &kExtended; break;
    default:
      rep(sev::Panic, "strange value %d passed to float_const", bytes);
      return false;
  }

  Mantissa m;
  int32_t exponent = 0;
  if (!fp::read_decimal(text, m, exponent, rep)) return false;

  std::memset(result, 0, size_t(bytes));
  if (!(m[0] & 0x8000)) return true;  // zero, also when negative

  const uint16_t sign_bit = sign < 0 ? 0x8000 : 0;
  int64_t e = int64_t(exponent) - 1;  // the value is 1.f * 2^e
  uint16_t pos[4] = {};

  if (e > lay->emax) {
    rep(sev::Error, "overflow in floating-point constant");
    return false;
  }
  if (e >= lay->emin) {
    fp::mantissa_shift_right(m, lay->shift);
    int carry = fp::mantissa_round(m, lay->words);
    if (lay->explicit_integer_bit) {
      if (carry) {
        fp::mantissa_shift_right(m, 1);
        m[0] |= 0x8000;
        ++e;
      }
    } else if (m[0] & (0x8000 >> (lay->shift - 1))) {
      fp::mantissa_shift_right(m, 1);
      ++e;
    }
    // Rounding up past the largest finite value does not fit either.
    if (e > lay->emax) {
      rep(sev::Error, "overflow in floating-point constant");
      return false;
    }
    for (int j = 0; j < lay->words; ++j) pos[j] = m[j];
    uint16_t biased = uint16_t(e + lay->bias);
    if (lay->explicit_integer_bit) {
      store(*lay, pos, uint16_t(biased | sign_bit), result);
    } else {
      uint16_t fraction_mask = uint16_t((0x8000 >> lay->shift) - 1);
      pos[0] = uint16_t((biased << (15 - lay->shift)) | (pos[0] & fraction_mask) | sign_bit);
      store(*lay, pos, 0, result);
    }
    return true;
  }
  if (e < lay->denorm_min) return true;  // underflow: silently zero

  // Denormal: the leading bit moves s places below its normal position.
  int s = int(lay->emin - e) + lay->shift;
  int k = s / 16;
  int r = s % 16;
  fp::mantissa_shift_right(m, r);
  int carry = fp::mantissa_round(m, lay->words - k);
  for (int j = 0; j + k < lay->words; ++j) pos[j + k] = m[j];
  if (carry && k > 0) pos[k - 1] = 1;
  // A denormal that rounds up to the smallest normal value carries into the
  // lowest exponent bit (single, double) or the integer bit (extended), which
  // encodes exactly that value.
  if (lay->explicit_integer_bit) {
    uint16_t field = (pos[0] & 0x8000) ? 1 : 0;
    store(*lay, pos, uint16_t(field | sign_bit), result);
  } else {
    pos[0] = uint16_t(pos[0] | sign_bit);
    store(*lay, pos, 0, result);
  }
  return true;
}

}  // namespace fenk
