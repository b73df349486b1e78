/*
 * Turns series of draws into summary figures, and scores predicted times against observed ones.
 * Autocovariances are reached by two routes: a Fourier transform gives the effective sample size
 * every lag at once, while direct sums give the autoregressive fit its few lags. That fit yields
 * the spectrum at frequency zero, from which the Geweke score takes the variances of its two
 * segment means. The functions share no state, so they can be called in any order. Tests written
 * as !(x > 0.0) are deliberate: a NaN fails the comparison and takes the same exit as a value out
 * of range.
 */
#include "summary/posterior_stats.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace pwsurv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool has_nan(std::span<const double> x) {
  return std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); });
}

bool all_finite(std::span<const double> x) {
  return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

// Holds for an empty span too, without reading x[0], because the lambda then never runs. A NaN
// differs even from itself, so a series with one is not constant.
bool is_constant(std::span<const double> x) {
  return std::all_of(x.begin(), x.end(), [&](double v) { return v == x[0]; });
}

// In-place iterative radix-2 transform; a.size() is a power of two. The
// inverse is left unscaled. Twiddle factors come from one table of exact
// polar values, so the error does not grow along a butterfly stage.
void fft(std::vector<std::complex<double>>& a, bool inverse) {
  const size_t n = a.size();
  // Bit-reversal permutation: j counts upwards with its bits mirrored, the inner loop carrying
  // from the top bit down. For n = 8, j runs 4, 2, 6, 1, 5, 3, 7 while i runs 1 to 7. The test i <
  // j swaps each pair once; without it the second visit would undo the first.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  std::vector<std::complex<double>> w(n / 2);
  const double sign = inverse ? 1.0 : -1.0;
  for (size_t k = 0; k < n / 2; ++k)
    w[k] = std::polar(
        1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
  // Each stage joins transforms of length half into transforms of length len. The stride step
  // picks this stage's factors from the full table: for n = 8 and len = 4 it is 2, giving w[0] and
  // w[2].
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t half = len / 2, step = n / len;
    for (size_t start = 0; start < n; start += len) {
      for (size_t k = 0; k < half; ++k) {
        const std::complex<double> u = a[start + k];
        const std::complex<double> v = a[start + k + half] * w[k * step];
        a[start + k] = u + v;
        a[start + k + half] = u - v;
      }
    }
  }
}

// Autocovariances by direct sums, for the few lags of an autoregressive fit.
std::vector<double> direct_autocovariance(std::span<const double> x, size_t max_lag) {
  const size_t n = x.size();
  const double m = sample_mean(x);
  // Needs at least one draw, since n - 1 would wrap round at zero; spectrum_at_zero() has already
  // turned away fewer than two.
  std::vector<double> c(std::min(max_lag, n - 1) + 1, 0.0);
  for (size_t k = 0; k < c.size(); ++k) {
    double s = 0.0;
    for (size_t t = 0; t + k < n; ++t) s += (x[t] - m) * (x[t + k] - m);
    // Dividing by n and not by n - k keeps the sequence positive semidefinite, which holds the
    // reflection coefficients of the recursion within -1 and 1, apart from rounding.
    c[k] = s / static_cast<double>(n);
  }
  return c;
}

}  // namespace

double sample_mean(std::span<const double> x) {
  if (x.empty()) return kNaN;
  double s = 0.0;
  for (double v : x) s += v;
  return s / static_cast<double>(x.size());
}

double sample_sd(std::span<const double> x) {
  if (x.size() < 2) return kNaN;
  const double m = sample_mean(x);
  double ss = 0.0;
  for (double v : x) ss += (v - m) * (v - m);
  return std::sqrt(ss / static_cast<double>(x.size() - 1));
}

namespace {

// Type-7 quantile of already sorted draws.
double sorted_quantile(const std::vector<double>& s, double p) {
  // The negated range test also rejects a p that is NaN.
  if (s.empty() || !(p >= 0.0 && p <= 1.0)) return kNaN;
  const double h = static_cast<double>(s.size() - 1) * p;
  const size_t lo = static_cast<size_t>(std::floor(h));
  const double frac = h - static_cast<double>(lo);
  // Five draws at p = 0.025 give h = 0.1, so the result lies a tenth of the way from s[0] to s[1].
  // A whole h returns its draw directly, which avoids reading past the end at p = 1 and avoids 0
  // times infinity next to an infinite draw.
  if (frac == 0.0 || lo + 1 >= s.size()) return s[lo];
  return s[lo] + frac * (s[lo + 1] - s[lo]);
}

std::vector<double> sorted_copy(std::span<const double> x) {
  std::vector<double> s(x.begin(), x.end());
  std::sort(s.begin(), s.end());
  return s;
}

}  // namespace

double sample_quantile(std::span<const double> x, double p) {
  if (has_nan(x)) return kNaN;  // NaN has no place in the order
  return sorted_quantile(sorted_copy(x), p);
}

CentralQuantiles central_quantiles(std::span<const double> x) {
  if (x.empty() || has_nan(x)) return {kNaN, kNaN, kNaN};
  const std::vector<double> s = sorted_copy(x);
  return {sorted_quantile(s, 0.025), sorted_quantile(s, 0.5), sorted_quantile(s, 0.975)};
}

std::vector<double> autocovariance(std::span<const double> x, size_t max_lag) {
  const size_t n = x.size();
  if (n == 0) return {};
  const double m = sample_mean(x);
  // Zero padding to at least 2n makes the circular correlation linear.
  size_t size = 1;
  while (size < 2 * n) size <<= 1;
  std::vector<std::complex<double>> a(size);
  for (size_t t = 0; t < n; ++t) a[t] = x[t] - m;
  fft(a, false);
  // The squared modulus is the power spectrum, and its inverse transform is the series correlated
  // with itself.
  for (auto& v : a) v = std::norm(v);
  fft(a, true);
  std::vector<double> c(std::min(max_lag, n - 1) + 1);
  // One factor, size, undoes the unscaled inverse transform; the other, n, is the biased
  // estimator's divisor at each lag.
  const double scale = static_cast<double>(size) * static_cast<double>(n);
  for (size_t k = 0; k < c.size(); ++k) c[k] = a[k].real() / scale;
  return c;
}

double effective_sample_size(std::span<const double> x) {
  const size_t n = x.size();
  if (n == 0) return 0.0;
  if (!all_finite(x)) return kNaN;
  const double dn = static_cast<double>(n);
  if (n < 4) return dn;
  if (is_constant(x)) return 0.0;

  const std::vector<double> c = autocovariance(x, n - 1);
  const double c0 = c[0];
  double sum = 0.0;
  double previous = std::numeric_limits<double>::infinity();
  for (size_t k = 0; 2 * k + 1 < n; ++k) {
    // With autocorrelations 1, 0.5, 0.25, 0.05 and then a negative pair, the pair sums are 1.5 and
    // 0.3, so tau = -1 + 2 * 1.8 = 2.6 and 100 draws count as about 38.5.
    double pair = (c[2 * k] + c[2 * k + 1]) / c0;
    if (!(pair > 0.0)) break;
    pair = std::min(pair, previous);
    previous = pair;
    sum += pair;
  }
  const double tau = -1.0 + 2.0 * sum;
  const double bound = dn * std::max(1.0, std::log10(dn));
  // The threshold is the tau at which n / tau reaches the bound, so a tiny, zero or negative tau
  // never gets to the division. For 1000 draws the bound is 3000 and tau must exceed one third.
  if (!(tau > dn / bound)) return bound;
  return dn / tau;
}

double pooled_effective_sample_size(std::span<const std::vector<double>> chains) {
  if (chains.empty()) return kNaN;
  double sum = 0.0;
  bool moved = false;
  for (const std::vector<double>& x : chains) {
    if (x.size() < kEssMinDraws || !all_finite(x)) return kNaN;
    // Chains that each stand still but at different values count as moved; their sum is then 0,
    // not NaN.
    moved = moved || !is_constant(x) || x[0] != chains[0][0];
    sum += effective_sample_size(x);
  }
  return moved ? sum : kNaN;
}

double spectrum_at_zero(std::span<const double> x) {
  const size_t n = x.size();
  if (n < 2) return kNaN;
  if (!all_finite(x)) return kNaN;
  if (is_constant(x)) return 0.0;
  const double dn = static_cast<double>(n);
  // Orders up to n - 2 keep the scaling n / (n - order - 1) finite.
  const size_t order_max = std::min(n - 2, static_cast<size_t>(std::floor(10.0 * std::log10(dn))));
  const std::vector<double> c = direct_autocovariance(x, order_max);
  if (!(c[0] > 0.0)) return 0.0;

  // Levinson-Durbin: phi holds the coefficients of the current order.
  std::vector<double> phi, next;
  double var = c[0];
  size_t best_order = 0;
  double best_aic = dn * std::log(var);
  double best_var = var;
  double best_sum = 0.0;
  for (size_t k = 1; k <= order_max; ++k) {
    // With c[0] = 4 and c[1] = 2, order 1 has kappa = 0.5 and var = 4 * 0.75 = 3. For n = 100 the
    // AIC falls from 138.6 to 111.9, so order 1 replaces order 0.
    double acc = c[k];
    for (size_t j = 1; j < k; ++j) acc -= phi[j - 1] * c[k - j];
    const double kappa = acc / var;
    if (!(std::fabs(kappa) < 1.0)) break;
    next.assign(k, 0.0);
    // The update reads phi from both ends, so the new coefficients are built in next and swapped
    // in afterwards; writing in place would mix two orders.
    for (size_t j = 1; j < k; ++j) next[j - 1] = phi[j - 1] - kappa * phi[k - j - 1];
    next[k - 1] = kappa;
    phi.swap(next);
    var *= (1.0 - kappa * kappa);
    if (!(var > 0.0)) break;
    const double aic = dn * std::log(var) + 2.0 * static_cast<double>(k);
    if (aic < best_aic) {
      best_aic = aic;
      best_order = k;
      best_var = var;
      best_sum = 0.0;
      for (double p : phi) best_sum += p;
    }
  }
  // The order limit of n - 2 leaves this denominator at 1 or more. With order 0 the scaling gives
  // the variance with the n - 1 denominator.
  const double sigma2 = best_var * dn / (dn - static_cast<double>(best_order) - 1.0);
  const double d = 1.0 - best_sum;
  return sigma2 / (d * d);
}

double geweke_z(std::span<const double> x) {
  const size_t n = x.size();
  if (n < kGewekeMinDraws || has_nan(x)) return kNaN;
  const size_t na = n / 10, nb = n / 2;
  const std::span<const double> a = x.first(na), b = x.last(nb);
  const double den =
      spectrum_at_zero(a) / static_cast<double>(na) + spectrum_at_zero(b) / static_cast<double>(nb);
  // Catches both the zero of two constant segments and the NaN that an infinite draw in a segment
  // produces.
  if (!(den > 0.0)) return kNaN;
  return (sample_mean(a) - sample_mean(b)) / std::sqrt(den);
}

double split_rhat(std::span<const std::vector<double>> chains) {
  if (chains.empty()) return kNaN;
  const size_t len = chains[0].size();
  for (const auto& ch : chains)
    if (ch.size() != len || has_nan(ch)) return kNaN;
  const size_t half = len / 2;
  if (half < 2) return kNaN;

  std::vector<double> means, vars;
  for (const auto& ch : chains) {
    const std::span<const double> all(ch);
    // Halving each chain lets a single drifting chain show up as two halves with different means.
    for (std::span<const double> h : {all.first(half), all.last(half)}) {
      means.push_back(sample_mean(h));
      vars.push_back(sample_sd(h) * sample_sd(h));
    }
  }
  const double m = static_cast<double>(means.size());
  const double dn = static_cast<double>(half);
  const double grand = sample_mean(means);
  double b = 0.0;
  for (double mu : means) b += (mu - grand) * (mu - grand);
  // Halves 1, 2, 3 and 3, 4, 5 have means 2 and 4 and variances 1, so b = 2 * 3 / 1 = 6, var_plus
  // = 2/3 + 2 and R-hat is about 1.63.
  b *= dn / (m - 1.0);
  const double w = sample_mean(vars);
  if (w == 0.0) return b == 0.0 ? 1.0 : std::numeric_limits<double>::infinity();
  if (!(w > 0.0)) return kNaN;
  const double var_plus = (dn - 1.0) / dn * w + b / dn;
  return std::sqrt(var_plus / w);
}

double concordance_index(std::span<const int32_t> time, std::span<const int32_t> event,
                         std::span<const double> predicted) {
  const size_t n = time.size();
  if (event.size() != n || predicted.size() != n || has_nan(predicted)) return kNaN;

  // Ranks of the predictions, 1-based, equal predictions sharing a rank.
  std::vector<double> values(predicted.begin(), predicted.end());
  // Sorting and the binary search below need a strict order, which is why NaN predictions were
  // refused above.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<size_t> rank(n);
  for (size_t i = 0; i < n; ++i)
    rank[i] = static_cast<size_t>(std::lower_bound(values.begin(), values.end(), predicted[i]) -
                                  values.begin()) +
              1;

  // Records from the longest time down; a Fenwick tree counts the predictions
  // of every record whose time is strictly longer than the current one.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return time[a] > time[b]; });
  std::vector<int64_t> tree(values.size() + 1, 0);
  auto count_up_to = [&](size_t r) {
    int64_t s = 0;
    // The expression r & (~r + 1) is the lowest set bit of r. Clearing it step by step visits the
    // blocks that cover ranks 1 to r: for r = 6, tree[6] and then tree[4].
    for (; r > 0; r -= r & (~r + 1)) s += tree[r];
    return s;
  };
  int64_t inserted = 0, comparable = 0, concordant = 0, ties = 0;
  for (size_t g = 0; g < n;) {
    size_t end = g;
    while (end < n && time[order[end]] == time[order[g]]) ++end;
    // All records of one time are counted before any of them is inserted, so records with equal
    // times never form a pair.
    for (size_t k = g; k < end; ++k) {
      const size_t i = order[k];
      if (event[i] != 1) continue;
      const int64_t up_to = count_up_to(rank[i]);
      const int64_t equal = up_to - count_up_to(rank[i] - 1);
      // Times 2, 5, 9 with events 1, 1, 0 and predictions 3, 3, 4: time 5 finds one longer record,
      // concordant; time 2 finds two, one concordant and one tied. The index is 2.5 / 3, about
      // 0.83.
      concordant += inserted - up_to;
      ties += equal;
      comparable += inserted;
    }
    for (size_t k = g; k < end; ++k) {
      // A censored record is inserted as well: it opens no pair itself but is a valid longer
      // partner for shorter times.
      for (size_t r = rank[order[k]]; r < tree.size(); r += r & (~r + 1)) ++tree[r];
      ++inserted;
    }
    g = end;
  }
  if (comparable == 0) return kNaN;
  return (static_cast<double>(concordant) + 0.5 * static_cast<double>(ties)) /
         static_cast<double>(comparable);
}

ParameterSummary summarize(std::span<const double> x) {
  ParameterSummary s;
  s.n = x.size();
  s.mean = sample_mean(x);
  s.sd = sample_sd(x);
  const CentralQuantiles q = central_quantiles(x);
  s.q025 = q.q025;
  s.q50 = q.q50;
  s.q975 = q.q975;
  s.ess = effective_sample_size(x);
  s.geweke_z = geweke_z(x);
  return s;
}

}  // namespace pwsurv
