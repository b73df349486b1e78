// The local draw of a change point must keep the change point's conditional.
#include "adaptive/moves/change_points.h"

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

// The local draw of a change point, its reach over the whole window, is a
// draw from the change point's conditional given the baseline's scales:
// repeated from one state, its positions must follow the data likelihood at
// each position (formed from tables built afresh there), with and without
// stretches. One change point, so that its window holds still. Kolmogorov distance of 40,000 draws:
// under 0.012 (about 2.4 / sqrt(n)) unless the draw's conditional is wrong.
TEST(ChangePointBlock, LocalDrawFollowsTheConditional) {
  for (const bool timedep : {false, true}) {
    const Model m = timedep ? timedep_block_model(1) : block_model(1);
    SweepTables f;
    Chain c = timedep ? timedep_block_chain(m, f) : block_chain(m, f);
    const int k = 2;
    const int32_t first = c.tau[k - 1] + 51, last = c.tau[k + 1] - 51;
    std::vector<double> want;
    {
      Chain at = c;
      SweepTables fa;
      double top = -INFINITY;
      for (int32_t p = first; p <= last; ++p) {
        at.tau[k] = p;
        prepare_tables(m, at, fa);
        want.push_back(data_loglik(m, at, fa));
        top = std::max(top, want.back());
      }
      double total = 0.0;
      for (double& w : want) total += w = std::exp(w - top);
      for (double& w : want) w /= total;
    }
    JointMoves j;
    start_joint_moves(m, j);
    j.enabled = kChangePointMove;
    Widths w = adaptive_widths(m.cfg);
    w.tau[k] = last - first;
    c.stream = Stream(13, 0);
    const int draws = 40000;
    std::vector<int> seen(want.size(), 0);
    for (int d = 0; d < draws; ++d) {
      joint_moves(m, c, f, j, w, false);
      ASSERT_GE(c.tau[k], first);
      ASSERT_LE(c.tau[k], last);
      ++seen[c.tau[k] - first];
    }
    double cdf = 0.0, cdf_seen = 0.0, distance = 0.0;
    for (size_t p = 0; p < want.size(); ++p) {
      cdf += want[p];
      cdf_seen += static_cast<double>(seen[p]) / draws;
      distance = std::max(distance, std::fabs(cdf - cdf_seen));
    }
    EXPECT_LT(distance, 0.012) << (timedep ? "with stretches" : "without");
  }
}

}  // namespace
}  // namespace pwsurv
