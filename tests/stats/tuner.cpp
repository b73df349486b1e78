// The adaptive sampler's width tuning, batch by batch: the change points'
// hold at the start of burn-in and their bounds, the other widths' moves
// toward the target acceptance rate, and the joint moves' widths under the
// same rule.
#include "adaptive/tuner.h"

#include <gtest/gtest.h>

#include "adaptive/tuning.h"

namespace pwsurv {
namespace {

// One change point, one effect, one animal.
Config small_config(int32_t nburn) {
  Config cfg;
  cfg.nchg = 1;
  cfg.neff = 1;
  cfg.nanim = 1;
  cfg.nburn = nburn;
  return cfg;
}

// Feeds one batch in which the first `taken` iterations accepted every
// proposal and the rest none.
void batch(const Config& cfg, int taken, Tuner& t, Widths& w) {
  Acceptance a;
  a.rhop.assign(cfg.nchg + 2, 0);
  a.tau.assign(cfg.nchg + 2, 0);
  a.b.assign(cfg.neff + cfg.nanim + 1, 0);
  for (int i = 0; i < Tuner::kBatch; ++i) {
    const char yes = i < taken;
    a.rho = a.lambda = yes;
    a.rhop[2] = a.tau[2] = yes;
    a.b[1] = a.b[2] = yes;
    tune_widths(cfg, a, t, w);
  }
}

TEST(Tuner, HoldsTheChangePointsAtTheStartOfBurnIn) {
  const Config cfg = small_config(4000);
  Widths w = fixed_widths(cfg);
  Tuner t;
  start_tuning(cfg, w, t);
  EXPECT_EQ(w.tau[2], 1) << "a half-width of 1 proposes no move";
  for (int b = 1; b < Tuner::kHoldBatches; ++b) {
    batch(cfg, Tuner::kBatch, t, w);
    EXPECT_EQ(w.tau[2], 1) << "batch " << b;
  }
  batch(cfg, Tuner::kBatch, t, w);
  EXPECT_EQ(w.tau[2], 10) << "released at pwsurv's half-width";
  batch(cfg, Tuner::kBatch, t, w);
  EXPECT_GT(w.tau[2], 10) << "then tuned: every move taken widens the steps";
}

TEST(Tuner, HoldsNoMoreThanAQuarterOfBurnIn) {
  struct Case {
    int32_t nburn;
    int hold_batches;
  };
  for (const Case c : {Case{150, 0}, Case{450, 2}, Case{1000, 5}, Case{100000, 10}}) {
    const Config cfg = small_config(c.nburn);
    Widths w = fixed_widths(cfg);
    Tuner t;
    start_tuning(cfg, w, t);
    EXPECT_EQ(t.hold_batches, c.hold_batches) << "burn-in " << c.nburn;
    EXPECT_EQ(w.tau[2], c.hold_batches > 0 ? 1 : 10) << "burn-in " << c.nburn;
  }
}

TEST(Tuner, ChangePointHalfWidthsStayWithinTheirBounds) {
  const Config cfg = small_config(0);  // no hold
  Widths w = fixed_widths(cfg);
  Tuner t;
  start_tuning(cfg, w, t);
  for (int b = 0; b < 5; ++b) batch(cfg, 0, t, w);
  EXPECT_EQ(w.tau[2], 10) << "no narrower than pwsurv's steps";
  for (int b = 0; b < 200; ++b) batch(cfg, Tuner::kBatch, t, w);
  EXPECT_EQ(w.tau[2], 100);
}

TEST(Tuner, OtherWidthsMoveTowardTheTargetRate) {
  const Config cfg = small_config(0);
  const Widths start = fixed_widths(cfg);
  struct Case {
    int taken;  // of a batch of 50
    int sign;   // of the change of every width
  };
  for (const Case c : {Case{0, -1}, Case{10, -1}, Case{35, 1}, Case{50, 1}}) {
    Widths w = start;
    Tuner t;
    start_tuning(cfg, w, t);
    batch(cfg, c.taken, t, w);
    const double moves[] = {w.rho - start.rho, w.lambda - start.lambda, w.rhop[2] - start.rhop[2],
                            w.b[1] - start.b[1], w.b[2] - start.b[2]};
    for (double d : moves) EXPECT_EQ(d > 0 ? 1 : -1, c.sign) << c.taken << " of 50 taken";
  }
  Widths w = start;
  Tuner t;
  start_tuning(cfg, w, t);
  for (int b = 0; b < 2000; ++b) batch(cfg, Tuner::kBatch, t, w);
  EXPECT_DOUBLE_EQ(w.b[1], 100.0 * start.b[1]) << "at most 100 times the start";
}

// A joint move's width and a random-walk width that start alike and see the
// same batches stay alike, bit for bit, up to the upper bound and down to
// the lower one.
TEST(Tuner, JointMoveWidthsFollowTheSameRule) {
  const Config cfg = small_config(0);
  Widths w = fixed_widths(cfg);
  Tuner t;
  start_tuning(cfg, w, t);
  const double start = w.rho;
  TunedWidth joint = tuned_from(start);
  for (int b = 1; b <= 2500; ++b) {
    const int taken = b <= 500 ? kTuningBatch : b <= 510 ? 30 : 0;
    batch(cfg, taken, t, w);
    for (int i = 0; i < kTuningBatch; ++i) count_taken(joint, i < taken, true);
    retune(joint, batch_gain(b));
    ASSERT_EQ(joint.width, w.rho) << "batch " << b;
    ASSERT_EQ(joint.accepted, 0);
    if (b == 500) {
      EXPECT_DOUBLE_EQ(joint.width, kMostWidthFactor * start);
    }
  }
  EXPECT_DOUBLE_EQ(joint.width, kLeastWidthFactor * start);
  EXPECT_EQ(joint.total, 0) << "burn-in's proposals are not counted in the total";
}

}  // namespace
}  // namespace pwsurv
