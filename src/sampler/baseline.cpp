/*
 * Fills the cumulative hazard at each time in one forward pass: tables per piece come first,
 * indexed from 1, then a walk over the times in which the piece index only moves up, which is why
 * the times must ascend.
 */
#include "sampler/baseline.h"

#include <cmath>

namespace pwsurv {

void baseline_over(double rho, double lambda, const int32_t* tau, const double* rhop, int nchg,
                   const std::vector<double>& times, size_t n, const std::vector<double>& tpow,
                   Baseline& out) {
  out.taupow.resize(nchg + 3);
  out.scale.resize(nchg + 2);
  out.below.resize(nchg + 2);
  out.piece.resize(times.size());
  out.h.resize(times.size());
  for (int j = 1; j <= nchg + 2; ++j) out.taupow[j] = std::pow(static_cast<double>(tau[j]), rho);
  const double lp = std::pow(lambda, rho);
  for (int j = 1; j <= nchg + 1; ++j) out.scale[j] = lp * rhop[j];
  out.below[1] = 0.0;
  for (int j = 1; j <= nchg; ++j)
    out.below[j + 1] = (out.taupow[j + 1] - out.taupow[j]) * out.scale[j] + out.below[j];
  // A time equal to tau(k + 1) still belongs to piece k.
  int k = 1;
  for (size_t u = 0; u < n; ++u) {
    const double t = times[u];
    while (k < nchg + 1 && t > tau[k + 1]) ++k;
    out.piece[u] = k;
    out.h[u] = (tpow[u] - out.taupow[k]) * out.scale[k] + out.below[k];
  }
}

}  // namespace pwsurv
