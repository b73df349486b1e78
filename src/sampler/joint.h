// Joint proposals of the adaptive sampler: Metropolis moves along the
// ridges of the posterior that one-at-a-time steps cross slowly, made at the
// start of every iteration of pwsurv-adaptive (pwsurv never makes them).
//   shape:  rho by a random-walk step, lambda with it so that the baseline
//           cumulative hazard at a reference time t_ref (the geometric mean
//           of the event times) stays the same: (lambda' t_ref)^rho' =
//           (lambda t_ref)^rho. A random walk in (rho, rho log(lambda t_ref)),
//           so the acceptance ratio carries the Jacobian lambda / rho.
//   scale:  every animal's genetic value times c = exp(step), vara kept; the
//           ratio carries the likelihood, the pedigree prior
//           exp(-(c^2 - 1) a'A^-1 a / (2 vara)) and the Jacobian c^animals.
//   location: lambda^rho times e^d and every level of the first random
//           effect less d, which leaves every record's hazard unchanged.
//   contrast: every non-reference level of a fixed effect plus d and
//           lambda^rho times e^-d: only the records at the reference level
//           change their hazard (by e^-d).
// Their widths are tuned in burn-in toward 0.44 like the others and then
// frozen. They draw from a generator of their own, seeded per chain.
#pragma once

#include <cstdint>
#include <random>

#include "model/model.h"
#include "sampler/chain.h"
#include "sampler/fast.h"

namespace pwsurv {

struct JointMoves {
  double shape_width = 0.02;    // rho step (lambda follows)
  double scale_width = 0.1;     // step of log c
  double location_width = 0.1;  // step of log lambda^rho
  double log_tref = 0.0;
  double events = 0.0;        // sum of the event codes
  double events_log_t = 0.0;  // sum of event code times log(time)
  std::vector<double> risk;   // relative risks summed per distinct time
  int shape_taken = 0, scale_taken = 0, location_taken = 0;
  int64_t shape_total = 0, scale_total = 0, location_total = 0;  // taken after burn-in
  std::vector<double> contrast_width;  // per fixed effect
  std::vector<int> contrast_taken;
  std::vector<char> marked;            // per record, scratch of the contrast move
  int in_batch = 0, batches = 0;
  std::mt19937_64 gen;
};

void start_joint_moves(const Model& m, uint64_t seed, JointMoves& j);

// One shape, one location and one scale proposal, and one contrast proposal
// per fixed effect, on the chain's state (the fast tables must describe that
// state); tunes the widths in burn-in.
void joint_moves(const Model& m, Chain& c, FastState& f, JointMoves& j, bool tuning);

}  // namespace pwsurv
