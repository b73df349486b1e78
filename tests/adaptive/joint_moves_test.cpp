// The joint moves of the adaptive sampler change many values at once and keep
// the chain's derived tables (every record's relative risk and its log, the
// cumulative hazards per distinct time) up to date by hand. After every round
// of moves those tables must still be what the chain's values give when built
// from scratch, and every move must have been taken at some point, so that the
// taken branch of each was checked as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "adaptive/schedule.h"
#include "adaptive/sweep/sweep.h"
#include "driver/chain_start.h"
#include "driver/loading.h"
#include "driver/run.h"
#include "legacy/start.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"
#include "support/random_models.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;
using namespace pwsurv::testing;

// 160 animals (the first 40 founders, the rest offspring of earlier ones),
// 120 records on the last 120 animals: a fixed effect of 3 levels, one
// covariate, a random effect of 5 levels, `nchg` change points; some
// records censored.
Model joint_model(int nchg) {
  RandomPlan plan;
  plan.animals = 160;
  plan.records = 120;
  plan.fixed = {3};
  plan.covariates = 1;
  plan.random = {5};
  plan.parents = [](int a, Draws& d) {
    if (a <= 40) return std::pair{0, 0};
    const int sire = pick(d, 1, 20);
    return std::pair{sire, pick(d, 21, a - 1)};
  };
  plan.time = [](int, Draws& d) { return pick(d, 1, 600); };
  plan.censored = [](int i) { return i % 4 == 0; };
  plan.covariate = [](int, int, Draws& d) { return std::round(normal(d) * 100) / 100; };
  plan.animal = [&plan](int i) { return plan.animals - plan.records + i; };
  return random_model(plan, 20261216, nchg);
}

void expect_tables_match_values(const Model& m, const Chain& c, const SweepTables& f, int round) {
  const Config& cfg = m.cfg;
  const std::vector<double> eta = linear_predictor(m, c);
  for (int i = 1; i <= cfg.ndat; ++i) {
    ASSERT_NEAR(std::log(c.rr[i]), eta[i], 1e-9) << "record " << i << ", round " << round;
    ASSERT_NEAR(f.log_rr[i], eta[i], 1e-9) << "record " << i << ", round " << round;
  }
  std::vector<double> tpow(f.times.size());
  // pwsurv-adaptive forms t^rho as e^(rho log t).
  for (size_t u = 0; u < f.times.size(); ++u) tpow[u] = std::exp(c.rho * std::log(f.times[u]));
  Baseline fresh;
  compute_baseline(c.rho, c.lambda, c.tau.data(), c.rhop.data(), cfg.nchg, f.times, tpow, fresh);
  for (size_t u = 0; u < f.times.size(); ++u)
    ASSERT_DOUBLE_EQ(f.cur.h[u], fresh.h[u]) << "time " << f.times[u] << ", round " << round;
  ASSERT_GT(c.vara, 0.0);
  for (int k = 2; k <= cfg.nchg + 1; ++k) {
    ASSERT_GT(c.tau[k], c.tau[k - 1] + 50) << "round " << round;
    ASSERT_LT(c.tau[k], c.tau[k + 1] - 50) << "round " << round;
  }
}

// Every move, then every move but the level draw: with it, the fixed
// effect's levels take the level draw instead of the contrast move and the
// Newton draws. Then every move with two change points, where the
// relocation moves them too.
TEST(JointMoves, KeepRisksAndHazardsInStepWithTheValues) {
  const Model one = joint_model(1), two = joint_model(2);
  for (const auto& [model, enabled] :
       {std::pair{&one, unsigned{kAllMoves}}, std::pair{&one, kAllMoves & ~unsigned{kLevelDraw}},
        std::pair{&two, unsigned{kAllMoves}}}) {
    const Model& m = *model;
    SCOPED_TRACE(std::to_string(m.cfg.nchg) + " change point(s), " +
                 (enabled == kAllMoves ? "every move" : "without the level draw"));
    Chain c;
    auto fault = legacy::start_chain(m, c);
    ASSERT_FALSE(fault) << describe(*fault);
    Widths w = fixed_widths(m.cfg);
    for (int k = 2; k <= m.cfg.nchg + 1; ++k) w.tau[k] = 10;
    SweepTables f;
    prepare_tables(m, c, f);
    JointMoves j;
    c.stream = Stream(7, 0);
    start_joint_moves(m, j);
    j.enabled = enabled;
    for (int round = 1; round <= 600; ++round) {
      c.iter = round;
      joint_moves(m, c, f, j, w, round <= 300);
      expect_tables_match_values(m, c, f, round);
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(j.baseline.shape.total, 0);
    EXPECT_GT(j.baseline.collapsed_shape.total, 0);
    EXPECT_GT(j.baseline.location.total, 0);
    EXPECT_GT(j.ridge.scale.total, 0);
    EXPECT_GT(j.ridge.ratio.total, 0);
    EXPECT_GT(j.frailty.move.total, 0);
    if (enabled & kLevelDraw) {
      EXPECT_GT(j.levels.total, 0);
      EXPECT_EQ(j.levels.contrast[1].total, 0) << "the level draw takes the contrast's place";
    } else {
      EXPECT_GT(j.levels.contrast[1].total, 0);
    }
    EXPECT_GT(j.change_points.local_total, 0);
    EXPECT_GT(j.change_points.block_total, 0);
    if (m.cfg.nchg >= 2) {
      EXPECT_GT(j.change_points.relocation_total, 0);
    }
    EXPECT_GT(j.coefficients.newton_total, 0);  // the covariate's, at least
    EXPECT_GT(j.animal_level.total, 0);
    EXPECT_GT(j.change_points.scales_total, 0);
    for (size_t e = 1; e < j.coefficients.shift.size(); ++e)
      EXPECT_GT(j.coefficients.shift[e].move.total, 0) << e;
    EXPECT_NE(j.frailty.slope, 0.0) << "learned in burn-in";
    ASSERT_EQ(j.frailty.rhop_slope.size(), static_cast<size_t>(m.cfg.nchg + 2))
        << "learned in burn-in";
    EXPECT_NE(j.frailty.rhop_slope[2], 0.0);
  }
}

// x'A^-1 x from the rows, as vara's draw forms it without help.
double quadratic_form(const Model& m, const std::vector<double>& b) {
  double s = 0.0;
  for (int a = 1; a <= m.cfg.nanim; ++a) {
    const RowView row = row_of(m.a, a);
    for (int64_t e = 0; e < row.size; ++e)
      s += row.val[e] * b[m.cfg.neff + a] * b[m.cfg.neff + row.col[e]];
  }
  return s;
}

TEST(JointMoves, AnimalsLevelDrawIsItsGaussianAndLeavesEveryHazard) {
  // From one state, many draws of the shift d of every animal: Gaussian with
  // the mean and variance that x'A^-1 x along 1 gives (formed here from three
  // points of that parabola), and every record's hazard the same after it.
  const Model m = joint_model(1);
  Chain c;
  auto fault = legacy::start_chain(m, c);
  ASSERT_FALSE(fault) << describe(*fault);
  c.vara = 0.5;
  for (int a = 1; a <= m.cfg.nanim; ++a) c.b[m.cfg.neff + a] = 0.1 * std::sin(a) + 0.05;
  SweepTables f;
  prepare_tables(m, c, f);
  std::vector<double> rr = linear_predictor(m, c);
  for (int i = 1; i <= m.cfg.ndat; ++i) f.log_rr[i] = rr[i], c.rr[i] = std::exp(rr[i]);
  JointMoves j;
  start_joint_moves(m, j);
  j.enabled = kAnimalLevelDraw;
  const Widths w = fixed_widths(m.cfg);
  std::vector<double> shifted = c.b;
  const auto along = [&](double t) {
    for (int g = m.cfg.neff + 1; g <= m.cfg.neff + m.cfg.nanim; ++g) shifted[g] = c.b[g] + t;
    return quadratic_form(m, shifted);
  };
  const double s0 = quadratic_form(m, c.b), up = along(1.0), down = along(-1.0);
  const double slope = (up - down) / 4.0, total = (up + down - 2.0 * s0) / 2.0;  // r'x and 1'A^-1 1
  const double mean = -slope / total, sd = std::sqrt(c.vara / total);
  const double loglik = data_loglik(m, c, f);

  constexpr int kDraws = 20000;
  std::vector<double> d(kDraws);
  for (int n = 0; n < kDraws; ++n) {
    Chain moved = c;
    SweepTables mf = f;
    moved.stream = Stream(31, n);
    joint_moves(m, moved, mf, j, w, false);
    d[n] = moved.b[m.cfg.neff + 1] - c.b[m.cfg.neff + 1];
    for (int a = 2; a <= m.cfg.nanim; ++a)
      ASSERT_NEAR(moved.b[m.cfg.neff + a] - c.b[m.cfg.neff + a], d[n], 1e-12);
    if (n < 20) {
      ASSERT_NEAR(data_loglik(m, moved, mf), loglik, 1e-9 * std::fabs(loglik));
      const std::vector<double> eta = linear_predictor(m, moved);
      for (int i = 1; i <= m.cfg.ndat; ++i) {
        ASSERT_NEAR(std::log(moved.rr[i]), eta[i], 1e-9) << "record " << i;
        ASSERT_NEAR(mf.log_rr[i], eta[i], 1e-9) << "record " << i;
      }
    }
  }
  std::sort(d.begin(), d.end());
  double distance = 0.0;
  for (int n = 0; n < kDraws; ++n) {
    const double p = 0.5 * std::erfc(-(d[n] - mean) / (sd * std::sqrt(2.0)));
    distance = std::max({distance, p - static_cast<double>(n) / kDraws, (n + 1.0) / kDraws - p});
  }
  EXPECT_LT(std::sqrt(static_cast<double>(kDraws)) * distance, 1.949);  // the 0.001 level
}

TEST(JointMoves, TheAnimalsQuadraticFormFollowsTheMovesAndTheSweep) {
  // vara's draw takes x'A^-1 x as the frailty move formed it and the moves
  // after it and the animals' Newton steps carried it along: after every
  // iteration it must be the form built from the values.
  const Model m = joint_model(1);
  ChainRun r;
  RunOptions o;
  o.adapt = o.joint = true;
  auto fault = start_chain_run(m, r, o, 0);
  ASSERT_FALSE(fault) << describe(*fault);
  int known = 0;
  for (int64_t iter = 1; iter <= 400; ++iter) {
    fault = step(m, r, iter, o);
    ASSERT_FALSE(fault) << describe(*fault);
    expect_tables_match_values(m, r.chain, r.adaptive.tables, static_cast<int>(iter));
    if (HasFatalFailure()) return;
    if (!r.adaptive.tables.animal_quad_known) continue;
    ++known;
    const double s = quadratic_form(m, r.chain.b);
    ASSERT_NEAR(r.adaptive.tables.animal_quad, s, 1e-10 * s) << "iteration " << iter;
  }
  EXPECT_EQ(known, 400);
  EXPECT_FALSE(r.adaptive.widths.animal_curvature.empty());
}

}  // namespace
}  // namespace pwsurv
