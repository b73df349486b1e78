// pwsurv's update of a change point: its window, its steps and the pieces
// its records belong to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "legacy/tiny_chain.h"
#include "reference/reference.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;
using namespace testing_legacy;

// The change point tau(3) between tau(2) = 100 and tau(4) = 300, rho = 1,
// lambda = 0.5 and equal multipliers: every cumulative hazard is exact and
// the same wherever tau(3) stands, so llnew = llold and the decision draws
// once and takes the proposal.
Tiny movable_change_point(int32_t at) {
  Tiny t = two_change_points();
  t.c.tau = {0, 0, 100, at, 300, 0};
  t.c.lambda = 0.5;
  t.c.rhop[2] = 1.0;
  t.c.rhop[3] = 1.0;
  return t;
}

// The uniforms that give the step s = trunc(20 u - 10).
std::function<bool(double)> step(int s) {
  return [s](double u) { return static_cast<int>(20.0 * u - 10.0) == s; };
}

TEST(ChangePointUpdate, ProposalsOutsideTheWindowAreRedrawn) {
  // Window: strictly between tau(2) + 50 = 150 and tau(4) - 50 = 250.
  const struct {
    int32_t at;
    std::vector<int> steps;  // the steps drawn, the last one admissible
    int32_t result;
  } cases[] = {
      {159, {-9, -8}, 151},  // 150 is redrawn, 151 is admissible
      {241, {9, 8}, 249},    // 250 is redrawn, 249 is admissible
      {159, {-9, -9, -9, 0}, 159},
      {200, {5}, 205},
  };
  for (const auto& c : cases) {
    Tiny t = movable_change_point(c.at);
    std::vector<std::function<bool(double)>> want;
    for (int s : c.steps) want.push_back(step(s));
    const double start = seed_where(want);
    t.c.seed = start;
    reference::update_tau(t.m, t.c, t.w, 3);
    EXPECT_EQ(t.c.tau[3], c.result) << "from " << c.at;
    EXPECT_EQ(draws_between(start, t.c.seed), static_cast<int>(c.steps.size()) + 1)
        << "from " << c.at;
    EXPECT_EQ(t.c.tau[2], 100);
    EXPECT_EQ(t.c.tau[4], 300);
  }
}

TEST(ChangePointUpdate, ARecordAtAChangePointBelongsToTheLowerPiece) {
  // An event at 160, the point moving between 159 and 160. Only the event's
  // log-multiplier differs between the two sides (risks are tiny): it is
  // log rhop(2) below the point and log rhop(3) above. The side with the
  // larger multiplier wins without a decision draw.
  const struct {
    int32_t at;
    int s;
    double rhop2, rhop3;
  } cases[] = {
      // Proposed 160: the event moves into piece 2. With multipliers of at
      // most 1, an event counted in both pieces would make the two sides
      // equal; with multipliers of at least 1, an event counted in neither.
      {159, +1, 1.0, 0.5},
      {159, +1, 2.0, 1.0},
      // Proposed 159: the event leaves piece 2.
      {160, -1, 0.5, 1.0},
      {160, -1, 1.0, 2.0},
  };
  for (const auto& c : cases) {
    Tiny t(
        load(baseline_only(5, 5, 2), "10 1 1\n20 1 2\n30 1 3\n300 0 4\n160 1 5\n", unrelated(5)));
    t.c.tau = {0, 0, 100, c.at, 300, 0};
    t.c.rho = 1.0;
    t.c.lambda = 0.5;
    t.c.rhop[2] = c.rhop2;
    t.c.rhop[3] = c.rhop3;
    for (int i = 1; i <= 5; ++i) t.c.rr[i] = 1e-300;
    const double start = seed_where({step(c.s)});
    t.c.seed = start;
    reference::update_tau(t.m, t.c, t.w, 3);
    EXPECT_EQ(t.c.tau[3], c.at + c.s);
    EXPECT_EQ(draws_between(start, t.c.seed), 1) << "from " << c.at;
  }
}

TEST(ChangePointUpdate, AdmissibleMovesFromWhereThePointStands) {
  const struct {
    int32_t below, at, above;
    bool can_move;
  } cases[] = {
      {100, 142, 300, true},                        // 151 is in reach
      {100, 141, 300, false},                       // 150 at most
      {100, 258, 300, true},                        // 249 is in reach
      {100, 259, 300, false},                       // 250 at least
      {100, 150, 200, false},                       // the window (150, 150) is empty
      {100, 151, 202, true},  {0, 30, 300, false},  // at most 39, below 51
      {0, 42, 300, true},                           // 51
  };
  for (const auto& c : cases) {
    Tiny t = movable_change_point(c.at);
    t.c.tau[2] = c.below;
    t.c.tau[4] = c.above;
    t.c.tau[3] = c.at;
    EXPECT_EQ(tau_can_move(t.c, t.w, 3), c.can_move)
        << c.below << " < " << c.at << " < " << c.above;
  }
}

TEST(ChangePointUpdate, AStuckPointIsKeptWithoutDrawsAndWarnedOnce) {
  Tiny t = movable_change_point(150);
  t.c.tau[4] = 200;
  const double start = t.c.seed;
  for (int i = 0; i < 3; ++i) reference::update_tau(t.m, t.c, t.w, 3);
  EXPECT_EQ(t.c.tau[3], 150);
  EXPECT_EQ(t.c.seed, start);
  ASSERT_EQ(t.c.warnings.size(), 1u);
  const std::string& w = t.c.warnings[0];
  EXPECT_NE(w.find("change point 3"), std::string::npos) << w;
  EXPECT_NE(w.find("150"), std::string::npos) << w;
  EXPECT_NE(w.find("100"), std::string::npos) << w;
  EXPECT_NE(w.find("200"), std::string::npos) << w;
}

TEST(ChangePointUpdate, MeanOfAPointThatStaysAtOneHundred) {
  // One change point at 100 with the last time at 140: its window (50, 90)
  // is out of reach, so it stays at 100 through niter = 3 whole iterations,
  // each adding 100/3 formed in single precision.
  Tiny t(load(baseline_only(3, 3, 1), "10 1 1\n20 1 2\n140 0 3\n", unrelated(3)));
  t.m.cfg.nburn = 0;
  t.m.cfg.niter = 3;
  t.c.tau = {0, 0, 100, 140, 0, 0};
  KissState kiss;
  Acceptance taken;
  for (int iter = 1; iter <= 3; ++iter) {
    t.c.iter = iter;
    ASSERT_FALSE(reference::iterate(t.m, t.c, kiss, t.w, taken));
    EXPECT_FALSE(taken.tau[2]);
  }
  EXPECT_EQ(t.c.tau[2], 100);
  EXPECT_EQ(t.c.taum[2], 99.99999618530273);
  EXPECT_EQ(static_cast<int32_t>(t.c.taum[2]), 99);
}

}  // namespace
}  // namespace pwsurv
