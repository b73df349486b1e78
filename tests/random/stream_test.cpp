// pwsurv-adaptive's generator and its exact draws: the Philox stream against
// the published known answer, streams apart by key, and the gamma and scaled
// inverse chi-square draws against their distributions (Kolmogorov-Smirnov,
// fixed keys, a threshold a correct draw exceeds once in a thousand).
#include "random/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "driver/seeding.h"

namespace pwsurv {
namespace {

TEST(Stream, MatchesPhiloxKnownAnswerAtCounterZero) {
  // Random123's known-answer vector for Philox4x64-10, counter 0, key 0.
  Stream s(0, 0);
  EXPECT_EQ(s.next(), 0x16554d9eca36314cu);
  EXPECT_EQ(s.next(), 0xdb20fe9d672d0fdcu);
  EXPECT_EQ(s.next(), 0xd7e772cee186176bu);
  EXPECT_EQ(s.next(), 0x7e68b68aec7ba23bu);
}

TEST(Stream, KeysGiveTheirOwnSequences) {
  // The same key repeats; a change of either word gives another sequence,
  // and the counter carries across its first word.
  auto head = [](Stream s) {
    std::vector<uint64_t> v;
    for (int i = 0; i < 64; ++i) v.push_back(s.next());
    return v;
  };
  EXPECT_EQ(head(Stream(5, 2)), head(Stream(5, 2)));
  std::set<std::vector<uint64_t>> seen;
  for (uint64_t seed : {0u, 1u, 5u})
    for (uint64_t stream : {0u, 1u, 2u}) seen.insert(head(Stream(seed, stream)));
  EXPECT_EQ(seen.size(), 9u);
  // Chain K of a seed is keyed by the seed and K alone; seed 0 is a fixed key.
  EXPECT_EQ(head(chain_stream(9, 3)), head(chain_stream(9, 3)));
  EXPECT_NE(head(chain_stream(0, 0)), head(chain_stream(0, 1)));
  EXPECT_NE(head(chain_stream(0, 0)), head(Stream(0, 0)));
}

// The largest distance between the empirical distribution of `x` and `cdf`.
double ks_distance(std::vector<double> x, const std::function<double(double)>& cdf) {
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double f = cdf(x[i]);
    d = std::max({d, f - i / n, (i + 1) / n - f});
  }
  return d;
}

// P(chi-square with nu degrees of freedom <= x), closed forms for nu 1, 3 and
// any even nu.
double chi_square_cdf(double x, int nu) {
  if (x <= 0) return 0.0;
  if (nu == 1) return std::erf(std::sqrt(x / 2));
  if (nu == 3) return std::erf(std::sqrt(x / 2)) - std::sqrt(2 * x / M_PI) * std::exp(-x / 2);
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < nu / 2; ++k) sum += (term *= (x / 2) / k);
  return 1.0 - std::exp(-x / 2) * sum;
}

// Kolmogorov's limit: P(sqrt(n) D > 1.949) = 0.001.
constexpr double kKsCritical = 1.949;
constexpr int kDraws = 20000;

TEST(Stream, ScaledInverseChiSquareFollowsItsDistribution) {
  // nu s / chi-square(nu): nu 1 and 3 draw gamma shapes below and just above
  // 1 (the boosted and the plain Marsaglia-Tsang), nu 50 a narrow one. The
  // windowed draw of pwsurv misses a fifth of the mass at nu 1; this one
  // must not miss any.
  struct Case {
    int nu;
    double s;
  };
  for (const Case c : {Case{1, 0.3}, Case{3, 2.0}, Case{50, 0.05}}) {
    Stream stream(11, static_cast<uint64_t>(c.nu));
    std::vector<double> x(kDraws);
    for (double& v : x) v = stream.scaled_inv_chi_square(c.s, c.nu);
    const double d =
        ks_distance(x, [&](double v) { return 1.0 - chi_square_cdf(c.nu * c.s / v, c.nu); });
    EXPECT_LT(std::sqrt(static_cast<double>(kDraws)) * d, kKsCritical) << "nu " << c.nu;
    // The far tail is there: P(X > 100 s) for nu 1 is P(chi-square < 0.01) = 0.08.
    if (c.nu == 1) {
      const double far = std::count_if(x.begin(), x.end(), [&](double v) { return v > 100 * c.s; });
      EXPECT_NEAR(far / kDraws, chi_square_cdf(0.01, 1), 4 * std::sqrt(0.08 * 0.92 / kDraws));
    }
  }
}

TEST(Stream, UniformNormalAndExponentialFollowTheirDistributions) {
  Stream s(3, 0);
  std::vector<double> u(kDraws), z(kDraws), e(kDraws);
  for (int i = 0; i < kDraws; ++i) {
    u[i] = s.uniform();
    z[i] = s.normal();
    e[i] = s.exponential();
  }
  const double root_n = std::sqrt(static_cast<double>(kDraws));
  EXPECT_LT(root_n * ks_distance(u, [](double v) { return v; }), kKsCritical);
  EXPECT_LT(root_n * ks_distance(z, [](double v) { return 0.5 * std::erfc(-v / std::sqrt(2.0)); }),
            kKsCritical);
  EXPECT_LT(root_n * ks_distance(e, [](double v) { return 1.0 - std::exp(-v); }), kKsCritical);
  EXPECT_GT(*std::min_element(u.begin(), u.end()), 0.0);
  EXPECT_LT(*std::max_element(u.begin(), u.end()), 1.0);
}

TEST(Stream, ZigguratNormalFollowsTheNormalIntoItsTails) {
  // The layers: each of area V under the curve f(x) = exp(-x^2 / 2), the
  // lowest one (its rectangle of height f(R) and the tail beyond R) too. R
  // and V are given to 13 digits, and the top layer takes what is left: its
  // area is V to 2 parts in 10^9, which is what its share of the draws is
  // off by.
  const portable::ZigguratLayers& z = portable::ziggurat_layers();
  const auto f = [](double x) { return std::exp(-0.5 * x * x); };
  const double tail = std::sqrt(M_PI / 2) * std::erfc(z.kR / std::sqrt(2.0));
  EXPECT_NEAR(z.kR * f(z.kR) + tail, z.kV, 1e-14);
  for (int i = 1; i < 128; ++i)
    EXPECT_NEAR(z.x[i] * (f(z.x[i + 1]) - f(z.x[i])), z.kV, i < 127 ? 1e-13 : 2e-11)
        << "layer " << i;
  // Draws: their distribution, and how often they land in the tail and in
  // the wedges (beyond their layer's rectangle), the two rare branches.
  constexpr int kMany = 2000000;
  Stream s(17, 4);
  std::vector<double> x(kMany);
  for (double& v : x) v = portable::ziggurat_normal(s);
  const auto normal_cdf = [](double v) { return 0.5 * std::erfc(-v / std::sqrt(2.0)); };
  EXPECT_LT(std::sqrt(static_cast<double>(kMany)) * ks_distance(x, normal_cdf), kKsCritical);
  struct Band {
    double from, to;  // of |x|
  };
  for (const Band b : {Band{0.0, 0.5}, Band{2.0, 2.5}, Band{z.kR - 0.2, z.kR}, Band{z.kR, 4.0},
                       Band{4.0, 1e300}}) {
    const double p = 2.0 * (normal_cdf(b.to) - normal_cdf(b.from));
    const double n = std::count_if(x.begin(), x.end(), [&](double v) {
      return std::fabs(v) >= b.from && std::fabs(v) < b.to;
    });
    EXPECT_NEAR(n / kMany, p, 4.0 * std::sqrt(p * (1 - p) / kMany)) << b.from << " .. " << b.to;
  }
  const double negative = std::count_if(x.begin(), x.end(), [&](double v) { return v < -z.kR; });
  const double positive = std::count_if(x.begin(), x.end(), [&](double v) { return v > z.kR; });
  EXPECT_NEAR(negative / (negative + positive), 0.5, 4.0 * std::sqrt(0.25 / (negative + positive)));
}

TEST(Stream, GammaRefusesShapesThatAreNotPositive) {
  Stream s(1, 1);
  for (double shape : {0.0, -1.0, std::nan(""), static_cast<double>(INFINITY)})
    EXPECT_TRUE(std::isnan(s.gamma(shape)));
}

}  // namespace
}  // namespace pwsurv
