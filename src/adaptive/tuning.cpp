/*
 * Adjusts proposal widths from the acceptances of each iteration. start_tuning sizes the counters
 * and copies the widths as the centre of their bounds; tune_widths then runs once per iteration
 * and changes widths only when a batch fills. Change points keep a real-valued half-width beside
 * the whole number in use, so that small changes add up instead of being rounded away.
 */
#include "adaptive/tuning.h"

#include <algorithm>
#include <cmath>

namespace pwsurv {

Widths adaptive_widths(const Config& cfg) {
  Widths w = fixed_widths(cfg);
  w.rho = 0.05;
  w.lambda = 0.2;
  w.rhop.assign(cfg.nchg + 2, 0.2);
  if (cfg.ntdpar > 0) w.td.assign(cfg.ntdpar + 1, 0.5);
  return w;
}

void start_tuning(const Config& cfg, Widths& w, Tuner& t) {
  t = Tuner{};
  t.rhop.assign(cfg.nchg + 2, 0);
  t.tau.assign(cfg.nchg + 2, 0);
  t.b.assign(cfg.neff + cfg.nanim + 1, 0);
  t.td.assign(w.td.size(), 0);
  t.tau_width.assign(cfg.nchg + 2, 0.0);
  // Read before the hold below overwrites w.tau with 1, so that the release can restore the
  // clamped starting half-width.
  for (int k = 2; k <= cfg.nchg + 1; ++k)
    t.tau_width[k] = std::clamp(static_cast<double>(w.tau[k]), Tuner::kTauLeast, Tuner::kTauMost);
  t.start = w;
  // A burn-in of 1000 gives min(10, 1000 / 200) = 5 batches; one below 200 gives 0, and nothing is
  // held.
  t.hold_batches = std::min(Tuner::kHoldBatches, cfg.nburn / (4 * Tuner::kBatch));
  if (t.hold_batches > 0)
    for (int k = 2; k <= cfg.nchg + 1; ++k) w.tau[k] = 1;
}

namespace {

// The half-width of a change point after a batch at half-width w.tau[k].
double moved_tau(double width, int accepted, int half_width, double gain) {
  const double taken = static_cast<double>(accepted) / Tuner::kBatch;
  const double still = 1.0 / std::max(half_width, 1);  // proposals of no move
  // Half-width 10 with 23 of 50 taken gives (0.46 - 0.1) / 0.9 = 0.4; half-width 1 gives 0, which
  // also avoids dividing by zero.
  const double rate = still < 1.0 ? std::max(0.0, (taken - still) / (1.0 - still)) : 0.0;
  return std::clamp(width * std::exp(gain * (rate - Tuner::kTarget)), Tuner::kTauLeast,
                    Tuner::kTauMost);
}

}  // namespace

void tune_widths(const Config& cfg, const Acceptance& taken, Tuner& t, Widths& w) {
  t.rho += taken.rho;
  t.lambda += taken.lambda;
  for (int k = 2; k <= cfg.nchg + 1; ++k) {
    t.rhop[k] += taken.rhop[k];
    t.tau[k] += taken.tau[k];
  }
  const int n = cfg.neff + cfg.nanim;
  for (int j = 1; j <= n; ++j) t.b[j] += taken.b[j];
  for (size_t p = 1; p < t.td.size(); ++p) t.td[p] += taken.td[p];
  if (++t.in_batch < Tuner::kBatch) return;

  ++t.batches;
  const double gain = batch_gain(t.batches);
  w.rho = bounded_width(w.rho, t.start.rho, t.rho, gain);
  w.lambda = bounded_width(w.lambda, t.start.lambda, t.lambda, gain);
  for (int k = 2; k <= cfg.nchg + 1; ++k) {
    w.rhop[k] = bounded_width(w.rhop[k], t.start.rhop[k], t.rhop[k], gain);
    // The batch that ends the hold releases the change points at their
    // starting width; the batches after it tune them.
    if (t.batches > t.hold_batches)
      t.tau_width[k] = moved_tau(t.tau_width[k], t.tau[k], w.tau[k], gain);
    if (t.batches >= t.hold_batches) w.tau[k] = static_cast<int32_t>(std::lround(t.tau_width[k]));
  }
  for (int j = 1; j <= n; ++j) w.b[j] = bounded_width(w.b[j], t.start.b[j], t.b[j], gain);
  for (size_t p = 1; p < t.td.size(); ++p)
    w.td[p] = bounded_width(w.td[p], t.start.td[p], t.td[p], gain);

  // The counts restart but t.batches does not, so the gain keeps shrinking from batch to batch.
  t.in_batch = 0;
  t.rho = t.lambda = 0;
  std::fill(t.rhop.begin(), t.rhop.end(), 0);
  std::fill(t.tau.begin(), t.tau.end(), 0);
  std::fill(t.b.begin(), t.b.end(), 0);
  std::fill(t.td.begin(), t.td.end(), 0);
}

}  // namespace pwsurv
