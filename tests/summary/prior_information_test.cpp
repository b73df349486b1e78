// The check that a posterior is not just its prior: the rule on a table of
// priors and posterior spreads, and the warning's words.
#include "summary/prior_information.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "summary/scalar_priors.h"

namespace pwsurv {
namespace {

// Two chains of draws whose values on the prior's scale are mean + sd * z,
// the z of both chains pooled of sd exactly 1.
std::vector<std::vector<double>> draws_of(double mean, double sd, bool log_scale) {
  std::vector<double> z;
  for (int i = 0; i < 200; ++i) z.push_back(std::sin(0.37 * i + 0.1));
  double m = 0.0, ss = 0.0;
  for (double v : z) m += v / z.size();
  for (double v : z) ss += (v - m) * (v - m);
  const double s = std::sqrt(2 * ss / (2 * z.size() - 1));
  std::vector<double> out;
  for (double v : z) {
    const double y = mean + sd * (v - m) / s;
    out.push_back(log_scale ? std::exp(y) : y);
  }
  // Two chains, the second the first turned around: the pooled spread is the same.
  return {out, std::vector<double>(out.rbegin(), out.rend())};
}

TEST(PriorInformation, PosteriorSdAgainstPriorSdOnThePriorsScale) {
  auto parsed = parse_priors(
      "varr flat\nmultiplier lognormal 0 0.2\nvara scaled-inv-chi2 4 0.1\n"
      "tdvarr scaled-inv-chi2 4 0.1\n",
      "p", default_priors());
  ASSERT_TRUE(std::holds_alternative<Priors>(parsed));
  const Priors p = std::get<Priors>(parsed);
  const double var_sd = std::sqrt(trigamma(2.0));  // scaled-inv-chi2 with nu 4: 0.803
  struct Case {
    const char* name;
    double mean, sd;  // of the draws on the prior's scale
    bool checked;
    double prior_sd;
    bool nearly;
  };
  const Case cases[] = {
      // log rho ~ N(0.25, 0.5): 0.46 is 0.92 of it, 0.44 is 0.88.
      {"rho", 0.3, 0.46, true, 0.5, true},
      {"rho", 0.3, 0.44, true, 0.5, false},
      // the spread counts on the log scale, not the value's: lambda's draws
      // near exp(-7) have a tiny sd of their own.
      {"lambda", -7.0, 0.95, true, 1.0, true},
      {"lambda", -7.0, 0.2, true, 1.0, false},
      // the prior file's own sd (0.2), not the default's.
      {"rhop[3]", 0.0, 0.19, true, 0.2, true},
      {"rhop[3]", 0.0, 0.17, true, 0.2, false},
      // log variance against sqrt(trigamma(nu / 2)).
      {"vara", std::log(0.1), 0.75, true, var_sd, true},
      {"vara", std::log(0.1), 0.70, true, var_sd, false},
      {"tdvarr[2]", std::log(0.3), 0.2, true, var_sd, false},
      // a time-dependent coefficient on its own scale, N(0, 2).
      {"tdcov[1]", 0.1, 1.9, true, 2.0, true},
      // flat, and no prior of its own: not checked.
      {"varr[1]", std::log(0.1), 5.0, false, 0, false},
      {"tau[2]", 300, 100, false, 0, false},
      {"h2", 0.1, 0.5, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " sd " << c.sd);
    const bool normal = std::string(c.name).starts_with("tdcov");
    const auto check = prior_check(c.name, p, draws_of(c.mean, c.sd, !normal));
    ASSERT_EQ(check.has_value(), c.checked);
    if (!check) continue;
    EXPECT_NEAR(check->prior_sd, c.prior_sd, 1e-12);
    EXPECT_NEAR(check->posterior_sd, c.sd, 1e-9);
    EXPECT_EQ(nearly_prior(*check), c.nearly);
  }
  // Draws that are not positive cannot be taken to the log scale; fewer
  // than 2 left is no check.
  EXPECT_FALSE(prior_check("rho", p, std::vector<std::vector<double>>{{-1.0, 0.0, 2.0}}));
  const std::vector<std::vector<double>> mixed{{-1.0, 1.0, std::exp(1.0)}};
  ASSERT_TRUE(prior_check("rho", p, mixed));
  EXPECT_NEAR(prior_check("rho", p, mixed)->posterior_sd, std::sqrt(0.5), 1e-12);
}

TEST(PriorInformation, WarningNamesEveryScalarNearItsPriorLargestRatioFirst) {
  EXPECT_FALSE(prior_information_warning({}));
  const std::vector<PriorCheck> fine{{"rho", 0.5, 0.1}, {"vara", 0.8, 0.72}};
  EXPECT_FALSE(prior_information_warning(fine));
  const std::vector<PriorCheck> one{{"rho", 0.5, 0.1}, {"vara", 0.8, 0.76}};
  EXPECT_EQ(*prior_information_warning(one),
            "1 scalar has a posterior nearly its prior: vara (0.95); the ratio in brackets is the "
            "posterior sd over the prior sd on the prior's scale (log for rho, lambda, the "
            "multipliers and the variances), above 0.9: the data hold little information on it "
            "and the prior decides what is reported");
  const std::vector<PriorCheck> several{{"rhop[2]", 1.0, 0.93},
                                        {"rho", 0.5, 0.1},
                                        {"varr[1]", 0.8, 0.88},
                                        {"rhop[3]", 1.0, 0.98},
                                        {"lambda", 1.0, std::nan("")}};
  const std::string w = *prior_information_warning(several);
  EXPECT_TRUE(
      w.starts_with("3 scalars have a posterior nearly its prior: varr[1] (1.10), "
                    "rhop[3] (0.98) and rhop[2] (0.93); "))
      << w;
  EXPECT_NE(w.find("little information on them"), std::string::npos);
}

}  // namespace
}  // namespace pwsurv
