/*
 * Checks float_const, which turns decimal text into the little-endian bytes of a 4-, 8- or 10-byte
 * floating-point value. Most rows go through convert, which joins the result bytes or the reported
 * messages into one string, so a table row can expect either. A second test compares float_const
 * with the host's strtof, strtod and strtold. The last one hands over an unsupported size and
 * follows the panic, which leaves the call as an AbortRun exception.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/float.h"

namespace fenk {
namespace {

// Collects what float_const reports, with the severity kept as it was passed in. The reporter
// carries this object's address, so the recorder has to outlive every call made with it.
struct Recorder {
  std::vector<std::pair<int, std::string>> messages;
  // Static, because the reporter holds a plain function pointer and passes the recorder back
  // through ctx. Text beyond 511 characters is cut off by vsnprintf.
  static void fn(void* ctx, int severity, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    static_cast<Recorder*>(ctx)->messages.emplace_back(severity, buf);
    int s = severity & sev::SeverityMask;
    // The message is already stored at this point, so a test that catches the exception can still
    // read it. The status is 3 for a panic and 1 for a fatal error.
    if (s == sev::Fatal || s == sev::Panic) throw AbortRun{s == sev::Panic ? 3 : 1};
  }
  ErrorReporter reporter() { return ErrorReporter{this, &Recorder::fn}; }
};

// Prints bytes in memory order, least significant first, so the single 3F800000h (1.0) reads "00
// 00 80 3F".
std::string hex(const uint8_t* b, int n) {
  std::string s;
  // Room for a space, two digits and the terminating null.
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
  // The filler makes a byte that float_const leaves unwritten show up as 5A. With a zeroed buffer,
  // the rows that expect zero would pass even if nothing were written.
  std::memset(buf, 0x5A, sizeof buf);
  bool ok = float_const(text, sign, buf, bytes, rec.reporter());
  // A message makes the result an error text even when the call returns true. The "ok+error:"
  // prefix keeps that case from matching a row that expects a plain "error:".
  if (!ok || !rec.messages.empty()) {
    std::string s = ok ? "ok+error:" : "error:";
    for (auto& m : rec.messages) {
      // Severity is added just when it is not Error, so a row expecting "error: text" also proves
      // that the message had severity Error.
      if ((m.first & sev::SeverityMask) != sev::Error) s += " [severity " + std::to_string(m.first) + "]";
      s += " " + m.second;
    }
    return s;
  }
  return hex(buf, bytes);
}

// One row: sign is 1 or -1 and is passed apart from the text, bytes is the size of the format, and
// expect is the exact string convert returns.
struct Case {
  const char* text;
  int sign;
  int bytes;
  const char* expect;
};

const char* const kOverflow = "error: overflow in floating-point constant";

TEST(FloatConst, KnownEncodings) {
  // Two examples: 1.5 with sign -1 as a single has the sign bit set, biased exponent 127 and
  // fraction .1, which is BFC00000h. The 10-byte format stores its leading 1 explicitly, so 1.0
  // has mantissa 8000000000000000h and exponent 3FFFh. Results of zero carry no sign bit, even
  // with sign -1. A value below the smallest denormal becomes zero although rounding to nearest
  // would reach that denormal, as 4.9e-324 shows.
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
  // convert returns a std::string, so this compares text and not pointers.
  for (const Case& c : cases)
    EXPECT_EQ(convert(c.text, c.sign, c.bytes), c.expect) << c.text << " as " << c.bytes << " bytes";
}

// The host's own conversions of x86-64 (strtof, strtod, and strtold for the
// 80-bit extended format) agree on all of these.
TEST(FloatConst, AgreesWithHostConversions) {
  // Each text lies within the range of the extended format, but several are too large or too small
  // for a single or a double, such as 1e300 for a single and 1e4000 for both.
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
    // Out of range, strtof gives zero or infinity, while float_const reports an overflow instead
    // of storing infinity. Such texts are therefore skipped for this format and still compared in
    // the wider ones.
    if (f != 0 && f < 3.4e38f) {
      ASSERT_TRUE(float_const(t, 1, buf, 4, silent_reporter())) << t;
      EXPECT_EQ(hex(buf, 4), hex(reinterpret_cast<uint8_t*>(&f), 4)) << t << " as single";
    }
    if (d != 0 && d < 1.7e308) {
      ASSERT_TRUE(float_const(t, 1, buf, 8, silent_reporter())) << t;
      EXPECT_EQ(hex(buf, 8), hex(reinterpret_cast<uint8_t*>(&d), 8)) << t << " as double";
    }
    ASSERT_TRUE(float_const(t, 1, buf, 10, silent_reporter())) << t;
    // Ten bytes are compared because the rest of a long double on x86-64 is padding with
    // unspecified contents.
    EXPECT_EQ(hex(buf, 10), hex(reinterpret_cast<uint8_t*>(&x), 10)) << t << " as extended";
    // Negating the host's value flips its sign bit, which is what passing -1 as the sign must do
    // here.
    x = -x;
    ASSERT_TRUE(float_const(t, -1, buf, 10, silent_reporter())) << t;
    EXPECT_EQ(hex(buf, 10), hex(reinterpret_cast<uint8_t*>(&x), 10)) << "-" << t << " as extended";
  }
}

// The expected text starts with "error:" and not "ok+error:", so these rows also prove that
// float_const returned false.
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
    // Called directly and not through convert, whose own recorder would be lost when the exception
    // passes through it.
    float_const("1.0", 1, buf, 6, rec.reporter());
    FAIL() << "no AbortRun";
  } catch (const AbortRun& a) {
    EXPECT_EQ(a.status, 3);
  }
  // Stops the test here if the count is wrong, so the next line cannot index an empty list.
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].second, "strange value 6 passed to float_const");
}

}  // namespace
}  // namespace fenk
