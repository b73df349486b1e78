// The end of a run: both programs' screen lines, warnings and numerical
// stops from chain means set by the test, and pwsurv-adaptive's lines from
// its binary.
#include "summary/fit_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "adaptive/sweep/sweep.h"
#include "legacy/start.h"
#include "sampler/tiny_model.h"
#include "support/binaries.h"
#include "textio/format.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;

// Unrelated animals, one record each, no effects: a model and its chain with
// the means of a sampled run, each animal's mean genetic value given (with
// no iterations after burn-in, the means a run leaves: all 0).
struct Fitted {
  Model m;
  Chain c;
  Fitted(const std::vector<int32_t>& times, const std::vector<double>& genetic, int niter = 10,
         double rhom = 1.0, double lambdam = 0.01) {
    const int n = static_cast<int>(times.size());
    const int nanim = std::max(n, 3);
    std::string data;
    for (int i = 0; i < n; ++i)
      data += std::to_string(times[i]) + (i % 2 ? " 0 " : " 1 ") + std::to_string(i + 1) + "\n";
    Config cfg = baseline_only(nanim, n, 0);
    cfg.niter = niter;
    m = load(cfg, data, unrelated(nanim));
    auto fault = legacy::start_chain(m, c);
    EXPECT_FALSE(fault) << describe(*fault);
    if (niter == 0) return;  // every mean stays 0, as in a run without samples
    c.rhom = rhom;
    c.lambdam = lambdam;
    c.llm = -10.0;
    for (size_t a = 0; a < genetic.size(); ++a) c.b_mean[m.cfg.neff + 1 + a] = genetic[a];
  }
  FitReport report(bool adaptive) const {
    auto r = end_of_run_fit(m, c, adaptive);
    if (const Fault* f = std::get_if<Fault>(&r)) {
      ADD_FAILURE() << describe(*f);
      return {};
    }
    return std::get<FitReport>(r);
  }
};

std::string all_warnings(const FitReport& r) {
  std::string s;
  for (const std::string& w : r.warnings) s += w + "\n";
  return s;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const std::string kNA = std::string(23, ' ') + "NA";

// pwsurv's lines are those of its own arithmetic, NaN and Infinity
// included, whatever the warnings say; pwsurv-adaptive's are finite or NA.
TEST(EndOfRunFit, BothProgramsOnTheCasesWhereASummaryFails) {
  struct Case {
    const char* what;
    std::vector<int32_t> times;
    std::vector<double> genetic;
    int niter;
    const char* legacy_warning;    // a part of pwsurv's warnings ("" for none)
    const char* adaptive_warning;  // a part of pwsurv-adaptive's
    bool adaptive_correlation;     // a correlation on pwsurv-adaptive's screen
  };
  for (const Case& c : std::vector<Case>{
           {"a sound run", {40, 90, 160, 300}, {0.4, -0.2, 0.1, -0.5}, 10, "", "", true},
           {"no iterations after burn-in",
            {40, 90, 160, 300},
            {},
            0,
            "the DIC is NaN: the run has no iterations after burn-in",
            "the DIC, MSE and the correlation are NA: the run has no iterations after burn-in",
            false},
           {"one record",
            {120},
            {0.3},
            10,
            "the correlation is NaN: there is only one record",
            "the correlation is NA: there is only one record",
            false},
           {"equal observed times",
            {40, 40, 40, 40},
            {0.4, -0.2, 0.1, -0.5},
            10,
            "every observed time is 40",
            "the correlation is NA: every observed time is 40",
            false},
           {"equal predictions",
            {40, 90, 160, 300},
            {},
            10,
            "every record has the same predicted time",
            "the correlation is NA: every record has the same predicted time",
            false},
           {"times on a 1e9 scale",
            {1000000000, 1000000064, 1000000128, 1000000192},
            {0.4, -0.2, 0.1, -0.5},
            10,
            "single precision",
            "",
            true}}) {
    Fitted f(c.times, c.genetic, c.niter, 1.0, c.times[0] >= 1000000000 ? 1e-9 : 0.01);
    const FitReport legacy = f.report(false);
    const FitReport adaptive = f.report(true);

    // pwsurv: byte for byte its arithmetic.
    const PosteriorFit at = deviance_information(f.m, f.c);
    const FitSummary fit = predict_times(f.m, f.c, at);
    EXPECT_EQ(legacy.screen, ListLine().real(at.dic).str() +
                                 ListLine().text("MSE:").real(fit.mse).str() +
                                 ListLine().text("Correlacio: ").real(fit.correlation).str())
        << c.what;
    const std::string lw = all_warnings(legacy);
    if (*c.legacy_warning)
      EXPECT_TRUE(has(lw, c.legacy_warning)) << c.what << "\n" << lw;
    else
      EXPECT_EQ(lw, "") << c.what;
    EXPECT_EQ(has(lw, "cover only the times 1..500"), f.m.rec.largest_time > 500) << c.what;

    // pwsurv-adaptive: no NaN nor Infinity on the screen.
    const std::vector<std::string> lines = testing::lines_of(adaptive.screen);
    ASSERT_EQ(lines.size(), 3u) << c.what;
    EXPECT_FALSE(has(adaptive.screen, "NaN") || has(adaptive.screen, "Infinity")) << c.what;
    EXPECT_EQ(lines[0] == " " + kNA, c.niter == 0) << c.what;
    EXPECT_EQ(lines[1] == " MSE: " + kNA, c.niter == 0) << c.what;
    EXPECT_EQ(lines[2] != " Correlacio:  " + kNA, c.adaptive_correlation) << c.what;
    EXPECT_EQ(std::isfinite(adaptive.fit.correlation), c.adaptive_correlation) << c.what;
    const std::string aw = all_warnings(adaptive);
    if (*c.adaptive_warning)
      EXPECT_TRUE(has(aw, c.adaptive_warning)) << c.what << "\n" << aw;
    else
      EXPECT_EQ(aw, "") << c.what;
    EXPECT_EQ(adaptive.fit.predicted.size(), c.times.size() + 1) << c.what;
    if (c.niter > 0) {
      EXPECT_EQ(adaptive.dic, at.dic) << c.what;
    }
  }
}

TEST(EndOfRunFit, TheOneBillionCaseFailsOnlyInPwsurvsArithmetic) {
  Fitted f({1000000000, 1000000064, 1000000128, 1000000192}, {0.4, -0.2, 0.1, -0.5}, 10, 1.0, 1e-9);
  const FitReport legacy = f.report(false), adaptive = f.report(true);
  EXPECT_FALSE(std::isfinite(legacy.fit.correlation));
  EXPECT_TRUE(has(legacy.screen, " Correlacio:                        NaN\n") ||
              has(legacy.screen, "Infinity\n"))
      << legacy.screen;
  ASSERT_TRUE(std::isfinite(adaptive.fit.correlation));
  EXPECT_GE(adaptive.fit.correlation, -1.0);
  EXPECT_LE(adaptive.fit.correlation, 1.0);
  // pwsurv-adaptive's predictions lie on the data's scale, pwsurv's in 1..500.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_LE(legacy.fit.predicted[i], 500.0);
    EXPECT_GT(adaptive.fit.predicted[i], 1e8);
  }
}

TEST(EndOfRunFit, ARiskThatOverflowsAtTheMeansStopsBothPrograms) {
  struct Case {
    const char* what;
    double genetic;  // record 2's animal
    const char* value;
  };
  for (const Case& c : std::vector<Case>{{"overflow", 800.0, "is inf (exp overflowed"},
                                         {"underflow", -800.0, "is 0 (exp underflowed"}}) {
    Fitted f({40, 90, 160}, {0.1, c.genetic, 0.2});
    for (bool adaptive : {false, true}) {
      auto r = end_of_run_fit(f.m, f.c, adaptive);
      const Fault* fault = std::get_if<Fault>(&r);
      ASSERT_TRUE(fault) << c.what;
      EXPECT_EQ(fault->kind, FaultKind::numerical);
      EXPECT_EQ(exit_status(*fault), 4);
      const std::string& msg = fault->message;
      EXPECT_TRUE(has(msg, std::string("the model at the posterior means cannot be evaluated: the "
                                       "relative risk of record 2 ") +
                               c.value))
          << msg;
      EXPECT_TRUE(has(msg, "the mean genetic value of animal 2 gives")) << msg;
      EXPECT_TRUE(has(msg, "likely cause: ")) << msg;
      EXPECT_TRUE(has(msg, "a tail of the posterior without end")) << msg;
      EXPECT_TRUE(has(msg, "on 3 records with 2 events")) << msg;
    }
  }
}

TEST(EndOfRunFit, MeansFarFromEveryDrawStopPwsurvAdaptiveAndWarnInPwsurv) {
  // lambda's mean 1e6 puts every record's cumulative hazard at the means in
  // the millions, while the draws' log-likelihood averages -10: the means
  // come from a few draws in a tail, not from the chain's bulk.
  Fitted f({40, 90, 160}, {0.1, 0.2, 0.3}, 10, 1.0, 1e6);
  auto r = end_of_run_fit(f.m, f.c, true);
  const Fault* fault = std::get_if<Fault>(&r);
  ASSERT_TRUE(fault);
  EXPECT_EQ(exit_status(*fault), 4);
  EXPECT_TRUE(has(fault->message,
                  "the posterior means do not describe the chain's draws: the "
                  "data log-likelihood at the means is "))
      << fault->message;
  EXPECT_TRUE(has(fault->message, "against -10 on average over the draws")) << fault->message;
  EXPECT_TRUE(has(fault->message, "on 3 records with 2 events")) << fault->message;
  const FitReport legacy = f.report(false);
  EXPECT_TRUE(has(all_warnings(legacy),
                  "the DIC, MSE and the correlation mean little: the "
                  "posterior means do not describe the chain's draws"))
      << all_warnings(legacy);
  // Means near the draws pass: lambda 0.01 leaves every record's terms small.
  Fitted near({40, 90, 160}, {0.1, 0.2, 0.3}, 10, 1.0, 0.01);
  EXPECT_TRUE(std::holds_alternative<FitReport>(end_of_run_fit(near.m, near.c, true)));
}

TEST(EndOfRunFit, ADicThatIsNotFiniteStopsOnlyPwsurvAdaptive) {
  // rho's mean at 400: the baseline's (lambda t)^rho, formed as t^rho
  // lambda^rho, is inf x 0 at the records' times.
  Fitted f({40, 90, 160}, {0.1, 0.2, 0.3}, 10, 400.0, 0.01);
  auto legacy = end_of_run_fit(f.m, f.c, false);
  ASSERT_TRUE(std::holds_alternative<FitReport>(legacy));
  const FitReport& r = std::get<FitReport>(legacy);
  EXPECT_TRUE(has(r.screen, "NaN")) << r.screen;
  EXPECT_TRUE(has(all_warnings(r),
                  "the DIC is NaN: the data log-likelihood at the posterior "
                  "means (rho 400, lambda 0.01) is not finite"))
      << all_warnings(r);

  auto adaptive = end_of_run_fit(f.m, f.c, true);
  const Fault* fault = std::get_if<Fault>(&adaptive);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->kind, FaultKind::numerical);
  EXPECT_TRUE(has(fault->message, "cannot be evaluated: the DIC is nan")) << fault->message;
  EXPECT_TRUE(has(fault->message, "likely cause: the posterior mean of rho is 400"))
      << fault->message;

  // Without iterations after burn-in the same DIC is only NA.
  Fitted unsampled({40, 90, 160}, {0.1, 0.2, 0.3}, 0, 400.0, 0.01);
  EXPECT_TRUE(std::holds_alternative<FitReport>(end_of_run_fit(unsampled.m, unsampled.c, true)));
}

// A record with stretches at pwsurv-adaptive's means: its terms enter its
// prediction, which the other records' plain baseline does not share.
TEST(EndOfRunFit, TimeDependentTermsEnterThePrediction) {
  Config cfg = baseline_only(3, 3, 0);
  cfg.ntdc = 1;
  cfg.ntdrec = 2;
  Model m = load(cfg, "300 1 1\n300 1 2\n420 0 3\n", unrelated(3));
  TextSource src("tdep.txt", "1 1 0 0\n1 1 150 2\n");
  auto stop = read_timedep_stretches(m, src);
  ASSERT_FALSE(stop) << describe(stop->fault);
  m.cfg.ntdpar = timedep_parameter_count(m.cfg);
  Chain c;
  ASSERT_FALSE(start_adaptive_chain(m, c));
  c.rhom = 1.2;
  c.lambdam = 0.004;
  c.llm = -10.0;
  c.td_mean[timedep_parameter(m.cfg, 1, 0)] = 0.5;
  auto r = end_of_run_fit(m, c, true);
  ASSERT_TRUE(std::holds_alternative<FitReport>(r));
  const FitSummary& fit = std::get<FitReport>(r).fit;
  // Record 1 follows exp(0.5 x 2) from 150 on, past its time too.
  const BaselineAtMeans base{1.2, 0.004, {0, 0, 420}, {0.0, 1.0}};
  double num = 0.0, den = 0.0, plain_num = 0.0, plain_den = 0.0;
  for (int t = 1; t <= 420; ++t) {
    const double h = t <= 150 ? base.cumulative(t)
                              : base.cumulative(150) +
                                    std::exp(1.0) * (base.cumulative(t) - base.cumulative(150));
    num += t * std::exp(-h);
    den += std::exp(-h);
    plain_num += t * std::exp(-base.cumulative(t));
    plain_den += std::exp(-base.cumulative(t));
  }
  EXPECT_NEAR(fit.predicted[1], num / den, 1e-10 * num / den);
  EXPECT_NEAR(fit.predicted[2], plain_num / plain_den, 1e-10 * fit.predicted[2]);
  EXPECT_EQ(fit.predicted[3], fit.predicted[2]);
  EXPECT_LT(fit.predicted[1], fit.predicted[2]);
}

// The driver prints pwsurv-adaptive's NA lines and their warning.
TEST(EndOfRunFit, AnAdaptiveRunWithoutIterationsAfterBurnInPrintsNA) {
  testing::ScratchFolder scratch;
  const auto dir = scratch.path() / "work";
  std::filesystem::create_directory(dir);
  testing::write_file(dir / "param.txt", "ped.txt\n4\ndata.txt\n4\n0\n0\n0\n0\n0\n0\n0\n5\n0\n");
  testing::write_file(dir / "ped.txt", unrelated(4));
  testing::write_file(dir / "data.txt", "10 1 1\n20 1 2\n100 0 3\n60 0 4\n");
  const testing::Outcome o =
      testing::run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n", "--quiet");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> out = testing::lines_of(o.out);
  ASSERT_GE(out.size(), 3u) << o.out;
  EXPECT_EQ(out[out.size() - 3], " " + kNA);
  EXPECT_EQ(out[out.size() - 2], " MSE: " + kNA);
  EXPECT_EQ(out[out.size() - 1], " Correlacio:  " + kNA);
  EXPECT_TRUE(has(o.err,
                  "pwsurv-adaptive: warning: the DIC, MSE and the correlation are NA: the run has "
                  "no iterations after burn-in"))
      << o.err;
}

}  // namespace
}  // namespace pwsurv
