// The priors in words: each group's sentence from its prior, the numbers
// worked out by hand from the normal and chi-square quantiles.
#include "summary/prior_meaning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <variant>

#include "summary/scalar_priors.h"

namespace pwsurv {
namespace {

// Known values: trigamma(1) = pi^2 / 6, trigamma(2) = pi^2 / 6 - 1,
// trigamma(1/2) = pi^2 / 2; the chi-square quantiles of the tables.
TEST(PriorMeaning, QuantilesAndTrigammaMatchTheTables) {
  const double pi2 = std::numbers::pi * std::numbers::pi;
  EXPECT_NEAR(trigamma(1.0), pi2 / 6.0, 1e-12);
  EXPECT_NEAR(trigamma(2.0), pi2 / 6.0 - 1.0, 1e-12);
  EXPECT_NEAR(trigamma(0.5), pi2 / 2.0, 1e-11);
  EXPECT_NEAR(trigamma(40.0), 1.0 / 40 + 1.0 / (2 * 40.0 * 40) + 1.0 / (6 * 40.0 * 40 * 40), 1e-9);
  struct Case {
    double nu, p, q;
  };
  for (const Case& c :
       {Case{4, 0.025, 0.4844185822}, Case{4, 0.975, 11.1432867}, Case{1, 0.025, 0.000982069117},
        Case{1, 0.975, 5.02388619}, Case{30, 0.975, 46.9792412}, Case{2, 0.5, 2 * std::log(2.0)}}) {
    SCOPED_TRACE(testing::Message() << "nu " << c.nu << " p " << c.p);
    EXPECT_NEAR(chi_square_quantile(c.nu, c.p), c.q, 1e-7 * c.q);
  }
}

TEST(PriorMeaning, EveryGroupSaysWhatItsPriorMeansOnTheHazardScale) {
  const std::vector<PriorMeaning> defaults = prior_meanings(default_priors());
  struct Row {
    const char* group;
    const char* prior;
    const char* meaning;
  };
  const Row expected[] = {
      {"rho", "lognormal 0.25 0.5",
       "95 % of the prior mass puts rho, the shape of the baseline, between 0.482 and 3.42"},
      {"lambda", "lognormal -7 1",
       "95 % of the prior mass puts 1/lambda, the baseline's characteristic time, between 154 and "
       "7785 days"},
      {"multiplier", "lognormal 0 1",
       "95 % of the prior mass puts each piece's multiplier of the baseline hazard (rhop[k], k "
       "from 2) between 0.141 and 7.1"},
      {"fixed", "normal 0 2",
       "95 % of the prior mass puts the hazard ratio of each fixed level to its effect's reference "
       "level between 0.0198 and 50.4"},
      {"covariate", "normal 0 2",
       "95 % of the prior mass puts the hazard ratio of one unit of each covariate between 0.0198 "
       "and 50.4"},
      {"timedep", "normal 0 2",
       "95 % of the prior mass puts the hazard ratio of each time-dependent fixed level to its "
       "reference level, and of one unit of each time-dependent covariate, between 0.0198 and "
       "50.4"},
      {"vara", "scaled-inv-chi2 2 0.3",
       "95 % of the prior mass puts the genetic SD of log hazard (the square root of vara) between "
       "0.285 and 3.44 (vara between 0.0813 and 11.8)"},
      {"varr", "scaled-inv-chi2 2 0.3",
       "95 % of the prior mass puts the SD of log hazard across the levels of each random effect "
       "(the square root of varr) between 0.285 and 3.44 (varr between 0.0813 and 11.8)"},
      {"tdvarr", "scaled-inv-chi2 2 0.3",
       "95 % of the prior mass puts the SD of log hazard across the levels of each time-dependent "
       "random effect (the square root of tdvarr) between 0.285 and 3.44 (tdvarr between 0.0813 "
       "and 11.8)"},
      {"changepoints", "data",
       "uniform over the whole-number positions more than 50 apart, from 0 and from the largest "
       "time"},
  };
  ASSERT_EQ(defaults.size(), std::size(expected));
  for (size_t k = 0; k < defaults.size(); ++k) {
    SCOPED_TRACE(expected[k].group);
    EXPECT_EQ(defaults[k].group, expected[k].group);
    EXPECT_EQ(defaults[k].prior, expected[k].prior);
    EXPECT_EQ(defaults[k].meaning, expected[k].meaning);
  }

  // Other values move the numbers (a lambda centred on a shorter time, a
  // variance prior of one degree of belief); a flat group says so.
  auto parsed = parse_priors(
      "lambda lognormal -4 0.5\nvara scaled-inv-chi2 1 0.5\nrho flat\nfixed normal 0.5 0.25\n", "p",
      default_priors());
  ASSERT_TRUE(std::holds_alternative<Priors>(parsed));
  const std::vector<PriorMeaning> other = prior_meanings(std::get<Priors>(parsed));
  EXPECT_EQ(other[0].prior, "flat");
  EXPECT_EQ(other[0].meaning,
            "flat (improper): no information of its own; the data alone inform it");
  EXPECT_EQ(other[1].meaning,
            "95 % of the prior mass puts 1/lambda, the baseline's characteristic time, between "
            "20.5 and 145 days");
  // exp(0.5 -+ 1.96 * 0.25)
  EXPECT_EQ(other[3].meaning,
            "95 % of the prior mass puts the hazard ratio of each fixed level to its effect's "
            "reference level between 1.01 and 2.69");
  // 0.5 / 5.0239 and 0.5 / 0.000982
  EXPECT_EQ(other[6].meaning,
            "95 % of the prior mass puts the genetic SD of log hazard (the square root of vara) "
            "between 0.315 and 22.6 (vara between 0.0995 and 509)");
  // Every group flat but the change points', whose prior is proper either way.
  for (const PriorMeaning& m : prior_meanings(flat_priors()))
    EXPECT_EQ(m.prior, m.group == "changepoints" ? "data" : "flat");
  Priors below = default_priors();
  below.changepoints.below = 900;
  EXPECT_EQ(prior_meanings(below).back().prior, "below 900");
  EXPECT_TRUE(prior_meanings(below).back().meaning.ends_with(", at 900 or below"));
}

// The report's manual shows the defaults' table as the report writes it.
TEST(PriorMeaning, TheManualsTableIsTheReportsOwn) {
  std::ifstream in(std::string(PWSURV_EXAMPLES_DIR) + "/../docs/pwsurv-report.md");
  ASSERT_TRUE(in);
  const std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const PriorMeaning& m : prior_meanings(default_priors())) {
    const std::string row = "| `" + m.group + "` | `" + m.prior + "` | " + m.meaning + " |";
    EXPECT_NE(manual.find(row), std::string::npos) << row;
  }
  EXPECT_NE(manual.find(prior_meanings(flat_priors())[0].meaning), std::string::npos);
}

// Each scalar of the samples gets its group's prior; the others none.
TEST(PriorMeaning, ScalarsFindTheirGroups) {
  const Priors p = default_priors();
  struct Case {
    const char* name;
    const char* group;  // "" for none
  };
  for (const Case& c :
       {Case{"rho", "rho"}, Case{"lambda", "lambda"}, Case{"rhop[2]", "multiplier"},
        Case{"rhop[12]", "multiplier"}, Case{"vara", "vara"}, Case{"varr[3]", "varr"},
        Case{"tdvarr[1]", "tdvarr"}, Case{"tdfixed[1][2]", "timedep"}, Case{"tdcov[2]", "timedep"},
        Case{"tau[2]", ""}, Case{"loglik", ""}, Case{"h2", ""}, Case{"tdrandom[1][3]", ""},
        Case{"rhop", ""}, Case{"varr[]", ""}}) {
    SCOPED_TRACE(c.name);
    const ScalarPrior s = scalar_prior(c.name, p);
    EXPECT_EQ(std::string(s.group), c.group);
    EXPECT_EQ(s.kind == ScalarPrior::Kind::none, std::string(c.group).empty());
  }
}

// The densities integrate to 1 over their support and peak where they
// should: a lognormal's mode at exp(mean - sd^2), a scaled inverse
// chi-square's at nu s2 / (nu + 2).
TEST(PriorMeaning, DensitiesOfTheValueIntegrateToOne) {
  const Priors p = default_priors();
  struct Case {
    const char* name;
    double lo, hi, mode;
  };
  for (const Case& c : {Case{"rho", 1e-6, 60.0, std::exp(0.25 - 0.25)},
                        Case{"vara", 1e-6, 400.0, 0.6 / 4.0}, Case{"tdcov[1]", -20.0, 20.0, 0.0}}) {
    SCOPED_TRACE(c.name);
    const ScalarPrior s = scalar_prior(c.name, p);
    const int n = 400000;
    const double h = (c.hi - c.lo) / n;
    double integral = 0.0;
    for (int i = 0; i < n; ++i) integral += prior_density(s, c.lo + (i + 0.5) * h) * h;
    EXPECT_NEAR(integral, 1.0, 2e-3);
    EXPECT_GT(prior_density(s, c.mode), prior_density(s, c.mode * 1.01 + 1e-3));
    EXPECT_GT(prior_density(s, c.mode), prior_density(s, c.mode * 0.99 - 1e-3));
  }
  EXPECT_EQ(prior_density(scalar_prior("rho", p), -1.0), 0.0);
  EXPECT_TRUE(std::isnan(prior_density(scalar_prior("rho", flat_priors()), 1.0)));
  EXPECT_TRUE(std::isnan(prior_density(scalar_prior("tau[2]", p), 1.0)));
}

}  // namespace
}  // namespace pwsurv
