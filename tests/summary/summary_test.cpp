#include "summary/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "legacy/start.h"
#include "sampler/tiny_model.h"
#include "textio/format.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;

// A model and its chain after the starting values, with every posterior
// mean set by the test.
struct Fitted {
  Model m;
  Chain c;
  explicit Fitted(Model model) : m(std::move(model)) {
    auto fault = legacy::start_chain(m, c);
    EXPECT_FALSE(fault) << describe(*fault);
  }
};

TEST(DevianceInformation, OneRecord) {
  // One event at 50, no change point, all effects 0, rhom = 1, lambdam =
  // 0.01: v = 0.01 and H = 0.5, so L* = log(0.01) - 0.5.
  Fitted f(load(baseline_only(3, 1, 0), "50 1 1\n", unrelated(3)));
  f.c.rhom = 1.0;
  f.c.lambdam = 0.01;
  f.c.llm = 0.0;
  const double lstar = std::log(0.01) - 0.5;
  const PosteriorFit at = deviance_information(f.m, f.c);
  EXPECT_DOUBLE_EQ(at.dic, 2.0 * lstar);
  EXPECT_EQ(at.rr[1], 1.0);
  // DIC = 2 L* - 4 llm.
  f.c.llm = -3.25;
  EXPECT_DOUBLE_EQ(deviance_information(f.m, f.c).dic, 2.0 * lstar + 13.0);
}

TEST(DevianceInformation, NoSamplingGivesNaN) {
  Fitted f(load(baseline_only(3, 2, 0), "50 1 1\n70 0 2\n", unrelated(3)));
  const double dic = deviance_information(f.m, f.c).dic;  // every mean at its start value
  EXPECT_TRUE(std::isnan(dic));
  EXPECT_EQ(ListLine().real(dic).str(), " " + std::string(22, ' ') + "NaN\n");
}

TEST(DevianceInformation, ChangePointsTruncatedAndARecordAtOneInTheLowerPiece) {
  // One change point whose mean is 99.99999618530273: it becomes 99, and the
  // event at 99 lies in piece 1 (multiplier 1), not piece 2 (multiplier 2).
  Fitted f(load(baseline_only(3, 3, 1), "99 1 1\n150 1 2\n200 0 3\n", unrelated(3)));
  f.c.rhom = 1.0;
  f.c.lambdam = 0.01;
  f.c.rhopm[2] = 2.0;
  f.c.taum[2] = 99.99999618530273;
  const std::vector<int32_t> tau = f.c.tau;
  const PosteriorFit at = deviance_information(f.m, f.c);
  const double dic = at.dic;
  EXPECT_EQ(at.tau[1], 0);
  EXPECT_EQ(at.tau[2], 99);
  EXPECT_EQ(at.tau[3], 200);
  EXPECT_EQ(f.c.tau, tau) << "the chain keeps its own change points";
  // H(99) = 0.99, H(150) = 0.99 + 51 x 0.02, H(200) = 0.99 + 101 x 0.02.
  const double lstar = std::log(0.01) - 0.99 + std::log(0.02) - 2.01 - 3.01;
  EXPECT_NEAR(dic, 2.0 * lstar, 1e-12);
}

TEST(DevianceInformation, RisksAtThePosteriorMeans) {
  Config c = three_animals();
  Fitted f(
      load(c, "100 1 2 0.5 1 1\n250 0 1 -1.0 2 2\n400 1 2 0.25 3 3\n", "1 0 0\n2 0 0\n3 1 2\n"));
  const std::vector<double> b_mean = {0, 0.3, -0.2, 0.1, 0.05, -0.4, 0.7, -0.6, 0.25};
  f.c.b_mean = b_mean;
  f.c.rhom = 1.1;
  f.c.lambdam = 0.002;
  const std::vector<double> rr = f.c.rr;
  const PosteriorFit at = deviance_information(f.m, f.c);
  // The animal's mean, then the effect rows in equation order.
  EXPECT_EQ(at.rr[1],
            std::exp(((b_mean[6] + 1.0 * b_mean[1]) + 0.5 * b_mean[2]) + 1.0 * b_mean[3]));
  EXPECT_EQ(at.rr[2], std::exp((b_mean[7] + -1.0 * b_mean[2]) + 1.0 * b_mean[4]));
  EXPECT_EQ(at.rr[3],
            std::exp(((b_mean[8] + 1.0 * b_mean[1]) + 0.25 * b_mean[2]) + 1.0 * b_mean[5]));
  EXPECT_EQ(f.c.rr, rr) << "the chain keeps its own relative risks";
}

TEST(PredictedTimes, SurvivalWeightedMean) {
  std::vector<double> surv(501, 0.0);
  surv[1] = 0.9;
  surv[2] = 0.5;
  surv[3] = 0.2;
  EXPECT_DOUBLE_EQ(predicted_time(surv, 1.0), 1.5625);  // 2.5 / 1.6
  EXPECT_DOUBLE_EQ(predicted_time(surv, 2.0), 1.3);     // 1.43 / 1.1
  // A survival of 0 from the first time on gives 0 / 0.
  EXPECT_TRUE(std::isnan(predicted_time(std::vector<double>(501, 0.0), 1.0)));
}

TEST(PredictedTimes, CurveUpToTheLargestTimeOnly) {
  // One record at time 3: surv(t) = exp(-0.1 t) for t = 1..3, 0 after.
  Fitted f(load(baseline_only(3, 1, 0), "3 1 1\n", unrelated(3)));
  f.c.rhom = 1.0;
  f.c.lambdam = 0.1;
  // The chain's own risk plays no part: the one at the means does.
  f.c.rr[1] = 7.0;
  PosteriorFit at = deviance_information(f.m, f.c);
  FitSummary fit = predict_times(f.m, f.c, at);
  double num = 0, den = 0;
  for (int t = 1; t <= 3; ++t) {
    num += t * std::exp(-0.1 * t);
    den += std::exp(-0.1 * t);
  }
  EXPECT_NEAR(fit.predicted[1], num / den, 1e-12);
  EXPECT_NEAR(fit.mse, (3.0 - num / den) * (3.0 - num / den), 1e-12);
  EXPECT_TRUE(std::isnan(fit.correlation));  // a single record
}

TEST(PredictedTimes, TimesAboveTenThousandAreAccepted) {
  // The curve reaches 12000, the predictions use t = 1..500 only.
  Fitted f(load(baseline_only(3, 2, 0), "12000 0 1\n40 1 2\n", unrelated(3)));
  f.c.rhom = 1.0;
  f.c.lambdam = 1e-3;
  const PosteriorFit at = deviance_information(f.m, f.c);
  EXPECT_EQ(at.tau[2], 12000);
  FitSummary fit = predict_times(f.m, f.c, at);
  double num = 0, den = 0;
  for (int t = 1; t <= 500; ++t) {
    num += t * std::exp(-1e-3 * t);
    den += std::exp(-1e-3 * t);
  }
  EXPECT_NEAR(fit.predicted[1], num / den, 1e-9);
  EXPECT_NEAR(fit.predicted[2], num / den, 1e-9);
}

// A record with time-dependent stretches: its survival follows the terms of
// each stretch, the last stretch's terms holding on past its time. Against
// the prediction with constant terms where the stretches reduce to those,
// and between the two constant predictions where the terms change.
TEST(PredictedTimes, StretchesTakeTheirTerms) {
  std::vector<double> cumulative(501, 0.0), surv(501, 0.0);
  const int32_t last = 400;  // past the largest time, surv is 0
  for (int t = 1; t <= last; ++t) {
    cumulative[t] = std::pow(0.01 * t, 1.3);
    surv[t] = std::exp(-cumulative[t]);
  }
  const double rr = 0.8, low = -0.4, high = 0.9;
  const double with_low = predicted_time(surv, rr * std::exp(low));
  const double with_high = predicted_time(surv, rr * std::exp(high));
  struct Case {
    const char* what;
    std::vector<int32_t> start;  // the stretches' starts, then the record's time
    std::vector<double> eta;
    double want;  // NaN: strictly between with_high and with_low
  };
  for (const Case& c :
       std::vector<Case>{{"one stretch", {0, 250}, {high}, with_high},
                         {"the same terms twice", {0, 90, 250}, {low, low}, with_low},
                         {"terms after the record's time hold on", {0, 30}, {high}, with_high},
                         {"a change past the curve's end", {0, 450, 480}, {low, high}, with_low},
                         {"a change at 120", {0, 120, 300}, {low, high}, NAN},
                         {"and back", {0, 120, 200, 300}, {high, low, high}, NAN}}) {
    const double got = predicted_time_stretched(cumulative, last, rr, c.start, c.eta);
    if (std::isnan(c.want)) {
      EXPECT_LT(got, with_low) << c.what;
      EXPECT_GT(got, with_high) << c.what;
    } else {
      EXPECT_NEAR(got, c.want, 1e-12 * c.want) << c.what;
    }
  }
  // A rising risk from 120 on shortens the prediction against the low risk
  // throughout, by less than a rise from the start.
  const double from_120 =
      predicted_time_stretched(cumulative, last, rr, {0, 120, 300}, {low, high});
  const double from_200 =
      predicted_time_stretched(cumulative, last, rr, {0, 200, 300}, {low, high});
  EXPECT_LT(from_120, from_200);
}

TEST(PredictionScores, MeanSquaredError) {
  FitSummary out;
  score_predictions({0, 10, 4, 7}, {0, 8.0, 4.0, 8.5}, 3, out);
  EXPECT_DOUBLE_EQ(out.mse, (4.0 + 0.0 + 2.25) / 3.0);
  EXPECT_EQ(ListLine().text("MSE:").real(1234.5).str(), " MSE:   1234.5000000000000     \n");
}

TEST(PredictionScores, SquaredObservedTimeInSinglePrecision) {
  // Perfect predictions give a correlation of exactly 1 while the squares of
  // the observed times are exact, up to 4096. At 4097 the single-precision
  // square is 16785408, not 16785409, and the correlation comes out as
  // 4096 / sqrt(16777214), just above 1.
  FitSummary exact;
  score_predictions({0, 4096, 1}, {0, 4096.0, 1.0}, 2, exact);
  EXPECT_EQ(exact.correlation, 1.0);

  FitSummary rounded;
  score_predictions({0, 4097, 1}, {0, 4097.0, 1.0}, 2, rounded);
  EXPECT_EQ(rounded.correlation, 4096.0 / std::sqrt(16777214.0));
  EXPECT_GT(rounded.correlation, 1.0);
  EXPECT_EQ(rounded.mse, 0.0);
}

TEST(PredictionScores, ASingleRecordHasNoCorrelation) {
  FitSummary out;
  score_predictions({0, 120}, {0, 101.5}, 1, out);
  EXPECT_TRUE(std::isnan(out.correlation));
  EXPECT_DOUBLE_EQ(out.mse, 18.5 * 18.5);
}

// pwsurv-adaptive's grid: the integers 1..T in consecutive bins, each bin's
// count and sum exact, one integer a bin up to 500.
TEST(TimeGrid, CoversEveryIntegerOnce) {
  for (int32_t largest : {1, 7, 500, 501, 1000, 12345, 2147483647}) {
    const TimeGrid g = time_grid(largest);
    ASSERT_EQ(g.point.size(), static_cast<size_t>(std::min(largest, 500))) << largest;
    double next = 1.0, least = 1e300, most = 0.0;
    for (size_t b = 0; b < g.point.size(); ++b) {
      const double lo = next, hi = next + g.count[b] - 1.0;
      EXPECT_EQ(g.point[b], 0.5 * (lo + hi)) << largest << " bin " << b;
      EXPECT_NEAR(g.sum[b], g.count[b] * g.point[b], 1e-15 * g.sum[b]) << largest << " bin " << b;
      least = std::min(least, g.count[b]);
      most = std::max(most, g.count[b]);
      next = hi + 1.0;
    }
    EXPECT_EQ(next - 1.0, largest) << "the last bin ends at the largest time";
    EXPECT_LE(most - least, 1.0) << largest;
  }
}

// The survival-weighted mean over the data's whole range, every integer
// summed directly, for a record with relative risk rr on H(t) = (lambda t)^rho.
double direct_prediction(int32_t largest, double rho, double lambda, double rr) {
  double num = 0.0, den = 0.0;
  for (int32_t t = 1; t <= largest; ++t) {
    const double w = std::exp(-rr * std::pow(lambda * t, rho));
    num += w * t;
    den += w;
  }
  return num / den;
}

TEST(PredictedTimesOverRange, ExactUpTo500AndCloseBeyond) {
  struct Case {
    const char* what;
    int32_t largest;
    double rho, lambda, rr, tolerance;  // relative
  };
  for (const Case& c : std::vector<Case>{{"T = 3", 3, 1.0, 0.1, 1.0, 1e-14},
                                         {"T = 500", 500, 1.3, 0.004, 0.7, 1e-14},
                                         {"T = 501: 500 bins", 501, 1.3, 0.004, 0.7, 1e-6},
                                         {"T = 12000", 12000, 1.0, 1e-3, 1.0, 1e-4},
                                         {"T = 12000, steep", 12000, 2.5, 4e-4, 3.0, 1e-4},
                                         {"T = 200000, flat", 200000, 0.8, 1e-6, 0.2, 1e-4}}) {
    BaselineAtMeans base{c.rho, c.lambda, {0, 0, c.largest}, {0.0, 1.0}};
    const TimeGrid grid = time_grid(c.largest);
    std::vector<double> h(grid.point.size());
    for (size_t b = 0; b < h.size(); ++b) h[b] = base.cumulative(grid.point[b]);
    const double want = direct_prediction(c.largest, c.rho, c.lambda, c.rr);
    EXPECT_NEAR(predicted_time_over(grid, h.data(), c.rr), want, c.tolerance * want) << c.what;
  }
}

TEST(PredictedTimesOverRange, NeverZeroOverZero) {
  // A relative risk so large that S(t)^rr is 0 at every time: pwsurv's
  // arithmetic gives 0/0, the log-space weights the first time.
  std::vector<double> surv(501, 0.0), h(500);
  const TimeGrid grid = time_grid(500);
  for (int t = 1; t <= 500; ++t) {
    h[t - 1] = 0.01 * t;
    surv[t] = std::exp(-h[t - 1]);
  }
  EXPECT_TRUE(std::isnan(predicted_time(surv, 1e6)));
  EXPECT_NEAR(predicted_time_over(grid, h.data(), 1e6), 1.0, 1e-12);
  EXPECT_NEAR(predicted_time_over(grid, h.data(), 1.0), predicted_time(surv, 1.0), 1e-11);
  // A hazard that is not a number gives no prediction, whatever the risk.
  h[200] = std::nan("");
  EXPECT_TRUE(std::isnan(predicted_time_over(grid, h.data(), 1.0)));
}

// A record with stretches: up to 500 the same as pwsurv-adaptive's earlier
// sum over 1..500; beyond, close to a direct sum over every integer.
TEST(PredictedTimesOverRange, StretchesTakeTheirTerms) {
  const double rho = 1.3, lambda = 0.01, rr = 0.8;
  struct Case {
    const char* what;
    int32_t largest;
    std::vector<int32_t> start;  // the stretches' starts, then the record's time
    std::vector<double> eta;
  };
  for (const Case& c : std::vector<Case>{
           {"one stretch", 400, {0, 250}, {0.9}},
           {"a change at 120", 400, {0, 120, 300}, {-0.4, 0.9}},
           {"and back", 400, {0, 120, 200, 300}, {0.9, -0.4, 0.9}},
           {"past 500: changes at 700 and 3000", 6000, {0, 700, 3000, 4000}, {-0.4, 0.9, -1.5}},
           {"past 500: a change inside a bin", 6000, {0, 13, 5001}, {0.3, -0.2}}}) {
    BaselineAtMeans base{rho, lambda / 10.0, {0, 0, c.largest}, {0.0, 1.0}};
    const TimeGrid grid = time_grid(c.largest);
    std::vector<double> on_grid(grid.point.size()), h;
    for (size_t b = 0; b < on_grid.size(); ++b) on_grid[b] = base.cumulative(grid.point[b]);
    stretched_hazard_on_grid(grid, on_grid, base, c.start, c.eta, h);
    const double got = predicted_time_over(grid, h.data(), rr);
    // The record's cumulative hazard at every integer, stretch by stretch.
    std::vector<double> cumulative(c.largest + 1, 0.0);
    for (int32_t t = 1; t <= c.largest; ++t) cumulative[t] = base.cumulative(t);
    if (c.largest <= 500) {
      EXPECT_NEAR(got, predicted_time_stretched(cumulative, c.largest, rr, c.start, c.eta),
                  1e-12 * got)
          << c.what;
      continue;
    }
    double num = 0.0, den = 0.0;
    for (int32_t t = 1; t <= c.largest; ++t) {
      double hr = 0.0;
      for (size_t k = 0; k < c.eta.size() && c.start[k] < t; ++k) {
        const int32_t to = k + 1 < c.eta.size() ? std::min(c.start[k + 1], t) : t;
        hr += std::exp(c.eta[k]) * (cumulative[to] - cumulative[c.start[k]]);
      }
      const double w = std::exp(-rr * hr);
      num += w * t;
      den += w;
    }
    EXPECT_NEAR(got, num / den, 1e-4 * got) << c.what;
  }
}

// The centred scores against pwsurv's on the cases where its sums fail:
// times on a 1e9 scale, one record, equal times.
TEST(PredictionScores, CentredSumsWhereRawSumsFail) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<int32_t> time;  // from index 1
    std::vector<double> predicted;
    bool legacy_finite;  // pwsurv's correlation
    double correlation;  // the centred one; NaN: none
  };
  for (const Case& c : std::vector<Case>{
           {"times of 1e9",
            {0, 1000000000, 1000000064, 1000000128, 1000000192},
            {0, 1.0e9, 1.0e9 + 50, 1.0e9 + 150, 1.0e9 + 190},
            false,
            0.0},
           {"one record", {0, 120}, {0, 101.5}, false, nan},
           {"equal observed times", {0, 40, 40, 40}, {0, 10.0, 20.0, 35.0}, false, nan},
           {"equal predictions", {0, 10, 40, 70}, {0, 25.0, 25.0, 25.0}, false, nan},
           {"perfect", {0, 10, 20, 30}, {0, 10.0, 20.0, 30.0}, true, 1.0},
           {"reversed", {0, 10, 20, 30}, {0, 30.0, 20.0, 10.0}, true, -1.0}}) {
    const int n = static_cast<int>(c.time.size()) - 1;
    FitSummary legacy, centred;
    score_predictions(c.time, c.predicted, n, legacy);
    score_predictions_centred(c.time, c.predicted, n, centred);
    EXPECT_EQ(std::isfinite(legacy.correlation), c.legacy_finite) << c.what;
    EXPECT_NEAR(centred.mse, legacy.mse, 1e-12 * legacy.mse) << c.what;
    if (std::isnan(c.correlation)) {
      EXPECT_TRUE(std::isnan(centred.correlation)) << c.what;
    } else if (c.correlation == 0.0) {  // the 1e9 case: the exact value
      double mo = 0, mp = 0;
      for (int i = 1; i <= n; ++i) {
        mo += (c.time[i] - 1e9) / n;
        mp += (c.predicted[i] - 1e9) / n;
      }
      double so = 0, sp = 0, sop = 0;
      for (int i = 1; i <= n; ++i) {
        const double d = c.time[i] - 1e9 - mo, e = c.predicted[i] - 1e9 - mp;
        so += d * d;
        sp += e * e;
        sop += d * e;
      }
      EXPECT_NEAR(centred.correlation, sop / std::sqrt(so * sp), 1e-9) << c.what;
    } else {
      EXPECT_EQ(centred.correlation, c.correlation) << c.what;
    }
  }
}

}  // namespace
}  // namespace pwsurv
