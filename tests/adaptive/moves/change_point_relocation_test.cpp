// The relocation of a change point, taken out and put anywhere past the
// others too: its mass must be the marginal of every placement, and it must
// draw the placements in proportion to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "adaptive/moves/change_point_block.h"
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

// The chain's change points (1 .. nchg + 2, the ends included) with change
// point k taken out and put at `p`, numbered in order; the vector's other
// entries as they were.
std::vector<int32_t> placed_at(const Chain& c, int nchg, int k, int32_t p) {
  std::vector<int32_t> points;
  for (int q = 1; q <= nchg + 2; ++q)
    if (q != k) points.push_back(c.tau[q]);
  points.insert(std::upper_bound(points.begin(), points.end(), p), p);
  std::vector<int32_t> tau = c.tau;
  std::copy(points.begin(), points.end(), tau.begin() + 1);
  return tau;
}

// The relocation's mass: change point k taken out and put anywhere, past
// the others too; in every gap each position's mass against the marginal of
// the change points so placed, formed from scratch, all relative to one
// position.
TEST(ChangePointBlock, RelocationMassIsTheMarginalOfEveryPlacement) {
  for (int nchg : {2, 3}) {
    const Model m = block_model(nchg);
    SweepTables f;
    Chain c = block_chain(m, f);
    JointMoves j;
    start_joint_moves(m, j);
    sum_per_time(m, c, f, j.change_points);
    for (int k = 2; k <= nchg + 1; ++k) {
      SCOPED_TRACE("nchg " + std::to_string(nchg) + ", change point " + std::to_string(k));
      const std::vector<int32_t> tau = c.tau;
      RelocationMass mass;
      ASSERT_TRUE(relocation_mass(m, c, f, j.change_points, k, mass));
      EXPECT_EQ(c.tau, tau) << "the change points put back";
      ASSERT_EQ(mass.gaps.size(), static_cast<size_t>(nchg));
      std::vector<int32_t> others;
      for (int q = 1; q <= nchg + 2; ++q)
        if (q != k) others.push_back(c.tau[q]);
      Chain placed = c;
      double base = std::numeric_limits<double>::quiet_NaN();
      int compared = 0;
      for (int g = 0; g < nchg; ++g) {
        const PositionMass& gap = mass.gaps[g];
        ASSERT_EQ(gap.first, others[g] + 51) << "gap " << g;
        ASSERT_EQ(gap.first + static_cast<int32_t>(gap.log_mass.size()) - 1, others[g + 1] - 51);
        for (size_t p = 0; p < gap.log_mass.size(); ++p) {
          if (!std::isfinite(gap.log_mass[p])) continue;
          placed.tau = placed_at(c, nchg, k, gap.first + static_cast<int32_t>(p));
          const double marginal = marginal_from_scratch(m, placed);
          if (std::isnan(base)) base = marginal - gap.log_mass[p];
          ASSERT_NEAR(marginal - base, gap.log_mass[p], 1e-8) << "at " << gap.first + p;
          ++compared;
        }
      }
      EXPECT_GT(compared, 200);
    }
  }
}

// From one state, many relocations: each placement of the change points
// must come up as often as its mass says, averaged over the change point
// taken out (picked uniformly).
TEST(ChangePointBlock, RelocationDrawsPlacementsByTheirMass) {
  const Model m = block_model(2);
  SweepTables f0;
  const Chain c0 = block_chain(m, f0);
  const int nchg = 2, draws = 20000;
  JointMoves j;
  start_joint_moves(m, j);
  Chain c = c0;
  sum_per_time(m, c, f0, j.change_points);
  std::map<std::vector<int32_t>, double> expected;
  for (int k = 2; k <= nchg + 1; ++k) {
    RelocationMass mass;
    ASSERT_TRUE(relocation_mass(m, c, f0, j.change_points, k, mass));
    double total = 0.0;
    for (const PositionMass& gap : mass.gaps)
      for (double w : gap.log_mass) total += std::exp(w - mass.top);
    for (const PositionMass& gap : mass.gaps)
      for (size_t p = 0; p < gap.log_mass.size(); ++p)
        expected[placed_at(c0, nchg, k, gap.first + static_cast<int32_t>(p))] +=
            draws * std::exp(gap.log_mass[p] - mass.top) / total / nchg;
  }
  std::map<std::vector<int32_t>, int> seen;
  SweepTables f = f0;
  c.stream = Stream(17, 0);
  for (int d = 0; d < draws; ++d) {
    back_to(c0, f0, c, f);
    change_point_relocation(m, c, f, j.change_points);
    ++seen[c.tau];
  }
  int drawn = 0;
  for (const auto& [tau, n] : seen) drawn += expected.count(tau) ? n : 0;
  EXPECT_EQ(drawn, draws) << "every draw a placement the mass holds";
  std::vector<double> expected_counts, seen_counts;
  for (const auto& [tau, e] : expected) {
    expected_counts.push_back(e);
    seen_counts.push_back(seen.count(tau) ? seen[tau] : 0);
  }
  expect_counts_follow(expected_counts, seen_counts);
}

}  // namespace
}  // namespace pwsurv
