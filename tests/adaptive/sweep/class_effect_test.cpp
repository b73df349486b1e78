// pwsurv-adaptive sums a class effect's levels updated side by side record by
// record (one pass over the records for every level's sums, a second for the
// risks of the levels that moved) rather than level by level along its rows.
// Both read the same proposals and decisions from each level's substream, so
// from one state the two must make the same chain, up to the rounding of the
// sums' order; and the tables the chain keeps must still describe its
// values: each record's risk the exp of its linear predictor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "adaptive/schedule.h"
#include "adaptive/sweep/sweep.h"
#include "adaptive/tuning.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"
#include "support/random_models.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;
using namespace pwsurv::testing;

// 1,500 records of 1,500 unrelated animals, a fixed effect of 3 levels, a
// covariate, a random effect of `levels` levels, a change point.
Model class_model(int levels) {
  RandomPlan plan;
  plan.animals = plan.records = 1500;
  plan.fixed = {3};
  plan.covariates = 1;
  plan.random = {levels};
  plan.time = [](int, Draws& d) { return pick(d, 1, 700); };
  plan.censored = [](int i) { return i % 4 == 0; };
  plan.covariate = [](int, int, Draws& d) { return 0.1 * pick(d, -10, 10); };
  return random_model(plan, 23, 1);
}

struct ChainRun {
  Chain c;
  SweepTables f;
};

// A chain from its exact start, its effects' classes prepared, the random
// effect's summed record by record or (when `by_levels`) along its rows.
ChainRun started(const Model& m, bool by_levels) {
  ChainRun r;
  EXPECT_FALSE(start_adaptive_chain(m, r.c));
  r.c.varr[1] = 0.3;
  prepare_tables(m, r.c, r.f);
  KissState kiss;
  Acceptance taken;
  const Widths w = adaptive_widths(m.cfg);
  r.c.iter = 1;
  EXPECT_FALSE(adaptive_sweep(m, r.c, r.f, w, taken));
  bool marked = false;
  for (EffectClass& k : r.f.side.classes)
    if (k.by_records) {
      marked = true;
      if (by_levels) k.by_records = false;
    }
  EXPECT_TRUE(marked) << "the random effect is summed record by record";
  return r;
}

TEST(ClassEffects, RecordByRecordMakesTheChainOfLevelByLevel) {
  // Levels side by side because they are many, and because their rows are short.
  for (const int levels : {120, 12}) {
    SCOPED_TRACE(std::to_string(levels) + " levels");
    const Model m = class_model(levels);
    ChainRun records = started(m, false), rows = started(m, true);
    const Widths w = adaptive_widths(m.cfg);
    KissState kiss_records, kiss_rows;
    Acceptance taken_records, taken_rows;
    int moved = 0;
    for (int64_t iter = 2; iter <= 30; ++iter) {
      records.c.iter = rows.c.iter = iter;
      ASSERT_FALSE(adaptive_sweep(m, records.c, records.f, w, taken_records));
      ASSERT_FALSE(adaptive_sweep(m, rows.c, rows.f, w, taken_rows));
      for (int j = 1; j <= m.cfg.neff + m.cfg.nanim; ++j) {
        ASSERT_NEAR(records.c.b[j], rows.c.b[j], 1e-9)
            << "solution " << j << ", iteration " << iter;
        moved += taken_records.b[j];
      }
      ASSERT_NEAR(records.c.vara, rows.c.vara, 1e-9) << iter;
      ASSERT_NEAR(records.c.varr[1], rows.c.varr[1], 1e-9) << iter;
    }
    EXPECT_GT(moved, 1000);
    const std::vector<double> eta = linear_predictor(m, records.c);
    for (int i = 1; i <= m.cfg.ndat; ++i) {
      ASSERT_NEAR(records.c.rr[i], std::exp(eta[i]), 1e-9 * records.c.rr[i]) << "record " << i;
      ASSERT_NEAR(records.f.log_rr[i], eta[i], 1e-9) << "record " << i;
    }
  }
}

}  // namespace
}  // namespace pwsurv
