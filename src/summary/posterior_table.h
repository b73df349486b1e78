// The rows of the posterior table, and the convergence warnings they lead
// to. A value that cannot be computed, or is not finite, is written NA.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pwsurv {

// The convergence warnings: one chain with an effective sample size under
// kEssLeast, or several whose R-hat is above kRhatLimit.
inline constexpr double kEssLeast = 100.0;
inline constexpr double kRhatLimit = 1.01;

// `v` by the printf `format` (one double), or "NA" when it is not finite.
std::string number_or_na(const char* format, double v);

// What a row says about convergence: with one chain its effective sample
// size, with several its R-hat.
struct ConvergenceCheck {
  enum class Verdict {
    fine,
    weak,          // computed, and under kEssLeast or above kRhatLimit
    not_computed,  // written NA; `why` says why
  };
  enum class Why {
    none,
    too_few_draws,  // fewer than 4 per chain
    all_equal,      // every draw the same (the effective sample size only)
    not_finite,     // a draw that is infinite or not a number
  };
  std::string name;
  double value = 0.0;  // the effective sample size or R-hat
  Verdict verdict = Verdict::fine;
  Why why = Why::none;
};

// One row of the table, without its line end: name, mean, sd, the three
// quantiles of all draws, the pooled effective sample size, chain 1's Geweke
// z and, with several chains, the split R-hat. `per_chain` holds the
// scalar's draws in every chain, all of one length, at least one each.
std::string posterior_row(const std::string& name, std::span<const std::vector<double>> per_chain,
                          ConvergenceCheck& check);

// The warnings (without the program's name) of the checks of every row, for
// `nchains` chains of `draws` draws each; `adaptive`: pwsurv-adaptive's run,
// whose advice differs. Scalars whose value is computed and too low or high
// are named, the worst first; a value that cannot be computed is said so in
// words, never listed as if it were over the limit.
std::vector<std::string> convergence_warnings(std::span<const ConvergenceCheck> checks,
                                              size_t nchains, int64_t draws, bool adaptive);

}  // namespace pwsurv
