/*
 * Checks number-to-text output against literal strings, blanks included, since the column a number
 * ends in is part of the result. Fixed-width fields are appended to a string the caller owns. The
 * free format is checked first for one double at a time and then for whole lines, built by
 * chaining calls on a temporary line object that str() turns into text.
 */
#include "textio/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace pwsurv {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct FixedCase {
  int w, d;
  double value;
  const char* expected;
};

TEST(FormattedWrite, FixedFields) {
  const FixedCase cases[] = {
      {6, 2, 0.5, "  0.50"},
      {6, 2, -0.5, " -0.50"},
      {6, 2, 0.125, "  0.12"},
      {6, 2, 0.375, "  0.38"},
      {6, 2, -0.001, " -0.00"},
      {6, 2, -99.99, "-99.99"},
      {6, 2, 999.995, "******"},
      {6, 2, -100, "******"},
      {6, 2, kNaN, "   NaN"},
      {6, 2, -kInf, "  -Inf"},
      {6, 2, kInf, "   Inf"},
      {10, 3, kInf, "  Infinity"},
      {10, 3, -kInf, " -Infinity"},
      {8, 3, -kInf, "    -Inf"},
      {2, 1, kNaN, "**"},
      {10, 3, 0.123456, "     0.123"},
      {10, 3, -0.0004, "    -0.000"},
      {10, 3, 1234567.8, "**********"},
      {10, 6, 0.0012345678, "  0.001235"},
      {5, 2, -0.5, "-0.50"},
      {4, 2, -0.5, "-.50"},
      {3, 2, 0.5, ".50"},
      {6, 1, 392.65, " 392.6"},
      {6, 2, 0.005, "  0.01"},
      {6, 2, 999.994, "999.99"},
  };
  for (const FixedCase& c : cases) {
    std::string s;
    append_fixed(s, c.w, c.d, c.value);
    EXPECT_EQ(s, c.expected) << "F" << c.w << "." << c.d << " of " << c.value;
  }
}

// The sign counts toward the width: -12345 just fills 6 characters, while -2147483648 needs 11 and
// overflows a field of 10.
TEST(FormattedWrite, IntegerFields) {
  const struct {
    int w;
    long long value;
    const char* expected;
  } cases[] = {
      {10, 365, "       365"}, {6, 1234567, "******"}, {6, -12345, "-12345"},
      {6, -123456, "******"},  {6, 0, "     0"},       {10, -2147483648LL, "**********"},
  };
  for (const auto& c : cases) {
    std::string s;
    append_int(s, c.w, c.value);
    EXPECT_EQ(s, c.expected) << "I" << c.w << " of " << c.value;
  }
}

// The cases pin where the form changes: 0.1 and the largest double below 1e17 are fixed, while the
// double just below 0.1 and 1e17 itself take an exponent.
TEST(FreeFormatWrite, Doubles) {
  // Fixed forms stand right-justified in 20 characters followed by 5 blanks;
  // exponent forms and names right-justified in 25.
  const struct {
    double value;
    const char* text;
    bool fixed;
  } cases[] = {
      {1.0, "1.0000000000000000", true},
      {0.1, "0.10000000000000001", true},
      {0.5, "0.50000000000000000", true},
      {0.0, "0.0000000000000000", true},
      {-0.0, "-0.0000000000000000", true},
      {-1234.5678, "-1234.5678000000000", true},
      {1.0e16, "10000000000000000.", true},
      {99999999999999984.0, "99999999999999984.", true},
      {12345.678, "12345.678000000000", true},
      {-2345.5, "-2345.5000000000000", true},
      {0.01, "1.0000000000000000E-002", false},
      {1.0e17, "1.0000000000000000E+017", false},
      {-0.001, "-1.0000000000000000E-003", false},
      {0.09999999999999999, "9.9999999999999992E-002", false},
      {1e-300, "1.0000000000000000E-300", false},
      {kNaN, "NaN", false},
      {kInf, "Infinity", false},
      {-kInf, "-Infinity", false},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // Sizes are unsigned, so a fixed text over 20 characters, or another over 25, would wrap to a
    // huge count and make std::string throw.
    std::string field = c.fixed ? std::string(20 - text.size(), ' ') + text + "     "
                                : std::string(25 - text.size(), ' ') + text;
    EXPECT_EQ(list_double(c.value), field) << c.value;
  }
}

// A line opens with one blank and adjacent texts join without a gap. An integer after a text takes
// 12 characters, so -5 follows "ab" after ten blanks.
TEST(FreeFormatWrite, Lines) {
  EXPECT_EQ(ListLine().real(1.0).str(), "   1.0000000000000000     \n");
  EXPECT_EQ(ListLine().text("MSE:").real(123.456).str(), " MSE:   123.45600000000000     \n");
  EXPECT_EQ(ListLine().text("Correlacio: ").real(0.5).str(),
            " Correlacio:   0.50000000000000000     \n");
  EXPECT_EQ(ListLine().text("MSE:").real(1234.5).str(), " MSE:   1234.5000000000000     \n");
  EXPECT_EQ(ListLine().text("Correlacio: ").real(0.4321).str(),
            " Correlacio:   0.43209999999999998     \n");
  EXPECT_EQ(ListLine().text("MAX NO NULOS EXCEDIDO").integer(10000000).integer(10000001).str(),
            " MAX NO NULOS EXCEDIDO    10000000    10000001\n");
  EXPECT_EQ(ListLine().text("Parameter file:").str(), " Parameter file:\n");
  EXPECT_EQ(ListLine().text("a").text("b").integer(-5).str(), " ab          -5\n");
  EXPECT_EQ(ListLine().real(kNaN).str(), "                       NaN\n");
}

}  // namespace
}  // namespace pwsurv
