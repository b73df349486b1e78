// Whether the data say anything about a scalar beyond its prior: its
// posterior sd against its prior sd, both on the prior's own scale (log rho,
// log lambda, the log of a multiplier, the log of a variance, a
// time-dependent level or coefficient itself: summary/scalar_priors.h). A
// posterior sd more than kNearlyPrior times the prior's is a posterior that
// is nearly its prior: pwsurv-adaptive warns at the end of its run, and
// pwsurv-report shows the same note. Flat priors, and scalars without a prior
// of their own, are not checked.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/priors.h"

namespace pwsurv {

inline constexpr double kNearlyPrior = 0.9;

struct PriorCheck {
  std::string name;
  double prior_sd = 0.0, posterior_sd = 0.0;  // on the prior's own scale
  double ratio() const { return posterior_sd / prior_sd; }
};

// The check of the scalar `name` from its draws in every chain, pooled; none
// when its prior is flat or it has none, or fewer than 2 of its draws are
// finite on the prior's scale.
std::optional<PriorCheck> prior_check(const std::string& name, const Priors& p,
                                      std::span<const std::vector<double>> per_chain);

// Whether the check finds the posterior nearly the prior (a ratio above
// kNearlyPrior; NaN ratios are not).
bool nearly_prior(const PriorCheck& c);

// The warning (without the program's name) naming every scalar whose
// posterior is nearly its prior, the largest ratio first; none when there is
// none.
std::optional<std::string> prior_information_warning(std::span<const PriorCheck> checks);

}  // namespace pwsurv
