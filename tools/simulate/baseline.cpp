// The piecewise Weibull baseline of the truth: its cumulative hazard, the
// inversion that draws times from it, and its default change times.
#include <cmath>

#include "simulate_parts.h"

namespace pwsurv::simulate {

double cumulative_hazard(const TrueBaseline& b, double t) {
  const int pieces = b.pieces();
  double h = 0;
  for (int k = 1; k <= pieces; ++k) {
    double lo = std::pow(b.lambda * b.tau[k], b.rho);
    if (k == pieces || t <= b.tau[k + 1])
      return h + b.rhop[k] * (std::pow(b.lambda * t, b.rho) - lo);
    h += b.rhop[k] * (std::pow(b.lambda * b.tau[k + 1], b.rho) - lo);
  }
  return h;
}

double invert_cumulative_hazard(const TrueBaseline& b, double h) {
  const int pieces = b.pieces();
  double below = 0;  // H0 at the start of piece k
  for (int k = 1; k <= pieces; ++k) {
    double lo = std::pow(b.lambda * b.tau[k], b.rho);
    double piece = k < pieces ? b.rhop[k] * (std::pow(b.lambda * b.tau[k + 1], b.rho) - lo) : 0.0;
    if (k == pieces || h <= below + piece)
      return std::pow(lo + (h - below) / b.rhop[k], 1.0 / b.rho) / b.lambda;
    below += piece;
  }
  return 0;  // not reached: the last piece takes every h
}

std::vector<double> quantile_change_times(double rho, double lambda,
                                          const std::vector<double>& multipliers) {
  const int nchg = static_cast<int>(multipliers.size());
  TrueBaseline b;
  b.rho = rho;
  b.lambda = lambda;
  std::vector<double> times;
  for (int k = 1; k <= nchg; ++k) {
    double p = static_cast<double>(k) / (nchg + 1);
    // Pieces 1..k are known; the k-th runs to infinity for now.
    double t = std::round(invert_cumulative_hazard(b, -std::log1p(-p)));
    times.push_back(t);
    b.tau.push_back(t);
    b.rhop.push_back(multipliers[k - 1]);
  }
  return times;
}

// The baseline hazard the options describe, default change times and
// multipliers filled in.
TrueBaseline baseline_of(const Options& o) {
  TrueBaseline b;
  b.rho = o.rho;
  b.lambda = o.lambda;
  const std::vector<double> mult = multipliers_of(o);
  const std::vector<double> change =
      o.change_times.empty() ? quantile_change_times(o.rho, o.lambda, mult) : o.change_times;
  for (int k = 0; k < o.change_points; ++k) {
    b.tau.push_back(change[k]);
    b.rhop.push_back(mult[k]);
  }
  return b;
}

}  // namespace pwsurv::simulate
