/*
 * Adapts proposal widths to acceptance counts. start_tuning runs first: it sizes the counters and
 * keeps the starting widths that bound later ones. Each tune_widths call then adds its counts, and
 * the call that fills a batch rescales the widths and clears the counts.
 */
#include "sampler/adaptive.h"

#include <algorithm>
#include <cmath>

namespace pwsurv {

void start_tuning(const Config& cfg, const Widths& w, Tuner& t) {
  t = Tuner{};
  t.rhop.assign(cfg.nchg + 2, 0);
  t.tau.assign(cfg.nchg + 2, 0);
  t.b.assign(cfg.neff + cfg.nanim + 1, 0);
  t.tau_width.assign(cfg.nchg + 2, 0.0);
  for (int k = 2; k <= cfg.nchg + 1; ++k) t.tau_width[k] = w.tau[k];
  t.start = w;
}

namespace {

// A rate above the target widens and one below it narrows; the limits follow start, so repeated
// batches cannot drift without bound.
double moved(double width, int accepted, double gain, double start) {
  double rate = static_cast<double>(accepted) / Tuner::kBatch;
  double w = width * std::exp(gain * (rate - Tuner::kTarget));
  return std::clamp(w, start * 1e-4, start * 100.0);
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
  if (++t.in_batch < Tuner::kBatch) return;

  ++t.batches;
  // The gain is 2 at the first batch and 1 at the fourth; batches is not cleared below, so the
  // steps keep shrinking.
  const double gain = 2.0 / std::sqrt(static_cast<double>(t.batches));
  w.rho = moved(w.rho, t.rho, gain, t.start.rho);
  w.lambda = moved(w.lambda, t.lambda, gain, t.start.lambda);
  for (int k = 2; k <= cfg.nchg + 1; ++k) {
    w.rhop[k] = moved(w.rhop[k], t.rhop[k], gain, t.start.rhop[k]);
    double rate = static_cast<double>(t.tau[k]) / Tuner::kBatch;
    // The unrounded width carries over between batches: 10 raised by 3 % is 10.3, a gain that
    // would be lost if the rounded 10 were the next base.
    t.tau_width[k] = std::clamp(t.tau_width[k] * std::exp(gain * (rate - Tuner::kTarget)), 2.0,
                                1000.0);
    w.tau[k] = static_cast<int32_t>(std::lround(t.tau_width[k]));
  }
  for (int j = 1; j <= n; ++j) w.b[j] = moved(w.b[j], t.b[j], gain, t.start.b[j]);

  t.in_batch = 0;
  t.rho = t.lambda = 0;
  std::fill(t.rhop.begin(), t.rhop.end(), 0);
  std::fill(t.tau.begin(), t.tau.end(), 0);
  std::fill(t.b.begin(), t.b.end(), 0);
}

}  // namespace pwsurv
