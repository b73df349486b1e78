// The piecewise Weibull baseline: pieces, the cumulative hazard and the
// record log-likelihood.
#pragma once

#include <cmath>
#include <cstdint>

namespace pwsurv {

// H(t): the cumulative baseline hazard of time t (with tau(1) < t <=
// tau(nchg+2)), piece by piece from the first, each term added to the
// running sum. tau and rhop are 1-based.
inline double alfa(double rho, double lambda, double t, const int32_t* tau, const double* rhop) {
  double h = 0.0;
  for (int i = 1;; ++i) {
    double lo = tau[i], hi = tau[i + 1];
    if (t > lo && t <= hi)
      return (std::pow(t, rho) - std::pow(lo, rho)) * (std::pow(lambda, rho) * rhop[i]) + h;
    h = (std::pow(hi, rho) - std::pow(lo, rho)) * (std::pow(lambda, rho) * rhop[i]) + h;
  }
}

// The piece of time t: the largest j in 2..nchg+1 with t > tau(j), else 1.
inline int piece_of(double t, const int32_t* tau, int nchg) {
  int k = 1;
  for (int j = 2; j <= nchg + 1; ++j)
    if (t > tau[j]) k = j;
  return k;
}

// l_i of one record with relative risk rr: d log(hazard at t) - rr H(t), the
// hazard formed as (t' lambda)^(rho-1) (lambda rho) rhop(k) rr, with t' the
// time rounded to single precision. Returns the sum `acc` + l_i, added as
// the data log-likelihood adds it.
inline double add_record_loglik(double acc, double rho, double lambda, int32_t time, int32_t event,
                                double rr, const int32_t* tau, const double* rhop, int nchg) {
  double t = time, d = event;
  int k = piece_of(t, tau, nchg);
  double ts = static_cast<float>(time);
  double v = std::pow(ts * lambda, rho - 1.0) * (lambda * rho) * rhop[k] * rr;
  acc = d * std::log(v) + acc;
  double h = alfa(rho, lambda, t, tau, rhop);
  return acc - h * rr;
}

// The same for a record whose time is cut into n stretches, stretch k
// running over (start[k], start[k + 1]] (start[0] = 0, start[n] = time) with
// time-dependent terms eta[k]: the hazard carries the last stretch's terms,
// the cumulative hazard is the sum over stretches of rr exp(eta[k]) times
// the baseline's cumulative hazard over the stretch.
inline double add_stretched_record_loglik(double acc, double rho, double lambda, int32_t time,
                                          int32_t event, double rr, const int32_t* start,
                                          const double* eta, int n, const int32_t* tau,
                                          const double* rhop, int nchg) {
  double t = time, d = event;
  int k = piece_of(t, tau, nchg);
  double ts = static_cast<float>(time);
  double v =
      std::pow(ts * lambda, rho - 1.0) * (lambda * rho) * rhop[k] * rr * std::exp(eta[n - 1]);
  acc = d * std::log(v) + acc;
  double h = 0.0;
  for (int s = 0; s < n; ++s) {
    const double below = start[s] > 0 ? alfa(rho, lambda, start[s], tau, rhop) : 0.0;
    h += std::exp(eta[s]) * (alfa(rho, lambda, start[s + 1], tau, rhop) - below);
  }
  return acc - h * rr;
}

}  // namespace pwsurv
