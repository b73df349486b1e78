// The one rule by which pwsurv-adaptive tunes a proposal width in burn-in:
// after each batch of kTuningBatch iterations,
//   log w += gain * (rate - kTargetAcceptance),  gain = 2 / sqrt(batch number),
// rate the share of the batch's proposals taken, and w kept within
// 1e-4..100 times the width it started from. Every random-walk width
// (adaptive/tuning.h, through bounded_width) and every joint move's width
// (TunedWidth, retune) moves by it; only the change points' whole-number
// half-widths have bounds of their own (adaptive/tuning.h). After burn-in
// the widths stay as they are.
#pragma once

#include <cstdint>

namespace pwsurv {

inline constexpr int kTuningBatch = 50;
inline constexpr double kTargetAcceptance = 0.44;
inline constexpr double kLeastWidthFactor = 1e-4, kMostWidthFactor = 100.0;

// A joint move's width, with the proposals taken in the current batch of
// burn-in and after burn-in.
struct TunedWidth {
  double width = 0.1;
  double start = 0.1;  // the width tuning started from (for the bounds)
  int accepted = 0;    // in the current batch of burn-in
  int64_t total = 0;   // after burn-in
};

// A width that starts tuning at `width`.
constexpr TunedWidth tuned_from(double width) { return TunedWidth{width, width}; }

// The gain of batch number `batch` (1, 2, ...): 2 / sqrt(batch).
double batch_gain(int batch);

// `width` after a batch in which `accepted` of kTuningBatch proposals were
// taken, within the bounds around `start`.
double bounded_width(double width, double start, int accepted, double gain);

// Counts one proposal of the move: in the batch while tuning, else in total.
void count_taken(TunedWidth& w, bool taken, bool tuning);

// The batch's end: the width moves by bounded_width, the batch's count restarts.
void retune(TunedWidth& w, double gain);

}  // namespace pwsurv
