// The block draw of a change point with the baseline's scale: its mass per
// position must be the marginal formed from scratch (every piece's events and
// exposure summed record by record, stretch by stretch where records have
// time-dependent terms), it must draw positions in proportion to that mass
// and each piece's scale from its gamma, and it must leave a window too wide
// for it to the local moves.
#include "adaptive/moves/change_point_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "adaptive/moves/change_point_fixtures.h"
#include "adaptive/schedule.h"
#include "adaptive/sweep/draws.h"
#include "adaptive/sweep/sweep.h"
#include "adaptive/tuning.h"
#include "likelihood/likelihood.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;
using namespace testing_change_points;

// Change point k's mass at every admissible position against `marginal`
// with the change point moved there, both relative to the most likely
// position.
template <class Marginal>
void expect_mass_is(const Model& m, const Chain& c, const PositionMass& mass, int k,
                    Marginal&& marginal, const std::string& what) {
  EXPECT_EQ(mass.first, c.tau[k - 1] + 51) << what;
  EXPECT_EQ(mass.first + static_cast<int32_t>(mass.log_mass.size()) - 1, c.tau[k + 1] - 51) << what;
  Chain moved = c;
  size_t best = 0;
  for (size_t p = 0; p < mass.log_mass.size(); ++p)
    if (mass.log_mass[p] == mass.top) best = p;
  moved.tau[k] = mass.first + static_cast<int32_t>(best);
  const double base = marginal(m, moved) - mass.top;
  int compared = 0;
  for (size_t p = 0; p < mass.log_mass.size(); ++p) {
    if (!std::isfinite(mass.log_mass[p])) continue;
    moved.tau[k] = mass.first + static_cast<int32_t>(p);
    ASSERT_NEAR(marginal(m, moved) - base, mass.log_mass[p], 1e-8)
        << what << ", change point " << k << " at " << moved.tau[k];
    ++compared;
  }
  EXPECT_GT(compared, 100) << what;
}

TEST(ChangePointBlock, MassIsTheMarginalFormedFromScratch) {
  for (int nchg : {1, 2, 3}) {
    const Model m = block_model(nchg);
    SweepTables f;
    Chain c = block_chain(m, f);
    JointMoves j;
    start_joint_moves(m, j);
    for (int k = 2; k <= nchg + 1; ++k) {
      sum_per_time(m, c, f, j.change_points);
      PositionMass mass;
      ASSERT_TRUE(change_point_mass(m, c, f, j.change_points, k, mass))
          << "nchg " << nchg << ", k " << k;
      expect_mass_is(m, c, mass, k, marginal_from_scratch, "nchg " + std::to_string(nchg));
    }
  }
}

// With stretches the risks per time are signed (a stretch's risk enters at
// its end and leaves at its start): the mass, from the sums the move forms
// itself, must still be the marginal over the stretches.
TEST(ChangePointBlock, MassWithStretchesIsTheMarginalOverThem) {
  for (int nchg : {1, 2, 3}) {
    const Model m = timedep_block_model(nchg);
    SweepTables f;
    Chain c = timedep_block_chain(m, f);
    JointMoves j;
    start_joint_moves(m, j);
    for (int k = 2; k <= nchg + 1; ++k) {
      change_point_sums(m, c, f, j.change_points);
      bool negative = false;
      for (double r : j.change_points.risk) negative = negative || r < 0.0;
      EXPECT_TRUE(negative) << "some time where more risk leaves than enters";
      PositionMass mass;
      ASSERT_TRUE(change_point_mass(m, c, f, j.change_points, k, mass))
          << "nchg " << nchg << ", k " << k;
      expect_mass_is(m, c, mass, k, marginal_with_stretches,
                     "with stretches, nchg " + std::to_string(nchg));
    }
  }
}

// From one state, many draws: the positions' frequencies against their
// mass, and each scale s_j = lambda^rho rhop(j) against its gamma:
// s_j A_j / a_j has mean 1.
TEST(ChangePointBlock, DrawsPositionsByTheirMassAndScalesFromTheirGammas) {
  const Model m = block_model(2);
  SweepTables f0;
  const Chain c0 = block_chain(m, f0);
  const int k = 2, draws = 20000;
  JointMoves j;
  start_joint_moves(m, j);
  Chain c = c0;
  SweepTables f = f0;
  c.stream = Stream(11, 0);
  sum_per_time(m, c, f, j.change_points);
  PositionMass mass;
  ASSERT_TRUE(change_point_mass(m, c, f, j.change_points, k, mass));
  std::vector<double> expected(mass.log_mass.size());
  double total = 0.0;
  for (size_t p = 0; p < expected.size(); ++p)
    total += expected[p] = std::exp(mass.log_mass[p] - mass.top);
  std::vector<double> seen(expected.size(), 0.0);
  std::vector<double> scaled_mean(m.cfg.nchg + 2, 0.0);
  for (int d = 0; d < draws; ++d) {
    back_to(c0, f0, c, f);
    change_point_block(m, c, f, j.change_points, k);
    ++seen[c.tau[k] - mass.first];
    for (int p = 1; p <= m.cfg.nchg + 1; ++p) {
      const double s = std::pow(c.lambda, c.rho) * c.rhop[p];
      scaled_mean[p] += s * j.change_points.piece_exposure[p] /
                        (p == 1 ? j.change_points.piece_events[p] - m.cfg.nchg
                                : j.change_points.piece_events[p] + 1.0) /
                        draws;
    }
  }
  for (double& e : expected) e = draws * e / total;
  expect_counts_follow(expected, seen);
  for (int p = 1; p <= m.cfg.nchg + 1; ++p) EXPECT_NEAR(scaled_mean[p], 1.0, 0.01) << "piece " << p;
}

// The scales draw alone, from one state, many times: each s_j = lambda^rho
// rhop(j) against the gamma formed from scratch, record by record (stretch by
// stretch with time-dependent terms): s_j A_j / a_j has mean 1 and variance
// 1/a_j. Everything but lambda and the multipliers stays as it was.
TEST(ChangePointBlock, ScalesDrawIsEachPiecesGammaFormedFromScratch) {
  struct Case {
    const char* what;
    Model m;
    bool timedep;
  };
  const Case cases[] = {{"no change point", block_model(0), false},
                        {"two change points", block_model(2), false},
                        {"two change points, time-dependent terms", timedep_block_model(2), true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Model& m = k.m;
    SweepTables f0;
    const Chain c0 = k.timedep ? timedep_block_chain(m, f0) : block_chain(m, f0);
    const std::vector<PieceGamma> pieces =
        k.timedep ? pieces_with_stretches(m, c0) : pieces_from_scratch(m, c0);
    JointMoves j;
    start_joint_moves(m, j);
    const int draws = 20000, nchg = m.cfg.nchg;
    std::vector<double> sum(nchg + 2, 0.0), squares(nchg + 2, 0.0);
    Chain c = c0;
    SweepTables f = f0;
    c.stream = Stream(13, 0);
    for (int d = 0; d < draws; ++d) {
      back_to(c0, f0, c, f);
      ASSERT_TRUE(scales_draw(m, c, f, j.change_points));
      for (int p = 1; p <= nchg + 1; ++p) {
        const double z =
            std::pow(c.lambda, c.rho) * c.rhop[p] * pieces[p].exposure / pieces[p].shape;
        sum[p] += z;
        squares[p] += z * z;
      }
    }
    EXPECT_EQ(c.rho, c0.rho);
    EXPECT_EQ(c.tau, c0.tau);
    EXPECT_EQ(c.rr, c0.rr);
    EXPECT_EQ(c.b, c0.b);
    for (int p = 1; p <= nchg + 1; ++p) {
      const double mean = sum[p] / draws, variance = squares[p] / draws - mean * mean;
      const double sd = std::sqrt(1.0 / (pieces[p].shape * draws));
      EXPECT_NEAR(mean, 1.0, 5.0 * sd) << "piece " << p << ", shape " << pieces[p].shape;
      EXPECT_NEAR(variance * pieces[p].shape, 1.0, 0.06) << "piece " << p;
    }
  }
}

// Times counted in a unit 10,000 times finer: the change point's window spans
// millions of times, beyond the block draw, which leaves the chain as it is
// and says so once.
TEST(ChangePointBlock, AWindowTooWideIsLeftToTheLocalMoves) {
  const Model m = block_model(1, 10000);
  SweepTables f;
  Chain c = block_chain(m, f);
  c.tau[2] = 3500000;
  prepare_tables(m, c, f);
  JointMoves j;
  start_joint_moves(m, j);
  const Chain before = c;
  EXPECT_FALSE(change_point_block(m, c, f, j.change_points, 2));
  EXPECT_FALSE(change_point_block(m, c, f, j.change_points, 2));
  EXPECT_EQ(c.tau[2], before.tau[2]);
  EXPECT_EQ(c.lambda, before.lambda);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_NE(c.warnings[0].find("coarser unit"), std::string::npos) << c.warnings[0];
}

}  // namespace
}  // namespace pwsurv
