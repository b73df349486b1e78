// Recovery of a known truth: pwsurv and pwsurv-adaptive, run on a data set
// drawn by pwsurv-simulate, must give back the values it was drawn from.
//
// The data set: 4,000 records on a pedigree of 5,000 animals, one fixed
// effect of 3 levels, one covariate, one random effect of 30 levels, and one
// change point at time 392 (the median of the baseline) where the hazard
// rises by 1.6. Each program runs long enough for 100 effective samples of
// rho and vara: a pilot run measures the effective samples per iteration,
// the next run takes the length that rate asks for (with a margin), and the
// count is checked again on the run that is judged (and the run lengthened
// while it falls short).
//
// The seed matters for one reason, stated here so that nobody mistakes it for
// luck: on some data sets of this shape (seed 7, for one) the posterior has a
// second, much smaller mode with an early change point (near time 90) whose
// multiplier lies on the other side of 1 and a larger rho. A chain that drifts
// into it while rho and lambda are still far from their values stays there
// (pwsurv's chain on seed 7: still there after 40,000 iterations): leaving
// needs rho, the multiplier and the change point to move together, which
// one-at-a-time random-walk steps do not do. pwsurv's chain starts from fixed
// values and cannot be steered, so the data set is one where its chain and
// both chains of pwsurv-adaptive find the main mode. (pwsurv-adaptive draws
// each change point with the baseline's scale from their conditional over
// every position, which takes its chains out of such a mode: see modes.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "stats_support.h"

namespace pwsurv::stats {
namespace {

constexpr char kDataSet[] =
    "--animals 5000 --records 4000 --fixed 3 --covariates 1 --random 30 --change-points 1 "
    "--multipliers 1.6 --seed 4";
constexpr double kWantedEss = 100.0;

struct Plan {
  std::string program;
  int chains = 1;
  int64_t burn_in = 0;
  int64_t pilot = 0;    // iterations after burn-in of the pilot run
  int64_t longest = 0;  // no run goes beyond this many iterations after burn-in
};

double smallest_ess(const Draws& draws) {
  return std::min(summarize_draws(draws.at("rho")).ess, summarize_draws(draws.at("vara")).ess);
}

// Runs the program until rho and vara each have kWantedEss effective samples:
// the pilot's count per iteration sets the next run's length, and so on while
// a run falls short. Leaves the draws of the last run in `draws`.
bool run_to_wanted_ess(const Plan& plan, const fs::path& dir, Draws& draws) {
  int64_t iterations = plan.pilot;
  for (int run = 1;; ++run) {
    if (!set_lengths(dir, plan.burn_in, iterations) || !run_program(plan.program, dir))
      return false;
    draws = read_coda(dir, plan.chains);
    if (draws.count("rho") == 0 || draws.count("vara") == 0) return false;
    const double ess = smallest_ess(draws);
    std::printf("run %d: burn-in %lld, %lld iterations, smallest ESS of rho and vara %.1f\n", run,
                static_cast<long long>(plan.burn_in), static_cast<long long>(iterations), ess);
    std::fflush(stdout);
    if (ess >= kWantedEss) return true;
    if (iterations >= plan.longest) {
      ADD_FAILURE() << "an ESS of " << kWantedEss << " for rho and vara needs more than "
                    << plan.longest << " iterations";
      return false;
    }
    // Effective samples grow in proportion to the length; aim 50 % above
    // the wanted count so that the estimate's own noise rarely falls short.
    const double rate = std::max(ess, 1.0) / static_cast<double>(iterations);
    int64_t next = static_cast<int64_t>(std::ceil(1.5 * kWantedEss / rate / 1000.0)) * 1000;
    if (run > 1) next = std::max(next, iterations + iterations / 2);
    iterations = std::clamp(next, plan.pilot, plan.longest);
  }
}

// Compares the last run with the truth, prints the table and records every
// failure.
void expect_recovery(const fs::path& dir, const Draws& draws, int chains) {
  const std::map<std::string, double> truth = read_truth(dir);
  const Solutions sol = read_solutions(dir);
  std::vector<Row> rows;
  for (const char* name : {"rho", "lambda", "rhop[2]", "tau[2]", "vara", "varr[1]"}) {
    ASSERT_TRUE(draws.count(name)) << name << " is missing from the CODA files";
    ASSERT_TRUE(truth.count(name)) << name << " is missing from truth.txt";
    const Summary s = summarize_draws(draws.at(name));
    Row r{name, truth.at(name), s.mean, s.sd, s.ess, 3.0 * s.sd};
    // A change point counts as found within 100 time units even when its
    // posterior is narrower than that: its place is known to whole units
    // only, and the data speak about it through the neighbouring events.
    if (r.name == "tau[2]") r.allowed = std::max(r.allowed, 100.0);
    rows.push_back(r);
    if (chains > 1) {
      std::printf("%-8s chain means", name);
      for (double m : s.chain_means) std::printf(" %.6g", m);
      std::printf(", R-hat %.4f\n", s.rhat);
      EXPECT_LT(s.rhat, 1.1) << name << ": the chains disagree";
    }
  }
  for (const char* name : {"fixed[1][2]", "fixed[1][3]", "cov[1]"}) {
    ASSERT_TRUE(sol.effects.count(name)) << name << " is missing from solutions";
    const Estimate e = sol.effects.at(name);
    rows.push_back(Row{name, truth.at(name), e.mean, e.sd, NAN, 3.0 * e.sd});
  }
  std::printf("%s", format_table(rows).c_str());
  for (const Row& r : rows)
    EXPECT_TRUE(r.ok()) << r.name << ": truth " << r.truth << ", posterior mean " << r.mean
                        << ", sd " << r.sd;

  const std::vector<double> true_animals = read_truth_animals(dir);
  ASSERT_EQ(true_animals.size(), sol.animals.size()) << "animals in truth and solutions";
  const double r_animals = correlation(true_animals, sol.animals);
  std::vector<double> true_levels, levels;
  for (int level = 1; level <= 30; ++level) {
    const std::string name = "random[1][" + std::to_string(level) + "]";
    true_levels.push_back(truth.at(name));
    levels.push_back(sol.effects.at(name).mean);
  }
  const double r_levels = correlation(true_levels, levels);
  std::printf("correlation of true and estimated genetic values (%zu animals): %.3f\n",
              sol.animals.size() - 1, r_animals);
  std::printf("correlation of true and estimated random levels (30 levels): %.3f\n", r_levels);
  EXPECT_GT(r_animals, 0.4);
  EXPECT_GT(r_levels, 0.9);
}

void recover(const Plan& plan) {
  ScratchDir dir("pwsurv-recovery");
  ASSERT_TRUE(simulate(dir.path(), kDataSet));
  Draws draws;
  ASSERT_TRUE(run_to_wanted_ess(plan, dir.path(), draws));
  expect_recovery(dir.path(), draws, plan.chains);
  if (::testing::Test::HasFailure()) dir.keep();
}

TEST(Recovery, Pwsurv) {
  // About 1.5 effective samples of vara per 1,000 iterations: the pilot only
  // measures the rate.
  recover(Plan{PWSURV_BINARY, 1, 5000, 10000, 400000});
}

TEST(Recovery, Adaptive) {
  // Two chains with tuned widths: fewer iterations for the same count.
  recover(Plan{PWSURV_ADAPTIVE_BINARY, 2, 4000, 5000, 200000});
}

// Time-dependent effects (pwsurv-adaptive): a fixed effect of 4 levels and
// a random effect of 50 levels, each changing about twice per record at
// random times. Every one of their parameters, and the random effect's
// variance, must come out within 3 posterior standard deviations of the
// truth.
constexpr char kTimedepDataSet[] =
    "--animals 3000 --records 3000 --fixed 1 --random 0 --change-points 1 --multipliers 1.6 "
    "--td-fixed 4 --td-random 50 --td-changes 2 --seed 5";

TEST(Recovery, AdaptiveTimedep) {
  ScratchDir dir("pwsurv-recovery-timedep");
  ASSERT_TRUE(simulate(dir.path(), kTimedepDataSet));
  constexpr int kChains = 2;
  ASSERT_TRUE(set_lengths(dir.path(), 2000, 4000));
  ASSERT_TRUE(run_program(PWSURV_ADAPTIVE_BINARY, dir.path()));
  const Draws draws = read_coda(dir.path(), kChains);
  const std::map<std::string, double> truth = read_truth(dir.path());
  std::vector<Row> rows;
  int parameters = 0;
  for (const auto& [name, value] : truth) {
    if (!name.starts_with("td") || name == "td_change_chance" || name == "tdfixed[1][1]") continue;
    ++parameters;
    ASSERT_TRUE(draws.count(name)) << name << " is missing from the CODA files";
    const Summary s = summarize_draws(draws.at(name));
    rows.push_back(Row{name, value, s.mean, s.sd, s.ess, 3.0 * s.sd});
    EXPECT_LT(s.rhat, 1.1) << name << ": the chains disagree";
  }
  EXPECT_EQ(parameters, 3 + 50 + 1) << "tdfixed[1][2..4], tdrandom[1][1..50], tdvarr[1]";
  // The baseline mixes as without time-dependent effects: the change-point
  // moves take the stretches.
  for (const char* name : {"rho", "lambda", "rhop[2]", "tau[2]"}) {
    ASSERT_TRUE(draws.count(name)) << name << " is missing from the CODA files";
    const Summary s = summarize_draws(draws.at(name));
    std::printf("%-8s chain means", name);
    for (double m : s.chain_means) std::printf(" %.6g", m);
    std::printf(", ESS %.1f, R-hat %.4f\n", s.ess, s.rhat);
    EXPECT_LT(s.rhat, 1.1) << name << ": the chains disagree";
  }
  std::printf("%s", format_table(rows).c_str());
  for (const Row& r : rows)
    EXPECT_TRUE(r.ok()) << r.name << ": truth " << r.truth << ", posterior mean " << r.mean
                        << ", sd " << r.sd;
  if (::testing::Test::HasFailure()) dir.keep();
}

}  // namespace
}  // namespace pwsurv::stats
