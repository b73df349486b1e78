// The baseline hazard, and the drawn times, censoring and genetic values
// following the truth they were drawn from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../report/lock_holder.h"
#include "driver/params.h"
#include "model/model.h"
#include "simulate.h"
#include "simulate_fixtures.h"
#include "support/binaries.h"

namespace sim = pwsurv::simulate;
namespace fs = std::filesystem;

namespace {

using namespace pwsurv::simulate_testing;

// -------------------------------------------------------------- the baseline

TEST(TrueBaseline, InversionAndQuantileChangeTimes) {
  sim::TrueBaseline b;
  b.rho = 1.7;
  b.lambda = 0.003;
  std::vector<double> mult = {1.6, 0.5, 2.0};
  for (double t : sim::quantile_change_times(b.rho, b.lambda, mult)) b.tau.push_back(t);
  for (double m : mult) b.rhop.push_back(m);
  ASSERT_EQ(b.pieces(), 4);
  // The default change times sit at the quartiles of the baseline
  // distribution, up to rounding to whole units.
  for (int k = 2; k <= 4; ++k) {
    EXPECT_EQ(b.tau[k], std::round(b.tau[k]));
    EXPECT_NEAR(1.0 - std::exp(-sim::cumulative_hazard(b, b.tau[k])), (k - 1) / 4.0, 0.003);
  }
  for (double h : {0.0, 0.01, 0.2, 0.287, 0.7, 1.38, 3.0, 11.0}) {
    double t = sim::invert_cumulative_hazard(b, h);
    EXPECT_NEAR(sim::cumulative_hazard(b, t), h, 1e-12 * (1 + h)) << h;
  }
  // Continuous across a change time, and (lambda t)^rho with no change points.
  EXPECT_NEAR(sim::cumulative_hazard(b, b.tau[3] - 1e-9), sim::cumulative_hazard(b, b.tau[3]),
              1e-9);
  sim::TrueBaseline w;
  w.rho = 1.5;
  w.lambda = 0.002;
  EXPECT_DOUBLE_EQ(sim::cumulative_hazard(w, 700), std::pow(0.002 * 700, 1.5));
}

// ------------------------------------------------------ statistical checks
// Fixed seeds; thresholds are about four standard errors.

double cdf_at(const std::vector<sim::Record>& recs, double t, int fixed_level) {
  int n = 0, below = 0;
  for (const sim::Record& r : recs)
    if (r.fixed.empty() || r.fixed[0] == fixed_level) {
      ++n;
      below += r.time <= t;
    }
  return static_cast<double>(below) / n;
}

TEST(Statistics, EventTimesFollowThePiecewiseHazard) {
  // One two-level fixed effect and nothing else random: ceil(T) <= t exactly
  // when T <= t, so the empirical distribution at whole t estimates F(t).
  sim::Dataset d = simulate_ok(options_from(
      "--animals 20000 --records 20000 --fixed 2 --fixed-effects 0.7 --covariates 0 --random 0 "
      "--vara 0 --censoring 0 --seed 11"));
  const sim::TrueBaseline& b = d.truth.base;
  ASSERT_EQ(b.pieces(), 3);
  for (double t : {80.0, b.tau[2], 350.0, b.tau[3], 600.0, 1000.0, 1600.0}) {
    double h = sim::cumulative_hazard(b, t);
    EXPECT_NEAR(cdf_at(d.records, t, 1), 1.0 - std::exp(-h), 0.02) << "level 1, t=" << t;
    EXPECT_NEAR(cdf_at(d.records, t, 2), 1.0 - std::exp(-h * std::exp(0.7)), 0.02)
        << "level 2, t=" << t;
  }
}

TEST(Statistics, WeibullMedianWithoutChangePoints) {
  sim::Dataset d = simulate_ok(
      options_from("--animals 20000 --records 20000 --fixed 0 --covariates 0 --random 0 --vara 0 "
                   "--change-points 0 --censoring 0 --rho 1.8 --lambda 0.004 --seed 3"));
  std::vector<int64_t> t;
  for (const auto& r : d.records) t.push_back(r.time);
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  double median = std::pow(std::log(2.0), 1 / 1.8) / 0.004;
  EXPECT_NEAR(static_cast<double>(t[t.size() / 2]), median, 0.02 * median);
  EXPECT_EQ(d.events, 20000);
}

TEST(Statistics, CensoredFractionIsAsRequested) {
  struct Case {
    std::string args;
    double fraction;
  };
  const Case cases[] = {
      {"--censoring 0.1", 0.1},
      {"--censoring 0.35", 0.35},
      {"--censoring 0.6 --lambda 0.001", 0.6},
      {"--censoring 0.3 --follow-up 900", 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    sim::Dataset d = simulate_ok(options_from("--animals 6000 --records 5000 " + c.args));
    EXPECT_NEAR(d.censored_fraction, c.fraction, 0.03);
    int64_t longest = 0;
    for (const auto& r : d.records) longest = std::max(longest, r.time);
    if (c.args.find("follow-up") != std::string::npos) {
      EXPECT_LE(longest, 900);
    }
  }
}

TEST(Statistics, CensoringCarriesNoInformation) {
  // With half the records censored, the Kaplan-Meier estimate must still
  // recover the true survival curve; censoring events at a fraction of their
  // own time would pull it far off.
  sim::Dataset d = simulate_ok(
      options_from("--animals 20000 --records 20000 --fixed 0 --covariates 0 --random 0 --vara 0 "
                   "--censoring 0.5 --seed 5"));
  EXPECT_NEAR(d.censored_fraction, 0.5, 0.02);
  std::map<int64_t, std::pair<int, int>> at;  // time -> (events, censored)
  for (const auto& r : d.records) (r.event ? at[r.time].first : at[r.time].second)++;
  int at_risk = static_cast<int>(d.records.size());
  double surv = 1.0;
  std::map<int64_t, double> km;
  for (const auto& [t, ec] : at) {
    surv *= 1.0 - static_cast<double>(ec.first) / at_risk;
    at_risk -= ec.first + ec.second;
    km[t] = surv;
  }
  auto km_at = [&](double t) {
    auto it = km.upper_bound(static_cast<int64_t>(t));
    return it == km.begin() ? 1.0 : std::prev(it)->second;
  };
  const sim::TrueBaseline& b = d.truth.base;
  for (double t : {100.0, b.tau[2], 400.0, b.tau[3], 700.0, 1000.0})
    EXPECT_NEAR(km_at(t), std::exp(-sim::cumulative_hazard(b, t)), 0.025) << "t=" << t;
}

TEST(Statistics, GeneticValuesFollowThePedigree) {
  sim::Dataset d = simulate_ok(options_from("--animals 20000 --records 2000 --vara 0.5 --seed 9"));
  const auto& a = d.truth.genetic;
  double n0 = 0, s0 = 0, ss0 = 0, n1 = 0, ss1 = 0;
  for (const auto& p : d.pedigree) {
    if (p.sire == 0) {
      n0 += 1;
      s0 += a[p.animal];
      ss0 += a[p.animal] * a[p.animal];
    } else {
      double m = a[p.animal] - 0.5 * (a[p.sire] + a[p.dam]);
      n1 += 1;
      ss1 += m * m;
    }
  }
  ASSERT_GT(n0, 4000);
  EXPECT_NEAR(s0 / n0, 0.0, 0.05);
  EXPECT_NEAR(ss0 / n0, 0.5, 0.5 * 0.08);    // founders: vara
  EXPECT_NEAR(ss1 / n1, 0.25, 0.25 * 0.05);  // Mendelian sampling: vara / 2
}

}  // namespace
