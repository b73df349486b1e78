// The kernel density estimate: its mass, its place, and the reasons it
// cannot be had.
#include "summary/kernel_density.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include "random/portable.h"

namespace pwsurv {
namespace {

double integral(const Density& d) {
  double s = 0.0;
  for (size_t i = 1; i < d.x.size(); ++i) s += 0.5 * (d.y[i] + d.y[i - 1]) * (d.x[i] - d.x[i - 1]);
  return s;
}

TEST(KernelDensity, MassOneAndPeakWhereTheDrawsAre) {
  struct Case {
    double mean, sd;
  };
  for (Case c : {Case{0.0, 1.0}, Case{392.0, 1.3}, Case{-5e-4, 2e-5}}) {
    PortableRng rng(11);
    std::vector<double> x;
    for (int i = 0; i < 4000; ++i) x.push_back(c.mean + c.sd * rng.normal());
    auto r = kernel_density(x);
    ASSERT_TRUE(std::holds_alternative<Density>(r)) << c.mean;
    const Density& d = std::get<Density>(r);
    EXPECT_NEAR(integral(d), 1.0, 0.01) << c.mean;
    size_t top = 0;
    for (size_t i = 0; i < d.y.size(); ++i)
      if (d.y[i] > d.y[top]) top = i;
    EXPECT_NEAR(d.x[top], c.mean, 0.15 * c.sd) << c.mean;
    // The normal density's peak, 1 / (sd sqrt(2 pi)), a little flattened.
    EXPECT_NEAR(d.y[top] * c.sd, 0.3989, 0.03) << c.mean;
    // The normal-reference bandwidth: 0.9 sd n^(-1/5), within the sample's noise.
    EXPECT_NEAR(d.bandwidth / (0.9 * c.sd * std::pow(4000.0, -0.2)), 1.0, 0.05) << c.mean;
  }
}

TEST(KernelDensity, ReasonsItCannotBeHad) {
  const double big = std::numeric_limits<double>::max();
  struct Case {
    std::vector<double> x;
    const char* why;  // nullptr: an estimate
  };
  const Case cases[] = {
      {{-1e308, 1e308}, kTooWide},
      {{-big, 0.0, big}, kTooWide},
      {{1e308, 1e308 * 0.999}, nullptr},
      {{5.0, 5.0, 5.0}, nullptr},  // constant draws: a narrow bump at 5
      {{4.9e-324, 9.9e-324}, kTooNarrow},
  };
  for (const Case& c : cases) {
    auto r = kernel_density(c.x);
    if (c.why) {
      ASSERT_TRUE(std::holds_alternative<const char*>(r)) << c.x[0];
      EXPECT_STREQ(std::get<const char*>(r), c.why);
    } else {
      ASSERT_TRUE(std::holds_alternative<Density>(r)) << c.x[0];
      for (double y : std::get<Density>(r).y) EXPECT_TRUE(std::isfinite(y));
    }
  }
}

}  // namespace
}  // namespace pwsurv
