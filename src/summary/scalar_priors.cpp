/*
 * Finds the prior that applies to a sampled scalar and computes its density, its central 95 %
 * interval and its standard deviation on its own scale. Lookup goes from the scalar's name to a
 * group and from the group to a ScalarPrior, whose kind then selects the formula in the other
 * functions. A variance prior is a scaled inverse chi-square, so its interval rests on
 * chi_square_quantile and its standard deviation on trigamma. Where a flat or absent prior has no
 * answer, the result is NaN.
 */
#include "summary/scalar_priors.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace pwsurv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kZ975 = 1.959963984540054;  // the standard normal's 97.5 % quantile

// "name[k]" or "name[e][l]": whether `name` is `base` with indexes.
bool indexed(std::string_view name, std::string_view base) {
  // The size test comes first so that the index below stays inside the name, and it asks for at
  // least one character between the brackets: "rhop[2]" passes, "rhop[]" does not.
  return name.size() > base.size() + 2 && name.starts_with(base) && name[base.size()] == '[' &&
         name.back() == ']';
}

ScalarPrior normal_kind(ScalarPrior::Kind kind, const char* group, const NormalPrior& n) {
  ScalarPrior s;
  s.kind = kind;
  s.group = group;
  s.flat = n.flat;
  s.normal = n;
  return s;
}

ScalarPrior variance_kind(const char* group, const VariancePrior& v) {
  ScalarPrior s;
  s.kind = ScalarPrior::Kind::variance;
  s.group = group;
  s.flat = v.flat;
  s.variance = v;
  return s;
}

// The regularized lower incomplete gamma function P(a, x): its series below
// a + 1, one minus the continued fraction of Q above.
double lower_gamma_ratio(double a, double x) {
  if (x <= 0.0) return 0.0;
  // This is x^a e^-x / Gamma(a), built from logarithms because the power and the gamma function
  // can overflow for large a while their ratio does not.
  const double front = std::exp(-x + a * std::log(x) - std::lgamma(a));
  if (x < a + 1.0) {
    double term = 1.0 / a, sum = term;
    // Each term is the one before times x / (a + n). With a = 1 and x = 1 the terms 1, 1/2, 1/6,
    // ... add up to e - 1, and the front factor 1/e makes it 0.632.
    for (int n = 1; n < 1000 && std::fabs(term) > 1e-17 * std::fabs(sum); ++n) {
      term *= x / (a + n);
      sum += term;
    }
    return sum * front;
  }
  constexpr double kTiny = 1e-300;
  // The continued fraction is evaluated by Lentz's method: c and d carry the ratios of successive
  // numerators and denominators, and h is multiplied by their product until that is 1 to rounding.
  // kTiny replaces a value near zero before it is divided by.
  double b = x + 1.0 - a, c = 1.0 / kTiny, d = 1.0 / b, h = d;
  for (int i = 1; i < 1000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < 1e-16) break;
  }
  return 1.0 - front * h;
}

}  // namespace

ScalarPrior group_prior(std::string_view group, const Priors& p) {
  using K = ScalarPrior::Kind;
  if (group == "rho") return normal_kind(K::lognormal, "rho", p.log_rho);
  if (group == "lambda") return normal_kind(K::lognormal, "lambda", p.log_lambda);
  if (group == "multiplier") return normal_kind(K::lognormal, "multiplier", p.log_multiplier);
  if (group == "fixed") return normal_kind(K::normal, "fixed", p.fixed);
  if (group == "covariate") return normal_kind(K::normal, "covariate", p.covariate);
  if (group == "timedep") return normal_kind(K::normal, "timedep", p.timedep);
  if (group == "vara") return variance_kind("vara", p.vara);
  if (group == "varr") return variance_kind("varr", p.varr);
  if (group == "tdvarr") return variance_kind("tdvarr", p.tdvarr);
  return ScalarPrior{};
}

// Matching is from the start of the name, so "tdvarr[1]" is not taken for a varr. Names that match
// nothing, such as loglik and h2, get a default ScalarPrior.
ScalarPrior scalar_prior(std::string_view name, const Priors& p) {
  if (name == "rho" || name == "lambda" || name == "vara") return group_prior(name, p);
  if (indexed(name, "rhop")) return group_prior("multiplier", p);
  if (indexed(name, "varr")) return group_prior("varr", p);
  if (indexed(name, "tdvarr")) return group_prior("tdvarr", p);
  if (indexed(name, "tdfixed") || indexed(name, "tdcov")) return group_prior("timedep", p);
  return ScalarPrior{};
}

double prior_density(const ScalarPrior& s, double x) {
  if (s.flat || s.kind == ScalarPrior::Kind::none) return kNaN;
  const double root_2pi = std::sqrt(2.0 * std::numbers::pi);
  switch (s.kind) {
    case ScalarPrior::Kind::normal: {
      const double z = (x - s.normal.mean) / s.normal.sd;
      return std::exp(-0.5 * z * z) / (s.normal.sd * root_2pi);
    }
    case ScalarPrior::Kind::lognormal: {
      // Written as a negation so that a NaN also gives density 0.
      if (!(x > 0.0)) return 0.0;
      const double z = (std::log(x) - s.normal.mean) / s.normal.sd;
      // The extra x in the divisor comes from changing variable from log x to x.
      return std::exp(-0.5 * z * z) / (x * s.normal.sd * root_2pi);
    }
    case ScalarPrior::Kind::variance: {
      if (!(x > 0.0)) return 0.0;
      const double h = 0.5 * s.variance.nu;
      // With h = nu / 2 the density is (h s2)^h / Gamma(h) x^-(h + 1) exp(-h s2 / x), summed as
      // logarithms to avoid overflow on the way.
      return std::exp(h * std::log(h * s.variance.s2) - std::lgamma(h) - (h + 1.0) * std::log(x) -
                      h * s.variance.s2 / x);
    }
    case ScalarPrior::Kind::none:
      break;
  }
  return kNaN;
}

ValueInterval prior_interval(const ScalarPrior& s) {
  if (s.flat || s.kind == ScalarPrior::Kind::none) return {kNaN, kNaN};
  switch (s.kind) {
    case ScalarPrior::Kind::normal:
      return {s.normal.mean - kZ975 * s.normal.sd, s.normal.mean + kZ975 * s.normal.sd};
    case ScalarPrior::Kind::lognormal:
      return {std::exp(s.normal.mean - kZ975 * s.normal.sd),
              std::exp(s.normal.mean + kZ975 * s.normal.sd)};
    case ScalarPrior::Kind::variance: {
      // v = nu s2 / X: its low end from X's high one.
      const double scale = s.variance.nu * s.variance.s2;
      return {scale / chi_square_quantile(s.variance.nu, 0.975),
              scale / chi_square_quantile(s.variance.nu, 0.025)};
    }
    case ScalarPrior::Kind::none:
      break;
  }
  return {kNaN, kNaN};
}

double own_scale(const ScalarPrior& s, double x) {
  if (s.kind == ScalarPrior::Kind::normal) return x;
  return x > 0.0 ? std::log(x) : kNaN;
}

double own_scale_sd(const ScalarPrior& s) {
  if (s.flat || s.kind == ScalarPrior::Kind::none) return kNaN;
  // The log of the variance is a constant minus the log of a chi-square draw, so s2 shifts it
  // without changing its spread. For nu = 4, trigamma(2) is 0.645 and the sd 0.803.
  if (s.kind == ScalarPrior::Kind::variance) return std::sqrt(trigamma(0.5 * s.variance.nu));
  return s.normal.sd;
}

double trigamma(double x) {
  double sum = 0.0;
  // The series below is accurate for large x only, so the recurrence trigamma(x) = trigamma(x + 1)
  // + 1/x^2 first raises x to at least 10. x must be positive.
  while (x < 10.0) {
    sum += 1.0 / (x * x);
    x += 1.0;
  }
  const double r = 1.0 / x, r2 = r * r;
  // 1/x + 1/(2x^2) + B2/x^3 + B4/x^5 + ...: Bernoulli numbers 1/6, -1/30,
  // 1/42, -1/30, 5/66.
  const double series =
      r + 0.5 * r2 +
      r * r2 *
          (1.0 / 6.0 +
           r2 * (-1.0 / 30.0 + r2 * (1.0 / 42.0 + r2 * (-1.0 / 30.0 + r2 * 5.0 / 66.0))));
  return sum + series;
}

// Inverts the chi-square distribution function, P(nu / 2, x / 2), by bisection. The upper end
// doubles until it reaches p: for nu = 4 and p = 0.975 it goes 4, 8, 16, and the halving then
// closes in on 11.14.
double chi_square_quantile(double nu, double p) {
  const double a = 0.5 * nu;
  double lo = 0.0, hi = std::max(1.0, nu);
  while (lower_gamma_ratio(a, 0.5 * hi) < p) hi *= 2.0;
  // The tolerance is relative to hi, so small quantiles keep their digits too; the lower end stays
  // below p and the upper end at or above it.
  for (int i = 0; i < 400 && hi - lo > 1e-12 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    (lower_gamma_ratio(a, 0.5 * mid) < p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace pwsurv
