// What the priors (model/priors.h) say about each sampled scalar, on the
// scale of the scalar itself: which group's prior it has, its density, its
// central 95 % interval, and its spread on the prior's own scale (log rho,
// log lambda, the log of a multiplier, log of a variance, a time-dependent
// level or coefficient itself), for the report's plots, the meaning of the
// priors in words (summary/prior_meaning.h) and the check that a posterior is
// not just its prior (summary/prior_information.h).
//   rho, lambda, rhop[k]       lognormal: log x ~ N(mean, sd^2)
//   vara, varr[k], tdvarr[k]   scaled inverse chi-square(nu, s2)
//   tdfixed[e][l], tdcov[k]    normal on the value (group timedep)
// Every other scalar (tau[k], loglik, h2, tdrandom[r][l]) has no prior of
// its own.
#pragma once

#include <string>
#include <string_view>

#include "model/priors.h"

namespace pwsurv {

struct ScalarPrior {
  enum class Kind { none, lognormal, normal, variance };
  Kind kind = Kind::none;
  const char* group = "";  // the prior file's name of its group
  bool flat = true;        // none is flat too
  NormalPrior normal;      // lognormal and normal
  VariancePrior variance;  // variance
};

// The prior of the scalar named `name` (as the samples name it).
ScalarPrior scalar_prior(std::string_view name, const Priors& p);

// The prior of a group's members in general (the scalar names aside):
// group one of rho, lambda, multiplier, fixed, covariate, timedep, vara,
// varr, tdvarr.
ScalarPrior group_prior(std::string_view group, const Priors& p);

// The density of the scalar's value at x (0 outside its support); NaN when
// the prior is flat or there is none.
double prior_density(const ScalarPrior& s, double x);

// The central 95 % interval of the value (2.5 % of the prior mass below lo,
// 2.5 % above hi); NaN when flat or none.
struct ValueInterval {
  double lo = 0.0, hi = 0.0;
};
ValueInterval prior_interval(const ScalarPrior& s);

// The value on the prior's own scale: log x for the lognormal priors and the
// variances (NaN for x <= 0), x itself for the normal ones.
double own_scale(const ScalarPrior& s, double x);

// The prior's sd on its own scale: sd for the normal and lognormal priors;
// for a scaled inverse chi-square the sd of log v, sqrt(trigamma(nu / 2))
// (log v = log(nu s2) - log X with X a chi-square of nu degrees of freedom).
// NaN when flat or none.
double own_scale_sd(const ScalarPrior& s);

// The trigamma function (x > 0), by the recurrence up to 10 and the
// asymptotic series beyond: 1e-12 relative.
double trigamma(double x);

// The p quantile (0 < p < 1) of the chi-square distribution with nu > 0
// degrees of freedom, by bisection on the regularized incomplete gamma
// function: 1e-10 relative.
double chi_square_quantile(double nu, double p);

}  // namespace pwsurv
