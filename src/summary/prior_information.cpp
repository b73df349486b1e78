/*
 * Compares the spread of a scalar's draws with the spread of its prior, and words one warning from
 * the scalars where the two are close. The draws of every chain are pooled and moved to the scale
 * on which the prior is stated, so both standard deviations are in the same units. prior_check
 * handles one scalar; its results, gathered into one span, go to prior_information_warning, which
 * filters them with nearly_prior.
 */
#include "summary/prior_information.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "summary/scalar_priors.h"

namespace pwsurv {

std::optional<PriorCheck> prior_check(const std::string& name, const Priors& p,
                                      std::span<const std::vector<double>> per_chain) {
  const ScalarPrior s = scalar_prior(name, p);
  if (s.flat) return std::nullopt;
  // Two passes over the values on the prior's scale: the mean, then the
  // squares about it.
  double sum = 0.0;
  size_t n = 0;
  // own_scale gives NaN for a draw of zero or less on a log scale. Both passes must skip the same
  // draws, or n and the mean would not match the squares.
  for (const std::vector<double>& chain : per_chain)
    for (double x : chain)
      if (const double y = own_scale(s, x); std::isfinite(y)) {
        sum += y;
        ++n;
      }
  if (n < 2) return std::nullopt;
  const double mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (const std::vector<double>& chain : per_chain)
    for (double x : chain)
      if (const double y = own_scale(s, x); std::isfinite(y)) squares += (y - mean) * (y - mean);
  return PriorCheck{name, own_scale_sd(s), std::sqrt(squares / static_cast<double>(n - 1))};
}

bool nearly_prior(const PriorCheck& c) { return c.ratio() > kNearlyPrior; }

std::optional<std::string> prior_information_warning(std::span<const PriorCheck> checks) {
  std::vector<const PriorCheck*> listed;
  for (const PriorCheck& c : checks)
    if (nearly_prior(c)) listed.push_back(&c);
  if (listed.empty()) return std::nullopt;
  // No NaN ratio gets this far, so the ordering is consistent; equal ratios keep the order of the
  // checks.
  std::stable_sort(listed.begin(), listed.end(), [](const PriorCheck* a, const PriorCheck* b) {
    return a->ratio() > b->ratio();
  });
  std::string names;
  char buf[32];
  for (size_t k = 0; k < listed.size(); ++k) {
    // Three names read "a (0.99), b (0.95) and c (0.91)".
    names += k == 0 ? "" : k + 1 == listed.size() ? " and " : ", ";
    std::snprintf(buf, sizeof buf, " (%.2f)", listed[k]->ratio());
    names += listed[k]->name + buf;
  }
  std::snprintf(buf, sizeof buf, "%.1f", kNearlyPrior);
  return std::to_string(listed.size()) +
         (listed.size() > 1 ? " scalars have a posterior" : " scalar has a posterior") +
         " nearly its prior: " + names +
         "; the ratio in brackets is the posterior sd over the prior sd on the prior's scale (log "
         "for rho, lambda, the multipliers and the variances), above " +
         buf + ": the data hold little information on " + (listed.size() > 1 ? "them" : "it") +
         " and the prior decides what is reported";
}

}  // namespace pwsurv
