// The joint moves of the adaptive sampler change many values at once and keep
// the chain's derived tables (every record's relative risk and its log, the
// cumulative hazards per distinct time) up to date by hand. After every round
// of moves those tables must still be what the chain's values give when built
// from scratch, and every move must have been taken at some point, so that the
// taken branch of each was checked as well.
#include "adaptive/joint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sampler/chain.h"
#include "sampler/fast.h"
#include "sampler/tiny_model.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;

// 160 animals (the first 40 founders, the rest offspring of earlier ones),
// 120 records on the last 120 animals: a fixed effect of 3 levels, one
// covariate, a random effect of 5 levels, `nchg` change points; some
// records censored.
Model joint_model(int nchg) {
  std::mt19937 gen(20261216);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  const int nanim = 160, ndat = 120;
  std::string ped, data;
  for (int a = 1; a <= nanim; ++a)
    ped += std::to_string(a) + (a <= 40 ? " 0 0\n"
                                        : " " + std::to_string(pick(1, 20)) + " " +
                                              std::to_string(pick(21, a - 1)) + "\n");
  for (int i = 1; i <= ndat; ++i) {
    const double x = std::normal_distribution<double>(0.0, 1.0)(gen);
    data += std::to_string(pick(1, 600)) + (i % 4 == 0 ? " 0 " : " 1 ") +
            std::to_string(pick(1, 3)) + " " + std::to_string(std::round(x * 100) / 100) + " " +
            std::to_string(pick(1, 5)) + " " + std::to_string(nanim - ndat + i) + "\n";
  }
  Config c = counts(nanim, ndat, {3}, 1, {5});
  c.nchg = nchg;
  c.niter = 10;
  return load(c, data, ped);
}

void expect_tables_match_values(const Model& m, const Chain& c, const FastState& f, int round) {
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
    auto fault = start_chain(m, c);
    ASSERT_FALSE(fault) << describe(*fault);
    Widths w = fixed_widths(m.cfg);
    for (int k = 2; k <= m.cfg.nchg + 1; ++k) w.tau[k] = 10;
    FastState f;
    prepare_fast(m, c, f);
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
    EXPECT_GT(j.shape.total, 0);
    EXPECT_GT(j.location.total, 0);
    EXPECT_GT(j.scale.total, 0);
    EXPECT_GT(j.ratio.total, 0);
    EXPECT_GT(j.frailty.total, 0);
    if (enabled & kLevelDraw) {
      EXPECT_GT(j.level_total, 0);
      EXPECT_EQ(j.contrast[1].total, 0) << "the level draw takes the contrast's place";
    } else {
      EXPECT_GT(j.contrast[1].total, 0);
    }
    EXPECT_GT(j.change_point_total, 0);
    EXPECT_GT(j.block_total, 0);
    if (m.cfg.nchg >= 2) EXPECT_GT(j.relocation_total, 0);
    EXPECT_GT(j.newton_total, 0);  // the covariate's, at least
    for (size_t e = 1; e < j.shift.size(); ++e) EXPECT_GT(j.shift[e].move.total, 0) << e;
    EXPECT_NE(j.frailty_slope, 0.0) << "learned in burn-in";
    ASSERT_EQ(j.rhop_slope.size(), static_cast<size_t>(m.cfg.nchg + 2)) << "learned in burn-in";
    EXPECT_NE(j.rhop_slope[2], 0.0);
  }
}

}  // namespace
}  // namespace pwsurv
