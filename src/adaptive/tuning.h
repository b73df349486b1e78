// Tuning of the random-walk proposal widths (Widths) during burn-in, for the
// adaptive sampler: every Metropolis parameter moves its own width toward an
// acceptance rate of 0.44, batch by batch, with a gain that shrinks as the
// batches go by, by the rule of adaptive/tuner.h that the joint moves'
// widths follow too. After burn-in the widths stay as they are, so the sampling
// phase is an ordinary Metropolis chain.
//
// Change points differ in three ways:
//   - they are held where they start for the first batches, while rho,
//     lambda and the effects leave their arbitrary starting values. A change
//     point free to move in that phase chases the misfit of a wrong Weibull
//     shape (a rho too large is offset by an early drop of the hazard), and
//     the compensation can settle into a minor mode that one-at-a-time steps
//     never leave;
//   - their rate counts the proposals that move: a half-width h proposes no
//     move with probability 1/h, and such a proposal is always "taken";
//   - their half-width stays within 10..100 time units: a change point is a
//     whole number, and when its posterior spans only a few units no step
//     reaches 0.44 among the moves, yet steps of up to 9 units (pwsurv's) mix
//     it best; above 100, proposals cut off at the window between the
//     neighbouring change points favour its middle.
#pragma once

#include <vector>

#include "adaptive/sweep/sweep.h"
#include "adaptive/tuner.h"
#include "model/config.h"
#include "sampler/chain.h"

namespace pwsurv {

struct Tuner {
  static constexpr int kBatch = kTuningBatch;
  static constexpr double kTarget = kTargetAcceptance;
  static constexpr int kHoldBatches = 10;  // change points held (at most a quarter of burn-in)
  static constexpr double kTauLeast = 10.0, kTauMost = 100.0;  // change-point half-widths
  int in_batch = 0;
  int batches = 0;
  int hold_batches = 0;  // batches during which the change points stay still
  int rho = 0, lambda = 0;
  std::vector<int> rhop, tau, b;  // acceptances in the current batch
  std::vector<int> td;            // the same for the time-dependent parameters
  std::vector<double> tau_width;  // the change points' half-widths as reals
  Widths start;                   // the widths tuning started from (for bounds)
};

// The widths pwsurv-adaptive starts from: rho, lambda and the multipliers
// move on the log scale (steps of log x uniform on +-w/2), the change points
// and solutions as in pwsurv.
Widths adaptive_widths(const Config& cfg);

// Starts tuning from the widths `w`; holds the change points still (half-width
// 1 proposes no move) when the burn-in is long enough for it.
void start_tuning(const Config& cfg, Widths& w, Tuner& t);

// Counts one iteration's acceptances; at the end of a batch moves every
// width by bounded_width (adaptive/tuner.h); change points as described above.
void tune_widths(const Config& cfg, const Acceptance& taken, Tuner& t, Widths& w);

}  // namespace pwsurv
