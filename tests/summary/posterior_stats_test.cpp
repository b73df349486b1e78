#include "summary/posterior_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace pwsurv {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Standard normal draws from a fixed generator (Box-Muller on the 64-bit
// Mersenne Twister, whose output the C++ standard fixes), so that the series
// below are the same with every standard library.
class Normal {
 public:
  explicit Normal(uint64_t seed) : gen_(seed) {}
  double operator()() {
    const double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.141592653589793 * u2);
  }

 private:
  double uniform() { return (static_cast<double>(gen_() >> 11) + 0.5) * 0x1.0p-53; }
  std::mt19937_64 gen_;
};

std::vector<double> ar1(size_t n, double phi, uint64_t seed) {
  Normal z(seed);
  std::vector<double> x(n);
  double prev = z() / std::sqrt(1.0 - phi * phi);  // start in the stationary law
  for (size_t t = 0; t < n; ++t) x[t] = prev = phi * prev + z();
  return x;
}

TEST(PosteriorStats, MomentsAndType7QuantilesOfASmallSeries) {
  // Sorted: 1 1 2 3 4 5 6 9. Sum 31, squared deviations 52.875.
  const std::vector<double> x = {3, 1, 4, 1, 5, 9, 2, 6};
  EXPECT_DOUBLE_EQ(sample_mean(x), 3.875);
  EXPECT_DOUBLE_EQ(sample_sd(x), std::sqrt(52.875 / 7.0));

  struct Case {
    double p, expected;
  };
  // h = 7 p; the value is x(floor h + 1) plus the fraction of the next gap.
  for (const Case& c :
       {Case{0.0, 1.0}, Case{0.025, 1.0}, Case{0.25, 1.75}, Case{0.5, 3.5},
        Case{0.9, 6.0 + 0.3 * 3.0}, Case{0.975, 6.0 + 0.825 * 3.0}, Case{1.0, 9.0}}) {
    EXPECT_NEAR(sample_quantile(x, c.p), c.expected, 1e-12) << "p = " << c.p;
  }
  const CentralQuantiles q = central_quantiles(x);
  EXPECT_NEAR(q.q025, 1.0, 1e-12);
  EXPECT_NEAR(q.q50, 3.5, 1e-12);
  EXPECT_NEAR(q.q975, 8.475, 1e-12);
  EXPECT_EQ(x, (std::vector<double>{3, 1, 4, 1, 5, 9, 2, 6}));  // input left as it was

  // An odd count puts the median on a draw; p = 2.5 % interpolates 0.05 of the first gap.
  const std::vector<double> y = {10, 20, 30};
  EXPECT_DOUBLE_EQ(sample_quantile(y, 0.5), 20.0);
  EXPECT_DOUBLE_EQ(sample_quantile(y, 0.025), 10.5);
}

TEST(PosteriorStats, DegenerateInputsGiveTheDocumentedValues) {
  const std::vector<double> none;
  const std::vector<double> one = {2.5};
  const std::vector<double> with_nan = {1.0, kNaN, 3.0, 4.0, 5.0};

  EXPECT_TRUE(std::isnan(sample_mean(none)));
  EXPECT_TRUE(std::isnan(sample_sd(one)));
  EXPECT_DOUBLE_EQ(sample_quantile(one, 0.025), 2.5);
  EXPECT_TRUE(std::isnan(sample_quantile(none, 0.5)));
  EXPECT_TRUE(std::isnan(sample_quantile(one, 1.5)));
  EXPECT_TRUE(std::isnan(sample_quantile(with_nan, 0.5)));
  EXPECT_TRUE(std::isnan(central_quantiles(with_nan).q975));
  EXPECT_TRUE(std::isnan(effective_sample_size(with_nan)));

  EXPECT_EQ(effective_sample_size(none), 0.0);
  EXPECT_EQ(effective_sample_size(std::vector<double>{1.0, 2.0, 0.5}), 3.0);
  EXPECT_EQ(effective_sample_size(std::vector<double>(1000, 0.3)), 0.0);  // never moved
  EXPECT_TRUE(std::isnan(geweke_z(std::vector<double>(19, 1.0))));
  EXPECT_TRUE(std::isnan(geweke_z(std::vector<double>(500, 1.0))));  // 0 / 0
  EXPECT_EQ(spectrum_at_zero(std::vector<double>(50, 7.0)), 0.0);

  const ParameterSummary s = summarize(none);
  EXPECT_EQ(s.n, 0u);
  EXPECT_TRUE(std::isnan(s.mean) && std::isnan(s.sd) && std::isnan(s.q50) &&
              std::isnan(s.geweke_z));
}

TEST(PosteriorStats, FourierAutocovarianceMatchesDirectSums) {
  // A length that is not a power of two, so the zero padding matters.
  const std::vector<double> x = ar1(37, 0.6, 11);
  const double m = sample_mean(x);
  const std::vector<double> c = autocovariance(x, 100);
  ASSERT_EQ(c.size(), 37u);  // lags 0 .. n - 1
  for (size_t k = 0; k < x.size(); ++k) {
    double s = 0.0;
    for (size_t t = 0; t + k < x.size(); ++t) s += (x[t] - m) * (x[t + k] - m);
    EXPECT_NEAR(c[k], s / 37.0, 1e-12) << "lag " << k;
  }
  EXPECT_EQ(autocovariance(x, 3).size(), 4u);
}

TEST(PosteriorStats, EffectiveSampleSizeOfAutoregressiveSeries) {
  // For x_t = phi x_{t-1} + e_t the integrated autocorrelation time is
  // (1 + phi) / (1 - phi). Over many seeds the estimate's relative standard
  // error is about 0.8 % (phi 0, n 100,000), 1.6 % (phi 0.5, n 100,000) and
  // 2.5 % (phi 0.9, n 400,000); each tolerance is some three of those.
  struct Case {
    size_t n;
    double phi, tolerance;
  };
  for (const Case& c :
       {Case{100000, 0.0, 0.03}, Case{100000, 0.5, 0.05}, Case{400000, 0.9, 0.08}}) {
    const std::vector<double> x = ar1(c.n, c.phi, 20240601);
    const double expected = static_cast<double>(c.n) * (1.0 - c.phi) / (1.0 + c.phi);
    EXPECT_NEAR(effective_sample_size(x) / expected, 1.0, c.tolerance) << "phi = " << c.phi;
  }
}

TEST(PosteriorStats, EffectiveSampleSizeIsCappedForAntitheticDraws) {
  // Alternating draws: every pair sum is 1/n, so tau = 0 and only the cap
  // n log10 n stands.
  std::vector<double> x(1000);
  for (size_t t = 0; t < x.size(); ++t) x[t] = (t % 2 == 0) ? 1.0 : -1.0;
  EXPECT_NEAR(effective_sample_size(x), 3000.0, 1e-9);
}

TEST(PosteriorStats, SpectrumAtZeroOfAnAutoregressiveSeries) {
  // AR(1) with unit innovations: S(0) = 1 / (1 - phi)^2 = 4 for phi = 0.5.
  const std::vector<double> x = ar1(50000, 0.5, 7);
  EXPECT_NEAR(spectrum_at_zero(x), 4.0, 0.3);
  // Independent draws: S(0) is the variance.
  const std::vector<double> w = ar1(50000, 0.0, 8);
  EXPECT_NEAR(spectrum_at_zero(w), 1.0, 0.05);
}

TEST(PosteriorStats, GewekeSeparatesStationaryFromTrendingChains) {
  const std::vector<double> stationary = ar1(20000, 0.8, 3);
  EXPECT_LT(std::fabs(geweke_z(stationary)), 2.5);

  std::vector<double> trending = ar1(20000, 0.8, 3);
  for (size_t t = 0; t < trending.size(); ++t) trending[t] += 5.0 * t / trending.size();
  EXPECT_GT(std::fabs(geweke_z(trending)), 10.0);
  // The early mean is lower, so z is negative.
  EXPECT_LT(geweke_z(trending), 0.0);
}

TEST(PosteriorStats, SplitRhatHandChecked) {
  // Halves {1,2} {3,4} {2,3} {4,5}: W = 0.5, B = 2/3 * 5, var+ = 0.25 + 5/3.
  const std::vector<std::vector<double>> chains = {{1, 2, 3, 4}, {2, 3, 4, 5}};
  const double expected = std::sqrt((0.25 + 5.0 / 3.0) / 0.5);
  EXPECT_NEAR(split_rhat(chains), expected, 1e-12);
  // The middle draw of an odd length is left out.
  const std::vector<std::vector<double>> odd = {{1, 2, 99, 3, 4}, {2, 3, -99, 4, 5}};
  EXPECT_NEAR(split_rhat(odd), expected, 1e-12);

  const std::vector<std::vector<double>> unequal = {{1, 2, 3, 4}, {1, 2, 3, 4, 5}};
  EXPECT_TRUE(std::isnan(split_rhat(unequal)));
  // Every half constant: the chains agree exactly when they hold one value,
  // and not at all when they hold different ones.
  const std::vector<std::vector<double>> flat = {{1, 1, 1, 1}, {1, 1, 1, 1}};
  EXPECT_EQ(split_rhat(flat), 1.0);
  const std::vector<std::vector<double>> flat_apart = {{1, 1, 1, 1}, {2, 2, 2, 2}};
  EXPECT_EQ(split_rhat(flat_apart), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(split_rhat(std::vector<std::vector<double>>{{1, 2, 3}})));
}

TEST(PosteriorStats, SplitRhatNearOneForMixedChainsAndAboveForShiftedOnes) {
  std::vector<std::vector<double>> same;
  for (uint64_t seed = 1; seed <= 4; ++seed) same.push_back(ar1(4000, 0.3, seed));
  EXPECT_NEAR(split_rhat(same), 1.0, 0.01);

  std::vector<std::vector<double>> shifted = same;
  for (double& v : shifted[1]) v += 3.0;
  EXPECT_GT(split_rhat(shifted), 1.2);

  // A single chain that drifts is caught by the split.
  std::vector<std::vector<double>> drifting = {ar1(4000, 0.3, 9)};
  for (size_t t = 0; t < 4000; ++t) drifting[0][t] += 4.0 * t / 4000.0;
  EXPECT_GT(split_rhat(drifting), 1.2);
}

// Every pair examined, as a check on the fast count.
double concordance_by_pairs(const std::vector<int32_t>& t, const std::vector<int32_t>& d,
                            const std::vector<double>& p) {
  double num = 0.0, den = 0.0;
  for (size_t i = 0; i < t.size(); ++i)
    for (size_t j = 0; j < t.size(); ++j)
      if (t[i] < t[j] && d[i] == 1) {
        den += 1.0;
        num += p[i] < p[j] ? 1.0 : p[i] == p[j] ? 0.5 : 0.0;
      }
  return num / den;
}

TEST(PosteriorStats, ConcordanceHandChecked) {
  // Comparable pairs (shorter time first): (0,1) yes, (0,2) tie, (0,3) yes,
  // (0,4) yes, (2,3) yes, (2,4) yes, (3,4) no. Record 1 is censored, and 1
  // and 2 share their time, so neither orders the other.
  const std::vector<int32_t> time = {2, 4, 4, 6, 8};
  const std::vector<int32_t> event = {1, 0, 1, 1, 0};
  const std::vector<double> pred = {3.0, 5.0, 3.0, 7.0, 6.0};
  EXPECT_NEAR(concordance_index(time, event, pred), 5.5 / 7.0, 1e-15);

  EXPECT_TRUE(std::isnan(concordance_index(time, std::vector<int32_t>(5, 0), pred)));
  EXPECT_TRUE(std::isnan(concordance_index(time, event, std::vector<double>(4, 1.0))));
  const std::vector<double> exact = {2, 4, 4, 6, 8};
  EXPECT_DOUBLE_EQ(concordance_index(time, event, exact), 1.0);  // equal times never compared
}

TEST(PosteriorStats, ConcordanceMatchesPairCountWithManyTies) {
  std::mt19937_64 gen(5);
  const size_t n = 600;
  std::vector<int32_t> time(n), event(n);
  std::vector<double> pred(n);
  for (size_t i = 0; i < n; ++i) {
    time[i] = static_cast<int32_t>(gen() % 40);
    event[i] = static_cast<int32_t>(gen() % 3 != 0);
    pred[i] = 0.5 * static_cast<double>(time[i] + static_cast<int32_t>(gen() % 15));  // ties
  }
  const double c = concordance_index(time, event, pred);
  EXPECT_NEAR(c, concordance_by_pairs(time, event, pred), 1e-12);
  EXPECT_GT(c, 0.6);  // the predictions follow the times
}

}  // namespace
}  // namespace pwsurv
