#include "invariance_comparisons.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "summary/posterior_stats.h"

namespace pwsurv::invariance {
namespace {

// The regularized incomplete beta function I_x(a, b), from its continued
// fraction (modified Lentz), on the side of x where that converges fast.
double incomplete_beta(double a, double b, double x) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  if (x > (a + 1.0) / (a + b + 2.0)) return 1.0 - incomplete_beta(b, a, 1.0 - x);
  const double tiny = 1e-300;
  const auto guard = [tiny](double v) { return std::fabs(v) < tiny ? tiny : v; };
  double c = 1.0, d = 1.0 / guard(1.0 - (a + b) * x / (a + 1.0)), h = d;
  for (int m = 1; m <= 500; ++m) {
    const double even = m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m));
    d = 1.0 / guard(1.0 + even * d);
    c = guard(1.0 + even / c);
    h *= d * c;
    const double odd = -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1));
    d = 1.0 / guard(1.0 + odd * d);
    c = guard(1.0 + odd / c);
    h *= d * c;
    if (std::fabs(d * c - 1.0) < 1e-15) break;
  }
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  return front * h / a;
}

// Two-sided p-value of a score t referred to Student's t with nu degrees of
// freedom. Monte Carlo errors from a few hundred effective draws are
// themselves uncertain, and a normal reference would overstate scores from
// short chains.
double student_p(double t, double nu) { return incomplete_beta(0.5 * nu, 0.5, nu / (nu + t * t)); }

// The chain's draws thinned to twice its integrated autocorrelation time
// (n / ESS): close to independent.
std::vector<double> thinned(std::span<const double> x) {
  const double ess = std::max(capped_ess(x), 1.0);
  const size_t spacing = std::max<size_t>(1, static_cast<size_t>(std::ceil(2.0 * x.size() / ess)));
  std::vector<double> out;
  for (size_t t = spacing - 1; t < x.size(); t += spacing) out.push_back(x[t]);
  return out;
}

// The two-sample Kolmogorov-Smirnov test: the largest distance between the
// two empirical distribution functions (ties stepped over together, as
// change points have them), and its asymptotic p-value with Stephens'
// correction for finite samples.
double ks_p(std::vector<double> a, std::vector<double> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  const double na = a.size(), nb = b.size();
  size_t i = 0, j = 0;
  double d = 0.0;
  while (i < a.size() && j < b.size()) {
    const double v = std::min(a[i], b[j]);
    while (i < a.size() && a[i] == v) ++i;
    while (j < b.size() && b[j] == v) ++j;
    d = std::max(d, std::fabs(i / na - j / nb));
  }
  const double ne = std::sqrt(na * nb / (na + nb));
  const double l = (ne + 0.12 + 0.11 / ne) * d;
  if (l < 0.2) return 1.0;
  double p = 0.0;
  for (int k = 1; k <= 100; ++k) {
    const double term = std::exp(-2.0 * k * k * l * l);
    p += (k % 2 == 1 ? 2.0 : -2.0) * term;
    if (term < 1e-16) break;
  }
  return std::clamp(p, 0.0, 1.0);
}

// The mean of a series over its Monte Carlo error, and its two-sided p.
std::pair<double, double> mean_score(std::span<const double> d) {
  if (!(sample_sd(d) > 0.0)) return {0.0, 1.0};
  const double n = capped_ess(d);
  const double z = sample_mean(d) / (sample_sd(d) / std::sqrt(n));
  return {z, student_p(z, n - 1)};
}

}  // namespace

// Effective sample size, at most the number of draws (an estimate above it
// would only narrow the error bars).
double capped_ess(std::span<const double> x) {
  return std::min(effective_sample_size(x), static_cast<double>(x.size()));
}

Comparison compare(std::span<const double> x, std::span<const double> ref,
                   std::span<const double> moved, std::span<const double> starts) {
  Comparison c;
  // Welch's score, the effective sample sizes standing for the counts.
  const double nx = capped_ess(x), nr = capped_ess(ref);
  const double vx = sample_sd(x) * sample_sd(x) / nx, vr = sample_sd(ref) * sample_sd(ref) / nr;
  c.z = (sample_mean(x) - sample_mean(ref)) / std::sqrt(vx + vr);
  c.z_p = student_p(c.z, (vx + vr) * (vx + vr) / (vx * vx / (nx - 1) + vr * vr / (nr - 1)));
  c.ks_p = ks_p(thinned(x), thinned(ref));
  // A value the moves never change (the shape move leaves vara alone) has
  // nothing to show.
  std::tie(c.moved_z, c.moved_p) = mean_score(moved);
  // (x + d - mu)^2 - (x - mu)^2 per start, mu the reference's mean.
  const double mu = sample_mean(ref);
  std::vector<double> spread(moved.size());
  for (size_t i = 0; i < moved.size(); ++i)
    spread[i] = moved[i] * (2.0 * (starts[i] - mu) + moved[i]);
  std::tie(c.spread_z, c.spread_p) = mean_score(spread);
  return c;
}

}  // namespace pwsurv::invariance
