// The program-word scanner must read exactly what the C library's sscanf
// reads for the conversions the language uses; the C library is the oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <random>
#include <vector>
#include <string>

#include "language/ScanFormat.h"
#include "platform/Text.h"

using namespace kadex;

namespace {

// Inputs that exercise blanks, signs, partial exponents, points, hex floats,
// inf/nan spellings and trailing text.
const char* const kNumberInputs[] = {
    "12",   "-12x",   "+",     "-",      ".",      ".5",     " .5",     "1.",    "1.5.3",  "1e",     "1e+",
    "1e-x", "1e5x",   "1E5",   "+.e",    ".e1",    "-.",     "1ex",     "00012", "+-1",    "\v7",    "\r7 ",
    "inf",  "infx",   "infin", "INFINITY", "in",   "nan",    "nanx",    "-nan",  "nan(1)", "0x",     "0xg",
    "0x1p", "0x1.8p1", "0x.p1", "0x.8",  "-0x",    "0X1P-2", "1d",      "",      "   ",    "5-0",    "5-",
    "5-0x", "5--1",   "5- 1",  "1e-1",   "1e400",  "1e-400", "0.1rpm", "100css", "1000calibr_clear", "7 rpm",
};

std::string describe(const char* fmt, const char* in) { return std::string(fmt) + " on [" + in + "]"; }

}  // namespace

void expectSameDouble(double mine, double libc, const std::string& what) {
  if (std::isnan(libc)) {
    EXPECT_TRUE(std::isnan(mine)) << what;
  } else {
    EXPECT_EQ(mine, libc) << what;
  }
}

TEST(ScanFormat, DoubleConversionsMatchTheCLibrary) {
  for (const char* in : kNumberInputs) {
    const std::u16string win = fromUtf8(in);
    {
      double a = -777, ma = -777;
      char s[32] = "";
      std::u16string ms;
      int expected = std::sscanf(in, "%lg%1s", &a, s);
      ASSERT_EQ(scan(win, "%lg%1s", &ma, &ms), expected) << describe("%lg%1s", in);
      if (expected >= 1) expectSameDouble(ma, a, describe("%lg%1s", in));
      if (expected == 2) {
        EXPECT_EQ(toUtf8(ms), std::string(s)) << describe("%lg%1s", in);
      }
    }
    {
      double a = -777, b = -777, ma = -777, mb = -777;
      char s[32] = "";
      std::u16string ms;
      int expected = std::sscanf(in, "%lg-%lg%1s", &a, &b, s);
      ASSERT_EQ(scan(win, "%lg-%lg%1s", &ma, &mb, &ms), expected) << describe("%lg-%lg%1s", in);
      if (expected >= 1) expectSameDouble(ma, a, describe("%lg-%lg%1s", in));
      if (expected >= 2) expectSameDouble(mb, b, describe("%lg-%lg%1s", in));
    }
  }
}

TEST(ScanFormat, FloatAndWordConversionsMatchTheCLibrary) {
  for (const char* in : kNumberInputs) {
    float f = -777, mf = -777;
    EXPECT_EQ(scan(fromUtf8(in), "%f", &mf), std::sscanf(in, "%f", &f)) << in;
    if (!std::isnan(f)) {
      EXPECT_EQ(mf, f) << in;
    }

    for (const char* fmt : {"%lg%8s", "%lg%16s"}) {
      double v = -777, mv = -777;
      char s[32] = "";
      std::u16string ms;
      int expected = std::sscanf(in, fmt, &v, s);
      ASSERT_EQ(scan(fromUtf8(in), fmt, &mv, &ms), expected) << describe(fmt, in);
      if (expected == 2) {
        EXPECT_EQ(toUtf8(ms), std::string(s)) << describe(fmt, in);
      }
    }
  }
}

TEST(ScanFormat, IntegerConversionsMatchTheCLibraryWithinRange) {
  const char* inputs[] = {"12", "-12x", "+", "-", " 5", "0x10", "007", "2147483647", "-2147483648",
                          "4294967295", "-1", "-0", "3.5", "", "1 2", "+7;"};
  for (const char* in : inputs) {
    int d = -777, md = -777;
    char s[32] = "";
    std::u16string ms;
    int expected = std::sscanf(in, "%d%1s", &d, s);
    if (std::string(in) != "4294967295") {  // out of int range: see the next test
      ASSERT_EQ(scan(fromUtf8(in), "%d%1s", &md, &ms), expected) << in;
      if (expected >= 1) {
        EXPECT_EQ(md, d) << in;
      }
    }
    unsigned u = 7;
    uint32_t mu = 7;
    int expectedU = std::sscanf(in, "%u%1s", &u, s);
    ASSERT_EQ(scan(fromUtf8(in), "%u%1s", &mu, &ms), expectedU) << in;
    if (expectedU >= 1) {
      EXPECT_EQ(mu, u) << in;
    }
  }
}

TEST(ScanFormat, IntegersThatDoNotFitAreNotRead) {
  // The C library wraps these into unrelated values ("m4294967299" would
  // read as M3); the scanner refuses them instead.
  int32_t d = 0;
  uint32_t u = 0;
  EXPECT_EQ(scan(u"2147483648", "%d", &d), 0);
  EXPECT_EQ(scan(u"-2147483649", "%d", &d), 0);
  EXPECT_EQ(scan(u"4294967299", "%d", &d), 0);
  EXPECT_EQ(scan(u"4294967296", "%u", &u), 0);
  EXPECT_EQ(scan(u"99999999999999999999", "%u", &u), 0);
}

TEST(ScanFormat, NonAsciiTextEndsANumberAndCountsAsAWord) {
  double v = 0;
  std::u16string w;
  EXPECT_EQ(scan(u"12,5", "%lg%1s", &v, &w), 2);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(scan(u"3об", "%lg%8s", &v, &w), 2);
  EXPECT_EQ(w, u"об");
  EXPECT_EQ(scan(u"\u00A0" u"5", "%lg", &v), 0);  // a no-break space is not a blank
}

// The shortcut for a word operand that is a plain decimal number gives the
// C library's "%lg" value exactly, and declines every text the full scan
// has to read (blanks, exponents, hexadecimal, trailing text, no digits).
TEST(ScanFormat, PlainDecimalNumbersReadAsTheCLibraryReadsThem) {
  std::mt19937 rng(11);
  std::vector<std::string> inputs(std::begin(kNumberInputs), std::end(kNumberInputs));
  for (const char* extra : {"0", "-0", "+3", "0.1", "-123.456", "99999999999999999", "9007199254740993",
                            "0.0000000000000000000001", "1.00000000000000000000001", "12.345.", "1 ",
                            // at and past 15 digits, points at either end
                            "123456789012345", "1234567890123456", "0.12345678901234", "0.123456789012345",
                            "9.87654321098765", "98765432109876.54", "-.5", "1.", "+.25", "-007.0500"})
    inputs.push_back(extra);
  for (int i = 0; i < 2000; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%u.%0*u", rng() % 2 ? "-" : "", unsigned(rng() % 100000), int(rng() % 9 + 1),
                  unsigned(rng() % 1000000));
    inputs.push_back(buf);
  }
  int taken = 0;
  for (const std::string& in : inputs) {
    const std::optional<double> plain = plainDecimalNumber(fromUtf8(in));
    if (!plain) continue;
    ++taken;
    double libc = -777;
    char rest[32] = "";
    ASSERT_EQ(std::sscanf(in.c_str(), "%lg%1s", &libc, rest), 1) << in;
    EXPECT_EQ(*plain, libc) << in;
  }
  EXPECT_GE(taken, 2000);
  for (const char* declined : {"", "+", "-", ".", "1e5", "1E5", "0x1p", "inf", "nan", " 7", "7 ", "1.5.3", "5-0",
                               "0.1rpm", "1.00000000000000000000001"})
    EXPECT_FALSE(plainDecimalNumber(fromUtf8(declined))) << declined;
}
