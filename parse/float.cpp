#include "parse/float.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace fenk {
namespace {

// Unsigned integer of any size: little-endian 32-bit limbs, no leading zero
// limbs (zero has none). Only what the conversion needs.
class BigInt {
 public:
  bool is_zero() const { return limbs_.empty(); }
  size_t size() const { return limbs_.size(); }
  uint32_t limb(size_t i) const { return i < limbs_.size() ? limbs_[i] : 0; }

  int64_t bit_length() const {
    if (limbs_.empty()) return 0;
    uint32_t top = limbs_.back();
    int bits = 0;
    while (top) {
      ++bits;
      top >>= 1;
    }
    return int64_t(limbs_.size() - 1) * 32 + bits;
  }

  // this = this * m + a
  void mul_add(uint32_t m, uint32_t a) {
    uint64_t carry = a;
    for (uint32_t& l : limbs_) {
      uint64_t t = uint64_t(l) * m + carry;
      l = uint32_t(t);
      carry = t >> 32;
    }
    if (carry) limbs_.push_back(uint32_t(carry));
    trim();
  }

  // this = this * 5^k
  void mul_pow5(int64_t k) {
    constexpr uint32_t kPow5_13 = 1220703125;  // the largest power of 5 in 32 bits
    for (; k >= 13; k -= 13) mul_add(kPow5_13, 0);
    uint32_t rest = 1;
    for (; k > 0; --k) rest *= 5;
    if (rest != 1) mul_add(rest, 0);
  }

  void shift_left(int64_t n) {
    if (limbs_.empty() || n <= 0) return;
    size_t w = size_t(n / 32);
    int r = int(n % 32);
    std::vector<uint32_t> out(limbs_.size() + w + 1, 0);
    for (size_t i = 0; i < limbs_.size(); ++i) {
      out[i + w] |= limbs_[i] << r;
      if (r) out[i + w + 1] |= limbs_[i] >> (32 - r);
    }
    limbs_ = std::move(out);
    trim();
  }

  // Limb i of this * 2^s, and the number of limbs of that product.
  uint32_t shifted_limb(size_t i, int64_t s) const {
    size_t w = size_t(s / 32);
    int r = int(s % 32);
    if (i < w) return 0;
    size_t k = i - w;
    uint32_t v = limb(k) << r;
    if (r && k >= 1) v |= limb(k - 1) >> (32 - r);
    return v;
  }
  size_t shifted_size(int64_t s) const { return limbs_.empty() ? 0 : size_t((bit_length() + s + 31) / 32); }

  // this -= b * 2^s; the caller makes sure the result is not negative.
  void sub_shifted(const BigInt& b, int64_t s) {
    uint64_t borrow = 0;
    for (size_t i = size_t(s / 32); i < limbs_.size(); ++i) {
      uint64_t d = uint64_t(limbs_[i]) - b.shifted_limb(i, s) - borrow;
      limbs_[i] = uint32_t(d);
      borrow = d >> 63;
    }
    trim();
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<uint32_t> limbs_;
};

// The sign of a - b * 2^s (s >= 0).
int compare_shifted(const BigInt& a, const BigInt& b, int64_t s) {
  size_t na = a.size();
  size_t nb = b.shifted_size(s);
  if (na != nb) return na < nb ? -1 : 1;
  for (size_t i = na; i-- > 0;) {
    uint32_t x = a.limb(i);
    uint32_t y = b.shifted_limb(i, s);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

struct Format {
  int precision;  // significand bits, the integer bit included
  int emin;       // exponent of the smallest normal value 1.0 * 2^emin
  int emax;       // exponent of the largest finite values
  int bias;
  // Literals 0.d1d2... * 10^power with power <= zero_power are below the
  // smallest denormal; with power > overflow_power above every finite value.
  int zero_power;
  int overflow_power;
  // The significant digits kept exactly. Every value at which the rounding
  // decision changes (a midpoint between neighbouring representable values,
  // the smallest denormal, the overflow threshold) is m * 2^k with m below
  // 2^(precision+1) and k >= emin - precision; as a decimal it has at most
  // (precision+1) * log10(2) + (precision - emin) * log10(5) + 1 significant
  // digits (113, 768 and 11515). Later digits, when not all zero, are replaced
  // by a single non-zero digit: no such value lies between the kept prefix
  // and the full literal, so the rounded result is the same.
  size_t kept_digits;
};

// 10^-45 < 2^-149, 10^39 > the largest single; 10^-324 < 2^-1074, 10^309 >
// the largest double; 10^-4951 < 2^-16445, 10^4933 > the largest extended.
constexpr Format kSingle{24, -126, 127, 127, -45, 39, 120};
constexpr Format kDouble{53, -1022, 1023, 1023, -324, 309, 800};
constexpr Format kExtended{64, -16382, 16383, 16383, -4951, 4933, 11600};  // the integer bit is stored

// Powers of ten beyond this are saturated while reading; the quick range
// checks below decide such literals.
constexpr int64_t kPowerLimit = 1'000'000'000'000'000;

int64_t clamp_power(int64_t p) { return std::clamp(p, -kPowerLimit, kPowerLimit); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal literal as 0.d1d2...dn * 10^power with d1 non-zero and dn
// non-zero; no digits for zero.
struct Decimal {
  std::string digits;
  int64_t power = 0;
};

bool read_decimal(const char* text, size_t kept_digits, Decimal& out, ErrorReporter rep) {
  out.digits.clear();
  out.power = 0;
  bool seen_point = false;
  bool dropped_nonzero = false;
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
      if (c == '0' && out.digits.empty()) {
        if (seen_point) --out.power;  // 0.001 is 0.1 * 10^-2
      } else {
        if (out.digits.size() < kept_digits)
          out.digits += c;
        else if (c != '0')
          dropped_nonzero = true;
        if (!seen_point) ++out.power;
      }
    } else {
      rep(sev::Error, "floating-point constant: `%c' is invalid character", c);
      return false;
    }
  }
  if (*s) {  // the exponent part: an optional sign and decimal digits, up to any other character
    ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t value = 0;
    for (; is_digit(*s); ++s) value = std::min(value * 10 + (*s - '0'), kPowerLimit);
    out.power = clamp_power(out.power + (negative ? -value : value));
  }
  if (dropped_nonzero) {
    out.digits += '1';
  } else {
    while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  }
  if (out.digits.empty()) out.power = 0;
  return true;
}

void put_le(uint8_t* out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out[i] = uint8_t(v >> (8 * i));
}

enum class Outcome { Value, Zero, Overflow };

// Rounds the decimal to the format: on Value, `significand` (integer bit
// included, below 2^(precision-1) for a denormal) and the biased exponent
// field (0 for a denormal).
Outcome round_to_format(const Decimal& dec, const Format& f, uint64_t& significand, int& field) {
  if (dec.digits.empty()) return Outcome::Zero;
  // The value lies in [10^(power-1), 10^power).
  if (dec.power - 1 >= f.overflow_power) return Outcome::Overflow;
  if (dec.power <= f.zero_power) return Outcome::Zero;

  // value = D * 10^exp10 = num / den * 2^exp2 with integers num and den.
  const int64_t exp10 = dec.power - int64_t(dec.digits.size());
  BigInt num, den;
  const std::string& d = dec.digits;
  for (size_t i = 0; i < d.size();) {
    uint32_t chunk = 0, scale = 1;
    for (int k = 0; k < 9 && i < d.size(); ++k, ++i) {
      chunk = chunk * 10 + uint32_t(d[i] - '0');
      scale *= 10;
    }
    num.mul_add(scale, chunk);
  }
  den.mul_add(1, 1);
  if (exp10 >= 0)
    num.mul_pow5(exp10);
  else
    den.mul_pow5(-exp10);
  const int64_t exp2 = exp10;

  // e = floor(log2(value)): num / den lies in [2^(b-1), 2^(b+1)).
  int64_t b = num.bit_length() - den.bit_length();
  bool at_least = b >= 0 ? compare_shifted(num, den, b) >= 0 : compare_shifted(den, num, -b) <= 0;
  int64_t e = (at_least ? b : b - 1) + exp2;
  if (e > f.emax) return Outcome::Overflow;
  if (e < f.emin - (f.precision - 1)) return Outcome::Zero;  // below the smallest denormal

  // The quantum 2^qe of the result; value / 2^qe is below 2^precision.
  int64_t qe = std::max<int64_t>(e, f.emin) - (f.precision - 1);
  int64_t shift = exp2 - qe;
  if (shift >= 0)
    num.shift_left(shift);
  else
    den.shift_left(-shift);
  uint64_t q = 0;
  for (int i = f.precision - 1; i >= 0; --i) {
    if (compare_shifted(num, den, i) >= 0) {
      num.sub_shifted(den, i);
      q |= uint64_t(1) << i;
    }
  }
  // Round to nearest, ties to even: compare twice the remainder with den.
  int half = -compare_shifted(den, num, 1);
  if (half > 0 || (half == 0 && (q & 1))) {
    ++q;
    const uint64_t full = f.precision == 64 ? 0 : uint64_t(1) << f.precision;
    if (q == full) {
      q = uint64_t(1) << (f.precision - 1);
      ++qe;
    }
  }
  significand = q;
  if (q >> (f.precision - 1)) {
    int64_t exponent = qe + f.precision - 1;
    if (exponent > f.emax) return Outcome::Overflow;
    field = int(exponent + f.bias);
  } else {
    field = 0;
  }
  return Outcome::Value;
}

}  // namespace

bool float_const(const char* text, int sign, uint8_t* result, int bytes, ErrorReporter rep) {
  const Format* f;
  switch (bytes) {
    case 4: f = &kSingle; break;
    case 8: f = &kDouble; break;
    case 10: f = &kExtended; break;
    default:
      rep(sev::Panic, "strange value %d passed to float_const", bytes);
      return false;
  }

  Decimal dec;
  if (!read_decimal(text, f->kept_digits, dec, rep)) return false;

  uint64_t q = 0;
  int field = 0;
  switch (round_to_format(dec, *f, q, field)) {
    case Outcome::Overflow:
      rep(sev::Error, "overflow in floating-point constant");
      return false;
    case Outcome::Zero:
      std::memset(result, 0, size_t(bytes));  // also for a negative sign
      return true;
    case Outcome::Value:
      break;
  }
  const uint64_t negative = sign < 0 ? 1 : 0;
  const int fraction_bits = f->precision - 1;
  if (bytes == 10) {
    put_le(result, q, 8);
    put_le(result + 8, uint64_t(field) | negative << 15, 2);
  } else {
    uint64_t fraction = q & ((uint64_t(1) << fraction_bits) - 1);
    int exponent_shift = fraction_bits;
    int sign_shift = 8 * bytes - 1;
    put_le(result, fraction | uint64_t(field) << exponent_shift | negative << sign_shift, bytes);
  }
  return true;
}

}  // namespace fenk
