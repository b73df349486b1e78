// The state of the Markov chain, its starting values and one iteration.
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
// exact arithmetic of its proposals (w/2 of a single-precision w is exact):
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
  // Newton step (sampler/fast.h), 1..nanim, set in burn-in; empty when the
  // animals take random-walk steps of b's widths instead.
  std::vector<double> animal_curvature;
};
Widths fixed_widths(const Config& cfg);

struct Chain {
  double seed = 91210.0;  // primary generator state (pwsurv)
  Stream stream;          // the generator of pwsurv-adaptive (sampler/draws.h)

  double rho = 0.0, lambda = 0.0, vara = 0.0;
  std::vector<double> rhop;  // 1..nchg+1 (room for the trace line's five)
  std::vector<int32_t> tau;  // 1..nchg+2
  std::vector<double> b;     // 1..neff+nanim: effects, then animals
  std::vector<double> rr;    // 1..ndat: relative risk exp(eta) of each record (without
                             // its time-dependent terms, which sampler/fast.h keeps)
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
  std::vector<double> b_mean;  // 1..neff+nanim: the solutions' posterior means
  std::vector<double> td_mean;  // 1..ntdpar: the time-dependent parameters' means

  int64_t iter = 0;
  std::vector<char> tau_stuck_warned;  // per change point
  std::vector<std::string> warnings;   // for standard error: the driver adds the program's name
};

// Starting values, in the fixed draw order: rho, lambda, the multipliers, the
// change points at event-time ranks, every effect and animal, vara, varr; the
// posterior sums; the relative risks. Fails when there are fewer than nchg+1
// events to place the change points.
std::optional<Fault> start_chain(const Model& m, Chain& c);
// The same drawn from the chain's stream (pwsurv-adaptive), with the change
// points spread by the chain's index (0 for the first; see
// dispersed_change_points), so that chains start in different places.
std::optional<Fault> start_chain_exact(const Model& m, Chain& c, size_t chain = 0);

// The posterior-mean divisor: niter in single precision.
inline double niter_divisor(const Config& cfg) {
  return static_cast<double>(static_cast<float>(cfg.niter));
}

// The variance draws of the sweep (they hold no hazard): pwsurv's windowed
// draw (Legacy), or the exact one from the chain's stream (Exact, where
// `kiss` goes unused, and vara's sum over A^-1 runs in blocks on `workers`,
// parallel/blocks.h, unless `quadratic` gives it); sampler/draws.h.
struct Legacy;
class Workers;
template <class Kind = Legacy>
std::optional<Fault> draw_varr(const Model& m, Chain& c, KissState& kiss);
template <class Kind = Legacy>
std::optional<Fault> draw_vara(const Model& m, Chain& c, KissState& kiss,
                               Workers* workers = nullptr, const double* quadratic = nullptr);

// pwsurv-adaptive's x'A^-1 x of the animals' values, summed over A^-1 in
// blocks on `workers` (parallel/blocks.h).
double animal_quadratic_form(const Model& m, const Chain& c, Workers* workers);

// Whether change point k has any admissible proposal from where it stands;
// records a warning the first time it has none.
bool tau_can_move(Chain& c, const Widths& w, int k);

}  // namespace pwsurv
