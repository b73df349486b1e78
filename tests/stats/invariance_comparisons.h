// The invariance test's comparisons of a kernel's draws with the reference's.
#pragma once

#include <span>

namespace pwsurv::invariance {

// Effective sample size, at most the number of draws (an estimate above it
// would only narrow the error bars).
double capped_ess(std::span<const double> x);

struct Comparison {
  double z = 0.0, z_p = 1.0;  // difference of the chains' means over its Monte Carlo error
  double ks_p = 1.0;          // of the thinned draws
  double moved_z = 0.0, moved_p = 1.0;    // mean difference after the moves alone, likewise
  double spread_z = 0.0, spread_p = 1.0;  // change of the squared distance from the mean, likewise
  bool off(double level) const {
    return z_p < level || ks_p < level || moved_p < level || spread_p < level;
  }
};

// The kernel's draws `x` against the reference's `ref`, and the differences
// `moved` that the kernel's moves alone made from the reference's states
// `starts`.
Comparison compare(std::span<const double> x, std::span<const double> ref,
                   std::span<const double> moved, std::span<const double> starts);

}  // namespace pwsurv::invariance
