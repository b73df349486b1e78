// Posterior summaries of the sampled chain: location and spread, quantiles,
// effective sample size, convergence diagnostics, and Harrell's concordance
// index of the predicted times.
//
// Every function takes the draws of one scalar in sampling order and leaves
// them unchanged. Conventions shared by all of them:
//   - a result that cannot be computed (too few draws, zero spread where a
//     spread is needed) is NaN, never a division by zero;
//   - a NaN among the draws gives NaN; so does an infinite draw for the
//     effective sample size and the diagnostics (for the mean, sd and
//     quantiles an infinity goes through the arithmetic as usual).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pwsurv {

// Arithmetic mean; NaN for no draws.
double sample_mean(std::span<const double> x);

// Standard deviation with the n - 1 denominator; NaN for fewer than 2 draws.
double sample_sd(std::span<const double> x);

// Quantile at probability p in [0, 1], R's default (type 7): with the draws
// sorted as x(1) <= ... <= x(n) and h = (n - 1) p, the value
// x(floor h + 1) + (h - floor h) (x(floor h + 2) - x(floor h + 1)).
// NaN for no draws or p outside [0, 1].
double sample_quantile(std::span<const double> x, double p);

// The three quantiles of the posterior table, from a single sort.
struct CentralQuantiles {
  double q025 = 0.0;
  double q50 = 0.0;
  double q975 = 0.0;
};
CentralQuantiles central_quantiles(std::span<const double> x);

// Biased autocovariances gamma(k) = (1/n) sum_t (x_t - m)(x_{t+k} - m) for the
// lags k = 0 .. min(max_lag, n - 1), computed by a fast Fourier transform
// (O(n log n)); empty for no draws.
std::vector<double> autocovariance(std::span<const double> x, size_t max_lag);

// Effective sample size by Geyer's initial monotone sequence: with the
// autocorrelations rho(k), the pair sums G_k = rho(2k) + rho(2k + 1) are
// summed up to (not including) the first non-positive one, each capped at the
// one before it; tau = -1 + 2 sum G_k and ESS = n / tau.
// Bounds and special cases:
//   - ESS is at most n * max(1, log10 n): antithetic chains can make tau
//     tiny or negative, and nothing is gained by reporting more than that;
//   - no draws: 0; fewer than 4 draws: n (too short to see any dependence);
//   - all draws equal (a chain that never moved): 0, because such draws say
//     nothing about the spread of the posterior.
double effective_sample_size(std::span<const double> x);

// The effective sample size of several chains of one scalar, as the
// posterior table gives it: the sum of the chains' own sizes
// (effective_sample_size), or NaN when it cannot be computed: a chain of
// fewer than kEssMinDraws draws (too short to see any dependence), a draw
// that is not finite, or every draw of every chain equal (the chains say
// nothing about the spread). No chain: NaN.
inline constexpr size_t kEssMinDraws = 4;
double pooled_effective_sample_size(std::span<const std::vector<double>> chains);

// Spectral density at frequency zero, S(0) = sigma^2 / (1 - sum phi_j)^2, from
// an autoregressive model fitted by Yule-Walker (Levinson-Durbin recursion)
// whose order minimises AIC = n log sigma_k^2 + 2 k among the orders
// 0 .. min(n - 2, floor(10 log10 n)) (n - 2 keeps the scaling below finite;
// an order whose recursion breaks down numerically ends the search). sigma^2 is the innovation
// variance of the chosen order scaled by n / (n - order - 1). NaN for fewer than 2 draws; 0 for a
// constant series.
double spectrum_at_zero(std::span<const double> x);

// Geweke's convergence z-score: the mean of the first 10 % of the draws
// against the mean of the last 50 %, z = (mean_a - mean_b) /
// sqrt(S_a(0) / n_a + S_b(0) / n_b) with S(0) from spectrum_at_zero(); n_a is
// floor(0.1 n) and n_b floor(0.5 n). NaN for fewer than 20 draws, and when
// both segments are constant (zero denominator).
inline constexpr size_t kGewekeMinDraws = 20;
double geweke_z(std::span<const double> x);

// Split-chain potential scale reduction factor (Gelman et al. 2013): each of
// the m chains (all of the same length) is cut into a first and a second half
// (the middle draw of an odd length is left out), then with the 2m halves of
// length n: W the mean within-half variance, B / n the variance of the half
// means, var+ = (n - 1) / n W + B / n and R-hat = sqrt(var+ / W).
// When W is zero every half is constant: R-hat is 1 when they all hold the
// same value (a change point that every chain holds at one position, on a
// large data set) and infinite when they do not. NaN when there is no chain,
// the chains differ in length or hold a NaN, or a half has fewer than 2
// draws.
inline constexpr size_t kRhatMinDraws = 4;  // per chain: two halves of 2 draws
double split_rhat(std::span<const std::vector<double>> chains);

// Harrell's concordance index. Records i and j form a comparable pair when
// time[i] < time[j] and event[i] == 1 (the shorter time ended in an event);
// the pair is concordant when predicted[i] < predicted[j] and counts one half
// when predicted[i] == predicted[j]. C = (concordant + ties / 2) / comparable.
// Event codes other than 1 count as censored. NaN when no pair is comparable,
// the three arrays differ in length, or a prediction is NaN. O(n log n).
double concordance_index(std::span<const int32_t> time, std::span<const int32_t> event,
                         std::span<const double> predicted);

// One row of the posterior table.
struct ParameterSummary {
  size_t n = 0;
  double mean = 0.0;
  double sd = 0.0;
  double q025 = 0.0;
  double q50 = 0.0;
  double q975 = 0.0;
  double ess = 0.0;
  double geweke_z = 0.0;
};
ParameterSummary summarize(std::span<const double> x);

}  // namespace pwsurv
