// pwsurv-adaptive's draws: the Metropolis decision and the proposals that
// need more than a uniform, each from the chain's stream or a substream of
// it (random/stream.h), never drawing again, so that each is a proper
// Metropolis proposal.
#pragma once

#include <cmath>
#include <cstdint>

#include "random/stream.h"
#include "sampler/chain.h"

namespace pwsurv {

// The Metropolis decision: takes the proposal when llnew > llold, otherwise
// with probability exp(llnew - llold) from a uniform of `s`; a not-a-number
// rejects.
inline void decide(double llold, double llnew, double& par, double prop, Stream& s) {
  if (llnew > llold) {
    par = prop;
    return;
  }
  if (std::exp(llnew - llold) > s.uniform()) par = prop;
}

// The log of a positive parameter's multiplier, uniform on (-w/2, w/2);
// x' = x e^step, and the acceptance ratio carries the Jacobian x'/x, that is
// + step on the log scale.
inline double log_step(Chain& c, double w) { return w * (c.stream.uniform() - 0.5); }

// Change point k's proposal, a whole-number step of -(h-1)..h-1 drawn as
// pwsurv draws it (a symmetric step); when it leaves the window (more than
// 50 above the change point below and 50 below the one above, not below 0,
// not above `ceiling`, the prior's bound) it returns false and the change
// point stays where it is.
inline bool propose_tau_or_stay(Chain& c, const Widths& w, int k, int64_t ceiling, int32_t& to) {
  const double h = w.tau[k];
  const int64_t s = static_cast<int64_t>((h + h) * c.stream.uniform() - h);
  const int64_t prop = int64_t{c.tau[k]} + s;
  if (prop < 0 || prop <= int64_t{c.tau[k - 1]} + 50 || prop >= int64_t{c.tau[k + 1]} - 50 ||
      prop > ceiling)
    return false;
  to = static_cast<int32_t>(prop);
  return true;
}

}  // namespace pwsurv
