/*
 * Turns a batch's acceptance count into a bounded, multiplicative change of a proposal width;
 * count_taken gathers the count that retune then uses up.
 */
#include "adaptive/tuner.h"

#include <algorithm>
#include <cmath>

namespace pwsurv {

double batch_gain(int batch) { return 2.0 / std::sqrt(static_cast<double>(batch)); }

double bounded_width(double width, double start, int accepted, double gain) {
  const double rate = static_cast<double>(accepted) / kTuningBatch;
  // At gain 2, 50 of 50 taken multiplies the width by exp(1.12), about 3.06.
  const double w = width * std::exp(gain * (rate - kTargetAcceptance));
  return std::clamp(w, start * kLeastWidthFactor, start * kMostWidthFactor);
}

void count_taken(TunedWidth& w, bool taken, bool tuning) {
  if (tuning)
    w.accepted += taken;
  else
    w.total += taken;
}

void retune(TunedWidth& w, double gain) {
  w.width = bounded_width(w.width, w.start, w.accepted, gain);
  w.accepted = 0;
}

}  // namespace pwsurv
