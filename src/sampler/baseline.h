// The baseline's cumulative hazard at every distinct record time, as both
// programs' updates keep it: the same operations as the piece-by-piece sum
// of likelihood/likelihood.h, formed once per distinct time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pwsurv {

// The cumulative hazard at every distinct record time for one baseline.
struct Baseline {
  std::vector<double> taupow;  // tau(j)^rho, 1..nchg+2
  std::vector<double> scale;   // lambda^rho * rhop(j), 1..nchg+1
  std::vector<double> below;   // H at tau(j): the pieces below j, in order
  std::vector<int32_t> piece;  // piece of each distinct time
  std::vector<double> h;       // H(t) per distinct time
};

// The whole pieces below in order, then the part of the piece that holds the
// time, for times[0 .. n), which ascend, tpow holding t^rho for this rho;
// piece and h sized for all of `times`, those from n on left to the caller.
void baseline_over(double rho, double lambda, const int32_t* tau, const double* rhop, int nchg,
                   const std::vector<double>& times, size_t n, const std::vector<double>& tpow,
                   Baseline& out);

// The same for every time.
inline void compute_baseline(double rho, double lambda, const int32_t* tau, const double* rhop,
                             int nchg, const std::vector<double>& times,
                             const std::vector<double>& tpow, Baseline& out) {
  baseline_over(rho, lambda, tau, rhop, nchg, times, times.size(), tpow, out);
}

}  // namespace pwsurv
