// The state of the Markov chain and what both programs' iterations share:
// the proposal widths, the parts of the starting values, the acceptances.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/model.h"
#include "random/random.h"
#include "random/stream.h"
#include "textio/fault.h"

namespace pwsurv {

// Random-walk proposal widths. pwsurv's are fixed; the forms below keep the
// exact arithmetic of its proposals (legacy/proposals.h; w/2 of a
// single-precision w is exact):
//   rho:     w (u - 0.5) + rho           w = 0.05f
//   lambda:  lambda + (w u - w/2)        w = 0.0002f
//   rhop(k): (w u - w/2) + rhop(k)       w = 0.2f
//   tau(k):  tau(k) + trunc(2h u - h)    h = 10 (steps of -9..9)
//   b(j):    w (u - 0.5) + b(j)          w = 1 (effects and animals)
struct Widths {
  double rho = static_cast<double>(0.05f);
  double lambda = static_cast<double>(0.0002f);
  std::vector<double> rhop;  // 1..nchg+1
  std::vector<int32_t> tau;  // 1..nchg+1
  std::vector<double> b;     // 1..neff+nanim
  std::vector<double> td;    // 1..ntdpar: the time-dependent parameters (pwsurv-adaptive)
  // pwsurv-adaptive: the curvature of each animal's record term for its
  // Newton step (adaptive/sweep/updates.h), 1..nanim, set in burn-in; empty when the
  // animals take random-walk steps of b's widths instead.
  std::vector<double> animal_curvature;
};
Widths fixed_widths(const Config& cfg);

struct Chain {
  double seed = 91210.0;  // primary generator state (pwsurv)
  Stream stream;          // the generator of pwsurv-adaptive (random/stream.h)

  double rho = 0.0, lambda = 0.0, vara = 0.0;
  std::vector<double> rhop;  // 1..nchg+1 (room for the trace line's five)
  std::vector<int32_t> tau;  // 1..nchg+2
  std::vector<double> b;     // 1..neff+nanim: effects, then animals
  std::vector<double> rr;    // 1..ndat: relative risk exp(eta) of each record (without
                             // its time-dependent terms, which adaptive/sweep/updates.h keeps)
  std::vector<double> varr;  // 1..nran
  // pwsurv-adaptive's time-dependent parameters (empty when it fits none):
  // their values 1..ntdpar (model/model.h; a fixed effect's level 1 stays 0)
  // and the random ones' variances 1..ntdr.
  std::vector<double> td;
  std::vector<double> tdvarr;

  // Posterior means, added to after burn-in.
  double rhom = 0.0, lambdam = 0.0, llm = 0.0;
  double loglik = 0.0;  // the data log-likelihood of the last iteration after burn-in
  std::vector<double> rhopm, taum;
  std::vector<double> b_mean;   // 1..neff+nanim: the solutions' posterior means
  std::vector<double> td_mean;  // 1..ntdpar: the time-dependent parameters' means

  int64_t iter = 0;
  std::vector<char> tau_stuck_warned;  // per change point
  std::vector<std::string> warnings;   // for standard error: the driver adds the program's name
};

// The parts of the starting values both programs share (each draws its
// values from its own generator: legacy/start.h, adaptive/sweep/updates.h):
// storage for every parameter and sum (at least the five change points and
// multipliers of the trace line and the six solutions of the progress line;
// unused positions stay 0), with tau(nchg+2) at the largest time;
void size_chain(const Model& m, Chain& c);
// the change points tau(2..nchg+1) from `start` (sampler/change_points.h),
// failing when it is empty: fewer than nchg+1 events to place them;
std::optional<Fault> set_change_points(const Model& m, Chain& c, const std::vector<int32_t>& start);
// the posterior sums at their start, and the relative risks from the
// starting effects and animals.
void start_sums_and_risks(const Model& m, Chain& c);

// The posterior-mean divisor: niter in single precision.
inline double niter_divisor(const Config& cfg) {
  return static_cast<double>(static_cast<float>(cfg.niter));
}

// The fault of a variance that cannot be drawn: its scale s and degrees of
// freedom nu must both be positive and finite.
Fault stuck_variance(const std::string& what, double s, double nu);

// The random effect that owns effect equation j (a random level).
inline int random_effect_of(const Config& cfg, int j) {
  int e = cfg.nfixeq + cfg.ncov, k = 0;
  while (e < j) {
    k = k + 1;
    e = e + cfg.neq[cfg.nfix + k];
  }
  return k;
}

// Whether the chain's current iteration (c.iter) is a sample: past burn-in.
inline bool after_burn_in(const Config& cfg, const Chain& c) { return c.iter > cfg.nburn; }

// Which proposals one iteration took, for tuning proposal widths.
struct Acceptance {
  bool rho = false, lambda = false;
  std::vector<char> rhop, tau, b;  // 1-based like the parameters
  std::vector<char> td;            // 1..ntdpar (pwsurv-adaptive)
};

// The change point's running mean: the quotient formed in single precision.
inline void add_tau_mean(const Config& cfg, Chain& c, int k) {
  c.taum[k] =
      static_cast<double>(static_cast<float>(c.tau[k]) / static_cast<float>(cfg.niter)) + c.taum[k];
}

// Whether change point k has any admissible proposal from where it stands;
// records a warning the first time it has none.
bool tau_can_move(Chain& c, const Widths& w, int k);

}  // namespace pwsurv
