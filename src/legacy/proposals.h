// pwsurv's random-walk proposals, shared by its fast and its straightforward
// updates: each draws from the primary generator (Chain::seed), and draws
// again while the proposal is inadmissible.
#pragma once

#include <cstdint>

#include "random/random.h"
#include "sampler/chain.h"

namespace pwsurv::legacy {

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

// An effect level's or an animal's proposal (solution position j).
inline double propose_solution(Chain& c, const Widths& w, int j) {
  double u;
  unif(c.seed, u);
  return w.b[j] * (u - 0.5) + c.b[j];
}

}  // namespace pwsurv::legacy
