// The random-walk proposals of every update, shared by the straightforward
// and the fast updates. pwsurv's draw from the primary generator, and draw
// again while the proposal is inadmissible; pwsurv-adaptive's (the
// log-scale step and the change point that may stay) draw from the chain's
// stream and never draw again, so that each is a proper Metropolis proposal.
#pragma once

#include <cstdint>

#include "model/config.h"
#include "random/random.h"
#include "sampler/chain.h"

namespace pwsurv {

inline double propose_rho(Chain& c, const Widths& w) {
  double prop, u;
  do {
    unif(c.seed, u);
    prop = w.rho * (u - 0.5) + c.rho;
  } while (prop < 0);
  return prop;
}

inline double propose_lambda(Chain& c, const Widths& w) {
  const double half = w.lambda / 2.0;
  double prop, u;
  do {
    unif(c.seed, u);
    prop = c.lambda + (w.lambda * u - half);
  } while (prop < 0);
  return prop;
}

inline double propose_rhop(Chain& c, const Widths& w, int k) {
  const double half = w.rhop[k] / 2.0;
  double prop, u;
  do {
    unif(c.seed, u);
    prop = (w.rhop[k] * u - half) + c.rhop[k];
  } while (prop < 0);
  return prop;
}

// A whole-number step, the sum formed in single precision; kept strictly
// more than 50 above the change point below and 50 below the one above.
// Only called when tau_can_move() says an admissible step exists.
inline double propose_tau(Chain& c, const Widths& w, int k) {
  const double h = w.tau[k];
  double prop, u;
  do {
    unif(c.seed, u);
    int32_t s = static_cast<int32_t>((h + h) * u - h);
    prop = static_cast<float>(c.tau[k]) + static_cast<float>(s);
  } while (prop < 0 || prop <= c.tau[k - 1] + 50 || prop >= c.tau[k + 1] - 50);
  return prop;
}

// pwsurv-adaptive: the log of a positive parameter's multiplier, uniform on
// (-w/2, w/2); x' = x e^step, and the acceptance ratio carries the Jacobian
// x'/x, that is + step on the log scale.
inline double log_step(Chain& c, double w) { return w * (c.stream.uniform() - 0.5); }

// pwsurv-adaptive: change point k's proposal, a whole-number step of
// -(h-1)..h-1 drawn as pwsurv draws it (a symmetric step); when it leaves the
// window (more than 50 above the change point below and 50 below the one
// above, not below 0) it returns false and the change point stays where it is.
inline bool propose_tau_or_stay(Chain& c, const Widths& w, int k, int32_t& to) {
  const double h = w.tau[k];
  const int64_t s = static_cast<int64_t>((h + h) * c.stream.uniform() - h);
  const int64_t prop = int64_t{c.tau[k]} + s;
  if (prop < 0 || prop <= int64_t{c.tau[k - 1]} + 50 || prop >= int64_t{c.tau[k + 1]} - 50)
    return false;
  to = static_cast<int32_t>(prop);
  return true;
}

// An effect level's or an animal's proposal (solution position j).
inline double propose_solution(Chain& c, const Widths& w, int j) {
  double u;
  unif(c.seed, u);
  return w.b[j] * (u - 0.5) + c.b[j];
}

// The random effect that owns effect equation j (a random level).
inline int random_effect_of(const Config& cfg, int j) {
  int e = cfg.nfixeq + cfg.ncov, k = 0;
  while (e < j) {
    k = k + 1;
    e = e + cfg.neq[cfg.nfix + k];
  }
  return k;
}

}  // namespace pwsurv
