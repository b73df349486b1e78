#include "summary/summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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
    auto fault = start_chain(m, c);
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
  for (const Case& c : std::vector<Case>{
           {"one stretch", {0, 250}, {high}, with_high},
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

}  // namespace
}  // namespace pwsurv
