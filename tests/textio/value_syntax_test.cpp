// The syntax of the input files' values: whole numbers in 32 bits and reals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "textio/text_source.h"

namespace pwsurv {
namespace {

// Digits past 32 bits give out_of_range, while text that is not a whole number gives bad, so a
// caller can tell the two apart: 2147483648 is one past the largest value and out of range, but
// 12. and 1e3 are bad even though their values are whole.
TEST(ValueSyntax, Integers) {
  const struct {
    const char* text;
    ParseResult result;
    // Compared only in the ok rows; the 0 of a failing row is a filler.
    int32_t value;
  } cases[] = {
      {"0", ParseResult::ok, 0},
      {"+7", ParseResult::ok, 7},
      {"-12", ParseResult::ok, -12},
      {"0042", ParseResult::ok, 42},
      {"2147483647", ParseResult::ok, 2147483647},
      {"-2147483648", ParseResult::ok, -2147483648},
      {"2147483648", ParseResult::out_of_range, 0},
      {"-2147483649", ParseResult::out_of_range, 0},
      {"99999999999999999999", ParseResult::out_of_range, 0},
      {"12.5", ParseResult::bad, 0},
      {"12.", ParseResult::bad, 0},
      {"1e3", ParseResult::bad, 0},
      {"1a", ParseResult::bad, 0},
      {"'5'", ParseResult::bad, 0},
      {"--1", ParseResult::bad, 0},
      {"+", ParseResult::bad, 0},
      {"-", ParseResult::bad, 0},
      {"1-", ParseResult::bad, 0},
      {"0x10", ParseResult::bad, 0},
      {"five", ParseResult::bad, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(parse_int32(c.text, v), c.result) << c.text;
    if (c.result == ParseResult::ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// A sign after the digits starts an exponent without a letter, so 2-1 reads as 2e-1, or 0.2, and
// 1.5+3 as 1500. An exponent once begun needs digits: 1e, 1e+ and 1.5- all fail.
TEST(ValueSyntax, Reals) {
  const struct {
    const char* text;
    // Only success or failure is held here, not which kind of failure.
    bool ok;
    double value;
  } cases[] = {
      {"7", true, 7.0},
      {"-3", true, -3.0},
      {"+2.25", true, 2.25},
      {"5.", true, 5.0},
      {".5", true, 0.5},
      {"-.5", true, -0.5},
      {"0.1", true, 0.1},
      {"1.5-3", true, 1.5e-3},
      {"1.5+3", true, 1.5e3},
      {"2-1", true, 0.2},
      {"1.0d2", true, 100.0},
      {"1.0D2", true, 100.0},
      {"1.0e2", true, 100.0},
      {"1.0E+2", true, 100.0},
      {"1.0q2", true, 100.0},
      {"25Q-2", true, 0.25},
      {"1.0d-2", true, 0.01},
      {"2.2250738585072014e-308", true, 2.2250738585072014e-308},
      {"1.7976931348623157D308", true, 1.7976931348623157e308},
      {"0.30000000000000004", true, 0.30000000000000004},
      {"inf", true, HUGE_VAL},
      {"Inf", true, HUGE_VAL},
      {"INFINITY", true, HUGE_VAL},
      {"Infinity", true, HUGE_VAL},
      {"-inf", true, -HUGE_VAL},
      {"+Infinity", true, HUGE_VAL},
      {"1.5.3", false, 0},
      {".", false, 0},
      {"-", false, 0},
      {"e5", false, 0},
      {"d5", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"1.5-", false, 0},
      {"1.5e3x", false, 0},
      {"1.5e3.0", false, 0},
      {"abc", false, 0},
      {"in", false, 0},
      {"infinit", false, 0},
      {"infinityx", false, 0},
      {"--1", false, 0},
      {"0x10", false, 0},
      {"1.5f", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -1, so a parse that reports ok without storing a value fails the comparison
    // below.
    double v = -1.0;
    const ParseResult r = parse_real(c.text, v);
    EXPECT_EQ(r == ParseResult::ok, c.ok) << c.text;
    if (c.ok) {
      // Compared without a tolerance: 0.30000000000000004 must give the very double the compiler
      // makes of the same literal, not its neighbour 0.3.
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // NaN is unequal even to itself, so these spellings cannot be rows of the table above and are
  // tested with isnan.
  for (const char* nan_text : {"nan", "NaN", "NAN", "-nan", "+NaN"}) {
    double v = 0.0;
    EXPECT_EQ(parse_real(nan_text, v), ParseResult::ok) << nan_text;
    EXPECT_TRUE(std::isnan(v)) << nan_text;
  }
}

}  // namespace
}  // namespace pwsurv
