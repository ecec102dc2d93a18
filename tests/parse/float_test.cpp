#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/recorder.h"
#include "parse/float.h"

namespace fenk {
namespace {

using fenk_test::Recorder;

std::string hex(const uint8_t* b, int n) {
  std::string s;
  char pair[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", b[i]);
    s += pair;
  }
  return s;
}

// Converts and returns the bytes as hex text, or "error: <messages>".
std::string convert(const char* text, int sign, int bytes) {
  Recorder rec;
  uint8_t buf[10];
  std::memset(buf, 0x5A, sizeof buf);
  bool ok = float_const(text, sign, buf, bytes, rec.reporter());
  if (!ok || !rec.messages.empty()) {
    std::string s = ok ? "ok+error:" : "error:";
    for (auto& m : rec.messages) {
      if ((m.first & sev::SeverityMask) != sev::Error) s += " [severity " + std::to_string(m.first) + "]";
      s += " " + m.second;
    }
    return s;
  }
  return hex(buf, bytes);
}

struct Case {
  const char* text;
  int sign;
  int bytes;
  const char* expect;
};

const char* const kOverflow = "error: overflow in floating-point constant";

TEST(FloatConst, KnownEncodings) {
  const Case cases[] = {
      {"1.0", 1, 4, "00 00 80 3F"},
      {"1.0", 1, 8, "00 00 00 00 00 00 F0 3F"},
      {"1.0", 1, 10, "00 00 00 00 00 00 00 80 FF 3F"},
      {"0.1", 1, 4, "CD CC CC 3D"},
      {"0.1", 1, 8, "9A 99 99 99 99 99 B9 3F"},
      {"0.1", 1, 10, "CD CC CC CC CC CC CC CC FB 3F"},
      {"1.5", -1, 4, "00 00 C0 BF"},
      {"1.5", -1, 10, "00 00 00 00 00 00 00 C0 FF BF"},
      // Ordinary literals that a truncating 28-digit conversion gets one unit wrong.
      {"7.0e22", 1, 8, "C0 35 08 4B 6A A5 AD 44"},
      {"1.1e10", 1, 4, "AC E9 23 50"},
      {"2.25219339e19", 1, 8, "40 45 E4 B8 DF 88 F3 43"},
      // Exact ties go to the even neighbour; anything beyond a tie goes up.
      {"1.000000059604644775390625", 1, 4, "00 00 80 3F"},  // 1 + 2^-24
      {"1.00000005960464477539062500000000001", 1, 4, "01 00 80 3F"},
      {"1.000000178813934326171875", 1, 4, "02 00 80 3F"},  // 1 + 3 * 2^-24
      {"9007199254740993", 1, 8, "00 00 00 00 00 00 40 43"},  // 2^53 + 1
      {"9007199254740995", 1, 8, "02 00 00 00 00 00 40 43"},
      {"18446744073709551617", 1, 10, "00 00 00 00 00 00 00 80 3F 40"},  // 2^64 + 1
      {"18446744073709551619", 1, 10, "02 00 00 00 00 00 00 80 3F 40"},
      // Largest values and overflow.
      {"3.4028235e38", 1, 4, "FF FF 7F 7F"},
      {"3.5e38", 1, 4, kOverflow},
      {"1e308", 1, 4, kOverflow},
      {"1e308", 1, 8, "A0 C8 EB 85 F3 CC E1 7F"},
      {"1.7976931348623157e308", 1, 8, "FF FF FF FF FF FF EF 7F"},
      {"1.8e308", 1, 8, kOverflow},
      {"1.18973149535723176502e4932", 1, 10, "FF FF FF FF FF FF FF FF FE 7F"},
      {"1.2e4932", 1, 10, kOverflow},
      // Values that round up past the largest finite one do not fit either;
      // the exact halfway value above the largest single is such a value.
      {"3.40282357e38", 1, 4, kOverflow},
      {"340282356779733661637539395458142568447", 1, 4, "FF FF 7F 7F"},
      {"340282356779733661637539395458142568448", 1, 4, kOverflow},
      {"1.7976931348623159e308", 1, 8, kOverflow},
      {"1.189731495357231765053e4932", 1, 10, "FF FF FF FF FF FF FF FF FE 7F"},
      {"1.189731495357231765054e4932", -1, 10, kOverflow},
      // Smallest normals and denormals.
      {"1e-40", 1, 4, "C2 16 01 00"},
      {"2.2250738585072014e-308", 1, 8, "00 00 00 00 00 00 10 00"},
      {"1.17549433e-38", 1, 4, "00 00 80 00"},  // a denormal rounding up to 2^-126
      {"1.17549428e-38", -1, 4, "FF FF 7F 80"},  // the largest denormal
      {"3.3621031431120935063e-4932", 1, 10, "00 00 00 00 00 00 00 80 01 00"},
      {"3.36210314311209350626e-4932", 1, 10, "00 00 00 00 00 00 00 80 01 00"},  // rounds up
      {"3.3621031431120935059e-4932", 1, 10, "FF FF FF FF FF FF FF 7F 00 00"},  // largest denormal
      {"9.183549e-41", 1, 4, "00 00 01 00"},  // rounding carries out of the low word: 2^-133
      {"1.6810515715560467532e-4932", 1, 10, "00 00 00 00 00 00 00 40 00 00"},  // 2^-16383
      {"3.6451995318824746026e-4951", 1, 10, "01 00 00 00 00 00 00 00 00 00"},  // 2^-16445
      {"5.4677992978237119038e-4951", 1, 10, "02 00 00 00 00 00 00 00 00 00"},  // just above 1.5 * 2^-16445
      {"1.5e-45", 1, 4, "01 00 00 00"},
      {"2.2e-45", 1, 4, "02 00 00 00"},
      {"4.95e-324", -1, 8, "01 00 00 00 00 00 00 80"},
      {"7.4109846876186981626e-324", 1, 8, "01 00 00 00 00 00 00 00"},
      {"7.4109846876186981627e-324", 1, 8, "02 00 00 00 00 00 00 00"},
      // Below the smallest denormal: zero without an error.
      {"1e-45", 1, 4, "00 00 00 00"},
      {"1.4e-45", -1, 4, "00 00 00 00"},
      {"4.9e-324", 1, 8, "00 00 00 00 00 00 00 00"},
      {"3.6451995318824746025e-4951", 1, 10, "00 00 00 00 00 00 00 00 00 00"},
      {"1e-4952", 1, 10, "00 00 00 00 00 00 00 00 00 00"},
      // Zero, also negative and with an exponent.
      {"0.0", -1, 4, "00 00 00 00"},
      {"0.000e999", 1, 8, "00 00 00 00 00 00 00 00"},
      {"000", -1, 10, "00 00 00 00 00 00 00 00 00 00"},
      // More digits than any format holds.
      {"123456789012345678901234567890", 1, 8, "3E 37 6C FF 90 EE F8 45"},
      // Extreme exponents finish quickly.
      {"1e999999999", 1, 4, kOverflow},
      {"1e999999999999", 1, 8, kOverflow},
      {"1e99999999999999999999999999", 1, 10, kOverflow},
      {"1e-999999999999", 1, 10, "00 00 00 00 00 00 00 00 00 00"},
      {"1e-99999999999999999999999999", 1, 4, "00 00 00 00"},
      // The exponent part ends at its first non-digit; an empty one is 0.
      {"1e", 1, 4, "00 00 80 3F"},
      {"2.5e+", 1, 4, "00 00 20 40"},
      {"25E-1x", 1, 4, "00 00 20 40"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(convert(c.text, c.sign, c.bytes), c.expect) << c.text << " as " << c.bytes << " bytes";
}

// The host's own conversions of x86-64 (strtof, strtod, and strtold for the
// 80-bit extended format) agree on all of these.
TEST(FloatConst, AgreesWithHostConversions) {
  const char* const texts[] = {
      "1.5", "2.0", "0.5", "100.0", "65536.0", ".25", "00012.50", "2.5e+2",
      "3.14159265358979323846", "0.333333333333333333", "2.718281828459045",
      "123456789.123456789", "9007199254740993.0", "1.00000000000000000000001",
      "1.0e10", "6.02214076e23", "1.602176634e-19", "9.999999e-5", "1e-10",
      "12345.678e-3", "0.000001", "1e38", "1e300", "4.9406564584124654e-300",
      "1e4000", "1e-4000", "1e-37",
      // denormals of each format
      "7.0e-39", "1.4e-44", "2.5e-310", "1e-320", "4.0e-323", "5.5e-4940",
  };

  for (const char* t : texts) {
    uint8_t buf[10];
    float f = std::strtof(t, nullptr);
    double d = std::strtod(t, nullptr);
    long double x = std::strtold(t, nullptr);
    if (f != 0 && f < 3.4e38f) {
      ASSERT_TRUE(float_const(t, 1, buf, 4, silent_reporter())) << t;
      EXPECT_EQ(hex(buf, 4), hex(reinterpret_cast<uint8_t*>(&f), 4)) << t << " as single";
    }
    if (d != 0 && d < 1.7e308) {
      ASSERT_TRUE(float_const(t, 1, buf, 8, silent_reporter())) << t;
      EXPECT_EQ(hex(buf, 8), hex(reinterpret_cast<uint8_t*>(&d), 8)) << t << " as double";
    }
    ASSERT_TRUE(float_const(t, 1, buf, 10, silent_reporter())) << t;
    EXPECT_EQ(hex(buf, 10), hex(reinterpret_cast<uint8_t*>(&x), 10)) << t << " as extended";
    x = -x;
    ASSERT_TRUE(float_const(t, -1, buf, 10, silent_reporter())) << t;
    EXPECT_EQ(hex(buf, 10), hex(reinterpret_cast<uint8_t*>(&x), 10)) << "-" << t << " as extended";
  }
}

// ---------------------------------------------------------------------------
// Exact reference. A conversion is checked, not recomputed: the decoded
// result x must lie within half a unit of the literal's value v, with a tie
// only allowed when x's significand is even. Numbers are exact decimals
// (digit text times a power of ten), so comparing two of them is aligning
// digit strings; the halfway points m * 2^k are built as exact decimals with
// a base-10^9 multiplier.

// digits * 10^exp10; digits without leading zeros, empty for zero.
struct Exact {
  std::string digits;
  int64_t exp10 = 0;
};

Exact normalized(std::string digits, int64_t exp10) {
  size_t nz = digits.find_first_not_of('0');
  digits.erase(0, nz == std::string::npos ? digits.size() : nz);
  return Exact{digits, digits.empty() ? 0 : exp10};
}

int compare(const Exact& a, const Exact& b) {
  if (a.digits.empty() || b.digits.empty()) return int(!a.digits.empty()) - int(!b.digits.empty());
  int64_t ma = int64_t(a.digits.size()) + a.exp10;
  int64_t mb = int64_t(b.digits.size()) + b.exp10;
  if (ma != mb) return ma < mb ? -1 : 1;
  size_t n = std::max(a.digits.size(), b.digits.size());
  for (size_t i = 0; i < n; ++i) {
    char x = i < a.digits.size() ? a.digits[i] : '0';
    char y = i < b.digits.size() ? b.digits[i] : '0';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The value of a well-formed literal: digits, an optional point, an optional
// exponent part.
Exact literal_value(const std::string& text) {
  std::string digits;
  int64_t exp10 = 0;
  size_t i = 0;
  bool point = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      point = true;
    } else {
      digits += text[i];
      if (point) --exp10;
    }
  }
  if (i < text.size()) {
    ++i;
    int64_t e = 0, s = 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) s = text[i++] == '-' ? -1 : 1;
    for (; i < text.size(); ++i) e = e * 10 + (text[i] - '0');
    exp10 += s * e;
  }
  return normalized(digits, exp10);
}

// Unsigned integer in base 10^9, least significant limb first.
class DecimalInt {
 public:
  explicit DecimalInt(uint64_t v) {
    for (; v; v /= kBase) limbs_.push_back(uint32_t(v % kBase));
  }
  void mul(uint32_t f) {
    uint64_t carry = 0;
    for (uint32_t& l : limbs_) {
      uint64_t t = uint64_t(l) * f + carry;
      l = uint32_t(t % kBase);
      carry = t / kBase;
    }
    for (; carry; carry /= kBase) limbs_.push_back(uint32_t(carry % kBase));
    trim();
  }
  // this += sign * b for sign +1, 0 or -1; the result stays non-negative.
  void add(const DecimalInt& b, int sign) {
    if (limbs_.size() < b.limbs_.size()) limbs_.resize(b.limbs_.size(), 0);
    int64_t carry = 0;
    for (size_t i = 0; i < limbs_.size(); ++i) {
      int64_t t = int64_t(limbs_[i]) + carry + (i < b.limbs_.size() ? sign * int64_t(b.limbs_[i]) : 0);
      carry = t < 0 ? -1 : t >= kBase ? 1 : 0;
      limbs_[i] = uint32_t(t - carry * kBase);
    }
    if (carry > 0) limbs_.push_back(uint32_t(carry));
    trim();
  }
  std::string str() const {
    std::string s;
    char buf[16];
    for (size_t i = limbs_.size(); i-- > 0;) {
      std::snprintf(buf, sizeof buf, i + 1 == limbs_.size() ? "%u" : "%09u", limbs_[i]);
      s += buf;
    }
    return s;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  static constexpr uint32_t kBase = 1000000000;
  std::vector<uint32_t> limbs_;
};

// The digits of 2^k: 2^k itself for k >= 0, else 5^-k (2^k = 5^-k * 10^k).
DecimalInt pow2_digits(int64_t k) {
  DecimalInt m(1);
  if (k >= 0) {
    for (; k >= 29; k -= 29) m.mul(uint32_t(1) << 29);
    m.mul(uint32_t(1) << k);
  } else {
    int64_t j = -k;
    for (; j >= 13; j -= 13) m.mul(1220703125);
    for (; j > 0; --j) m.mul(5);
  }
  return m;
}

// (scale * s + delta) * 2^k exactly, with `power` = pow2_digits(k).
Exact multiple_of_pow2(uint64_t s, int scale, int delta, const DecimalInt& power, int64_t k) {
  DecimalInt r = power;
  r.mul(uint32_t(s >> 32));
  r.mul(uint32_t(1) << 16);
  r.mul(uint32_t(1) << 16);
  DecimalInt low = power;
  low.mul(uint32_t(s));
  r.add(low, 1);
  r.mul(uint32_t(scale));
  r.add(power, delta);
  return normalized(r.str(), k < 0 ? k : 0);
}

Exact multiple_of_pow2(uint64_t s, int scale, int delta, int64_t k) {
  return multiple_of_pow2(s, scale, delta, pow2_digits(k), k);
}

std::string exponent_part(int64_t e) {
  std::string s(1, 'e');
  return s += std::to_string(e);
}

// The same number written as a literal text (a plain digit string with an
// exponent part when needed).
std::string literal_text(const Exact& v) {
  if (v.digits.empty()) return "0";
  if (v.exp10 == 0) return v.digits;
  return v.digits + exponent_part(v.exp10);
}

struct Format {
  int bytes;
  int precision;  // significand bits with the integer bit
  int emin;       // exponent of the smallest normal
  int emax;
  int bias;
};

const Format kFormats[] = {
    {4, 24, -126, 127, 127},
    {8, 53, -1022, 1023, 1023},
    {10, 64, -16382, 16383, 16383},
};

// The smallest denormal, and the halfway point between the largest finite
// value (odd significand) and the next power of two, from which on the
// rounded value does not fit.
struct Limits {
  Exact smallest;
  Exact overflow;
};

const Limits& limits_of(const Format& f) {
  static std::vector<std::pair<int, Limits>> cache;
  for (auto& [bytes, limits] : cache)
    if (bytes == f.bytes) return limits;
  const int p = f.precision;
  uint64_t largest = p == 64 ? ~uint64_t(0) : (uint64_t(1) << p) - 1;
  cache.emplace_back(f.bytes, Limits{multiple_of_pow2(1, 1, 0, f.emin - (p - 1)),
                                     multiple_of_pow2(largest, 2, 1, f.emax - p)});
  return cache.back().second;
}

// Checks float_const(text, sign) in format f against the exact value;
// returns a description of the fault, or "" when the result is right.
std::string check_rounding(const std::string& text, int sign, const Format& f) {
  const Exact v = literal_value(text);
  const int p = f.precision;
  const Exact& smallest = limits_of(f).smallest;
  const Exact& overflow = limits_of(f).overflow;

  Recorder rec;
  uint8_t out[10];
  bool ok = float_const(text.c_str(), sign, out, f.bytes, rec.reporter());
  if (!ok) {
    if (rec.messages.size() != 1 || rec.messages[0].second != "overflow in floating-point constant")
      return "unexpected failure";
    return compare(v, overflow) >= 0 ? "" : "overflow reported for a value that fits";
  }
  if (!rec.messages.empty()) return "message on success: " + rec.messages[0].second;
  if (compare(v, overflow) >= 0) return "no overflow error";

  uint64_t s = 0;
  int64_t field = 0;
  int negative = 0;
  const int exp_bits = f.bytes == 10 ? 15 : 8 * f.bytes - p;
  if (f.bytes == 10) {
    for (int i = 7; i >= 0; --i) s = s << 8 | out[i];
    int top = out[8] | out[9] << 8;
    negative = top >> 15;
    field = top & 0x7FFF;
    if ((s >> 63) != uint64_t(field != 0)) return "integer bit does not match the exponent field";
  } else {
    uint64_t bits = 0;
    for (int i = f.bytes - 1; i >= 0; --i) bits = bits << 8 | out[i];
    negative = int(bits >> (8 * f.bytes - 1));
    field = int64_t(bits >> (p - 1)) & ((int64_t(1) << exp_bits) - 1);
    s = bits & ((uint64_t(1) << (p - 1)) - 1);
    if (field) s |= uint64_t(1) << (p - 1);
  }
  if (field >= (int64_t(1) << exp_bits) - 1) return "infinity or NaN written";
  if (s == 0) {
    if (negative) return "negative zero written";
    return compare(v, smallest) < 0 ? "" : "zero for a value not below the smallest denormal";
  }
  if (negative != (sign < 0)) return "wrong sign bit";

  const int64_t qe = (field ? field - f.bias : f.emin) - (p - 1);  // x = s * 2^qe
  const bool even = (s & 1) == 0;
  const DecimalInt half = pow2_digits(qe - 1);
  // Lower limit: the smallest denormal itself, or the halfway point to the
  // lower neighbour (closer below a power of two, where the spacing halves).
  if (field == 0 && s == 1) {
    if (compare(v, smallest) < 0) return "smallest denormal for a value below it";
  } else {
    bool power_of_two = field > 1 && s == uint64_t(1) << (p - 1);
    Exact low = power_of_two ? multiple_of_pow2(s, 4, -1, qe - 2) : multiple_of_pow2(s, 2, -1, half, qe - 1);
    int c = compare(v, low);
    if (c < 0 || (c == 0 && !even)) return "rounded up too far";
  }
  Exact high = multiple_of_pow2(s, 2, 1, half, qe - 1);
  int c = compare(v, high);
  if (c > 0 || (c == 0 && !even)) return "rounded down too far";
  return "";
}

// The host's conversion, as a second opinion where it is correctly rounded
// (glibc on x86 and x86-64, where long double is the extended format).
// Returns false when the host has no such conversion for the format.
bool host_bytes(const std::string& text, int sign, int bytes, uint8_t* out) {
  std::string t = (sign < 0 ? "-" : "") + text;
  if (bytes == 4) {
    float v = std::strtof(t.c_str(), nullptr);
    std::memcpy(out, &v, 4);
  } else if (bytes == 8) {
    double v = std::strtod(t.c_str(), nullptr);
    std::memcpy(out, &v, 8);
  } else {
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
    long double v = std::strtold(t.c_str(), nullptr);
    std::memcpy(out, &v, 10);
#else
    return false;
#endif
  }
  return true;
}

// Runs both checks on one literal in every format.
void check_all_formats(const std::string& text, int sign) {
  for (const Format& f : kFormats) {
    std::string fault = check_rounding(text, sign, f);
    EXPECT_EQ(fault, "") << text << " sign " << sign << " as " << f.bytes << " bytes";
    uint8_t mine[10], host[10];
    if (!float_const(text.c_str(), sign, mine, f.bytes, silent_reporter())) continue;
    if (!host_bytes(text, sign, f.bytes, host)) continue;
    bool zero = std::all_of(mine, mine + f.bytes, [](uint8_t b) { return b == 0; });
    if (zero) continue;  // the host rounds values below the smallest denormal instead
    // Some glibc versions (2.36 here) misround single denormals given many digits.
    if (f.bytes == 4 && (mine[2] & 0x80) == 0 && (mine[3] & 0x7F) == 0) continue;
    EXPECT_EQ(hex(mine, f.bytes), hex(host, f.bytes)) << text << " sign " << sign << " (host)";
  }
}

// Random literals of every shape: 1 to several hundred digits, leading and
// trailing zeros, the point anywhere or absent, exponents of every form
// spread over each format's whole range and a little beyond.
TEST(FloatConst, RandomLiteralsRoundCorrectly) {
  std::mt19937_64 rng(20240611);
  const int kLengths[] = {1, 1, 2, 3, 4, 6, 8, 9, 12, 15, 16, 17, 18, 19, 20, 21, 24, 28, 29, 36, 50, 120, 400};
  // Decimal magnitudes (position of the leading digit) spanning each format.
  const int kRanges[][2] = {{-47, 40}, {-326, 310}, {-4953, 4934}};
  for (int n = 0; n < 3000; ++n) {
    int len = kLengths[rng() % std::size(kLengths)];
    std::string digits;
    for (int i = 0; i < len; ++i) digits += char('0' + rng() % 10);
    if (rng() % 4 == 0) digits[0] = char('1' + rng() % 9);
    if (rng() % 6 == 0) digits += std::string(rng() % 8, '0');
    if (rng() % 8 == 0) digits.insert(0, std::string(1 + rng() % 5, '0'));
    int point = int(rng() % (digits.size() + 1));
    std::string text = digits;
    if (rng() % 3)
      text.insert(size_t(point), 1, '.');
    else
      point = int(digits.size());
    const int* range = kRanges[rng() % 3];
    int64_t magnitude = range[0] + int64_t(rng() % uint64_t(range[1] - range[0] + 1));
    int64_t exp10 = magnitude - point;
    if (exp10 != 0 || rng() % 2) {
      static const char* const kMarks[] = {"e", "E", "e+", "e-"};
      const char* mark = kMarks[rng() % 4];
      if (exp10 < 0 && mark[1] != '-') mark = rng() % 2 ? "e-" : "E-";
      if (exp10 >= 0 && mark[1] == '-') mark = "e+";
      std::string zeros(rng() % 8 == 0 ? 3 : 0, '0');
      text += mark + zeros + std::to_string(exp10 < 0 ? -exp10 : exp10);
    }
    check_all_formats(text, rng() % 4 ? 1 : -1);
  }
}

// Values at, just above and just below the halfway points between
// neighbouring results, and the representable values themselves, in every
// part of each format: powers of two (where the spacing changes), the largest
// finite value, the smallest normal, denormals and the smallest denormal.
TEST(FloatConst, HalfwayPointsAndPowersOfTwo) {
  std::mt19937_64 rng(7);
  for (const Format& f : kFormats) {
    const int p = f.precision;
    const uint64_t top = uint64_t(1) << (p - 1);
    const uint64_t all = p == 64 ? ~uint64_t(0) : (top << 1) - 1;
    for (int n = 0; n < 500; ++n) {
      uint64_t random_bits = rng() & all;
      const uint64_t kSignificands[] = {top, all, top + 1, top | random_bits, top | (random_bits & ~uint64_t(1))};
      uint64_t s = kSignificands[rng() % std::size(kSignificands)];
      int64_t e;  // exponent of the leading bit
      switch (rng() % 6) {
        case 0: e = f.emin; break;
        case 1: e = f.emax; break;
        case 2: e = f.emin + int64_t(rng() % 4); break;
        case 3: e = f.emax - int64_t(rng() % 4); break;
        default: e = f.emin + int64_t(rng() % uint64_t(f.emax - f.emin + 1)); break;
      }
      int64_t qe = e - (p - 1);
      if (rng() % 5 == 0) {  // a denormal: fewer significant bits at the lowest quantum
        s = (rng() & (top - 1)) >> (rng() % p);
        if (s == 0) s = 1;
        qe = f.emin - (p - 1);
      }
      Exact point;
      switch (rng() % 4) {
        case 0: point = multiple_of_pow2(s, 1, 0, qe); break;  // the value itself
        case 1: point = multiple_of_pow2(s, 2, 1, qe - 1); break;  // halfway above
        case 2: point = multiple_of_pow2(s, 2, -1, qe - 1); break;  // halfway below
        default: point = multiple_of_pow2(s, 4, -1, qe - 2); break;  // halfway below, finer spacing
      }
      std::string text = literal_text(point);
      // Nudge by one unit in a further digit place, or not at all.
      int nudge = int(rng() % 3) - 1;
      if (nudge) {
        Exact v = point;
        std::string d = v.digits;
        if (nudge > 0) {
          d += '1';
        } else {
          size_t i = d.size();
          while (d[--i] == '0') d[i] = '9';
          --d[i];
          d += '9';
        }
        text = literal_text(normalized(d, v.exp10 - 1));
      }
      // Move the point into the digits sometimes, keeping the value.
      Exact v = literal_value(text);
      if (rng() % 2 && v.digits.size() > 1) {
        size_t at = 1 + rng() % (v.digits.size() - 1);
        int64_t exp10 = v.exp10 + int64_t(v.digits.size() - at);
        text = v.digits.substr(0, at) + "." + v.digits.substr(at);
        if (exp10) text += exponent_part(exp10);
      }
      check_all_formats(text, rng() % 2 ? 1 : -1);
    }
  }
}

// Literals far longer than any format needs: the digits beyond those kept
// still decide a tie, and length costs only the reading.
TEST(FloatConst, LongLiterals) {
  // The longest exact halfway points of each format (113, 768 and 11515
  // digits): between (2^p - 2) * 2^(emin-p+1) and the next value up. The tie
  // goes to the even significand; zeros after it change nothing; any non-zero
  // digit, however far out, rounds up; just below it rounds down.
  for (const Format& f : kFormats) {
    const int p = f.precision;
    const uint64_t s = (p == 64 ? ~uint64_t(0) : (uint64_t(1) << p) - 1) - 1;
    const Exact tie = multiple_of_pow2(s, 2, 1, f.emin - p);
    std::string below = tie.digits;
    below.back() = char(below.back() - 1);  // it ends in 5
    const std::string padding(3 * tie.digits.size(), '0');
    const std::string nines(padding.size(), '9');
    const std::string further = exponent_part(tie.exp10 - int64_t(padding.size()) - 1);
    const std::string texts[] = {
        tie.digits + exponent_part(tie.exp10),
        tie.digits + padding + "0" + further,
        tie.digits + padding + "1" + further,
        below + nines + "9" + further,
    };
    uint8_t expect[2][10];
    float_const(literal_text(multiple_of_pow2(s, 1, 0, f.emin - p + 1)).c_str(), 1, expect[0], f.bytes,
                silent_reporter());
    float_const(literal_text(multiple_of_pow2(s + 1, 1, 0, f.emin - p + 1)).c_str(), 1, expect[1], f.bytes,
                silent_reporter());
    const int rounds_up[] = {0, 0, 1, 0};
    for (size_t i = 0; i < std::size(texts); ++i) {
      EXPECT_EQ(convert(texts[i].c_str(), 1, f.bytes), hex(expect[rounds_up[i]], f.bytes))
          << "case " << i << " as " << f.bytes << " bytes";
      for (const Format& g : kFormats) EXPECT_EQ(check_rounding(texts[i], -1, g), "") << "case " << i;
    }
  }

  const std::string million(1000000, '0');
  EXPECT_EQ(convert((std::string("1") + million + "e-1000000").c_str(), 1, 8), "00 00 00 00 00 00 F0 3F");
  EXPECT_EQ(convert((std::string("0.") + million + "1e1000000").c_str(), 1, 4), "CD CC CC 3D");
  EXPECT_EQ(convert((std::string("1") + million).c_str(), 1, 10), kOverflow);
  EXPECT_EQ(convert((std::string("0.") + million + "1").c_str(), -1, 10), "00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(convert((std::string("3") + million + "q").c_str(), 1, 8), "error: floating-point constant: `q' is invalid character");
  EXPECT_EQ(convert((std::string("3") + million + ".5.").c_str(), 1, 8), "error: too many periods in floating-point constant");

  std::mt19937_64 rng(99);
  for (int exp10 : {-300000, -200010, -199990}) {
    std::string digits;
    for (int i = 0; i < 200000; ++i) digits += char('0' + rng() % 10);
    digits[0] = '7';
    check_all_formats(digits + exponent_part(exp10), 1);
  }
}

TEST(FloatConst, SyntaxErrors) {
  const Case cases[] = {
      {"1.2.3", 1, 8, "error: too many periods in floating-point constant"},
      {"1.5q", 1, 4, "error: floating-point constant: `q' is invalid character"},
      {"1_0.5", 1, 10, "error: floating-point constant: `_' is invalid character"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.text, c.sign, c.bytes), c.expect) << c.text;
}

TEST(FloatConst, StrangeSizeIsPanic) {
  Recorder rec;
  uint8_t buf[16];
  try {
    float_const("1.0", 1, buf, 6, rec.reporter());
    FAIL() << "no AbortRun";
  } catch (const AbortRun& a) {
    EXPECT_EQ(a.status, 3);
  }
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].second, "strange value 6 passed to float_const");
}

}  // namespace
}  // namespace fenk
