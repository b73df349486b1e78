// Tuning of the random-walk proposal widths during burn-in, for the adaptive
// sampler: every Metropolis parameter moves its own width toward an
// acceptance rate of 0.44, batch by batch, with a gain that shrinks as the
// batches go by. After burn-in the widths stay as they are, so the sampling
// phase is an ordinary Metropolis chain.
#pragma once

#include <vector>

#include "model/config.h"
#include "sampler/chain.h"
#include "sampler/fast.h"

namespace pwsurv {

struct Tuner {
  static constexpr int kBatch = 50;         // iterations per batch
  static constexpr double kTarget = 0.44;   // acceptance rate aimed at
  int in_batch = 0;
  int batches = 0;
  int rho = 0, lambda = 0;
  std::vector<int> rhop, tau, b;  // acceptances in the current batch
  std::vector<double> tau_width;  // the change points' half-widths as reals
  Widths start;                   // the widths tuning started from (for bounds)
};

void start_tuning(const Config& cfg, const Widths& w, Tuner& t);

// Counts one iteration's acceptances; at the end of a batch moves every
// width: log w += gain * (rate - 0.44), gain = 2 / sqrt(batch number), kept
// within 1e-4..100 times its start (change points: half-widths 2..1000).
void tune_widths(const Config& cfg, const Acceptance& taken, Tuner& t, Widths& w);

}  // namespace pwsurv
