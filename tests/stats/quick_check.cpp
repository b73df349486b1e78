// The quick check of what the chain estimates: on a small simulated data set
// with next to no genetic variance and no change point, the posterior means
// of the fixed levels and the covariates from a short chain lie within 4
// posterior standard deviations of the truth. The levels are set far apart
// (at least 0.5, some 7 posterior sd) and the covariates have opposite signs,
// so that a sign error, a shifted reference level or two levels swapped fail
// here in seconds, long before the recovery runs would show it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stats_support.h"

namespace pwsurv::stats {
namespace {

constexpr char kDataSet[] =
    "--animals 1500 --records 1500 --fixed 3,4 --covariates 2 --random 0 --change-points 0 "
    "--fixed-effects 0.5,-0.6,0.8,-0.4,0.2 --covariate-effects 0.5,-0.4 --vara 0.0001 "
    "--seed 5 --burn-in 1000 --iterations 3000";

class QuickCheck : public ::testing::TestWithParam<const char*> {};

TEST_P(QuickCheck, EffectsLieNearTheTruth) {
  ScratchDir dir("pwsurv-quick");
  ASSERT_TRUE(simulate(dir.path(), kDataSet));
  ASSERT_TRUE(run_program(GetParam(), dir.path()));
  const std::map<std::string, double> truth = read_truth(dir.path());
  const Solutions sol = read_solutions(dir.path());
  std::vector<Row> rows;
  for (const auto& [name, value] : truth) {
    if (name.rfind("fixed[", 0) != 0 && name.rfind("cov[", 0) != 0) continue;
    ASSERT_TRUE(sol.effects.count(name)) << name << " is missing from solutions";
    const Estimate e = sol.effects.at(name);
    rows.push_back(Row{name, value, e.mean, e.sd, NAN, 4.0 * e.sd});
  }
  ASSERT_EQ(rows.size(), 7u) << "5 fixed levels and 2 covariates in truth.txt";
  std::printf("%s", format_table(rows).c_str());
  for (const Row& r : rows)
    EXPECT_TRUE(r.ok()) << r.name << ": truth " << r.truth << ", posterior mean " << r.mean
                        << ", sd " << r.sd;
  if (HasFailure()) dir.keep();
}

INSTANTIATE_TEST_SUITE_P(Programs, QuickCheck,
                         ::testing::Values(PWSURV_BINARY, PWSURV_ADAPTIVE_BINARY),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "pwsurv" : "adaptive");
                         });

}  // namespace
}  // namespace pwsurv::stats
