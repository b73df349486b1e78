// pwsurv's updates of the baseline: the shape, the scale and the pieces'
// multipliers, their proposals and decisions draw by draw.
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

TEST(ShapeUpdate, ABetterProposalIsTakenWithoutADecisionDraw) {
  Tiny t = hazard_dominated("1");
  const double start = seed_where({[](double u) { return u > 0.6; }});
  const double u = next_uniforms(start, 1)[0];
  t.c.seed = start;
  const double rho = t.c.rho;
  reference::update_rho(t.m, t.c, t.w);
  EXPECT_EQ(bits(t.c.rho), bits(static_cast<double>(0.05f) * (u - 0.5) + rho));
  EXPECT_EQ(draws_between(start, t.c.seed), 1);
}

TEST(ShapeUpdate, AWorseProposalDrawsOnceAndLeavesTheShapeBitForBit) {
  Tiny t = hazard_dominated("1");
  const double start = seed_where({[](double u) { return u < 0.4; }});
  t.c.seed = start;
  const double rho = t.c.rho;
  reference::update_rho(t.m, t.c, t.w);
  EXPECT_EQ(bits(t.c.rho), bits(rho));
  EXPECT_EQ(draws_between(start, t.c.seed), 2);
}

TEST(ShapeUpdate, NegativeProposalsAreRedrawn) {
  // With rho = 0.01 every u below 0.3 gives a negative proposal.
  Tiny t = hazard_dominated("1");
  t.c.rho = 0.01;
  const double start =
      seed_where({[](double u) { return u < 0.3; }, [](double u) { return u > 0.6; }});
  const std::vector<double> u = next_uniforms(start, 2);
  t.c.seed = start;
  reference::update_rho(t.m, t.c, t.w);
  EXPECT_EQ(bits(t.c.rho), bits(static_cast<double>(0.05f) * (u[1] - 0.5) + 0.01));
  EXPECT_EQ(draws_between(start, t.c.seed), 2);
}

TEST(ScaleUpdate, TakenWithoutADrawOrRefusedWithOne) {
  // Censored records only: the log-likelihood is -rr lambda t, so a smaller
  // scale is far more likely.
  const double w = static_cast<double>(0.0002f), half = static_cast<double>(0.0001f);
  {
    // From the state 1 the uniform is 16807 / 2^31; the width is taken in
    // single precision, so the proposal is 0.001 + (0.0002f u - 0.0001f) =
    // 0.0009000015678000241 (0.0009000015652738512 with a double width).
    Tiny t = hazard_dominated("0");
    t.c.rho = 1.0;
    t.c.seed = 1.0;
    reference::update_lambda(t.m, t.c, t.w);
    EXPECT_EQ(t.c.lambda, 0.0009000015678000241);
    EXPECT_EQ(t.c.seed, 16807.0);
  }
  {
    Tiny t = hazard_dominated("0");
    t.c.rho = 1.0;
    const double start = seed_where({[](double u) { return u < 0.4; }});
    const double u = next_uniforms(start, 1)[0];
    t.c.seed = start;
    reference::update_lambda(t.m, t.c, t.w);
    EXPECT_EQ(bits(t.c.lambda), bits(0.001 + (w * u - half)));
    EXPECT_EQ(draws_between(start, t.c.seed), 1);
  }
  {
    Tiny t = hazard_dominated("0");
    t.c.rho = 1.0;
    t.c.lambda = 0.0010000000000000002;
    const double start = seed_where({[](double u) { return u > 0.6; }});
    t.c.seed = start;
    reference::update_lambda(t.m, t.c, t.w);
    EXPECT_EQ(bits(t.c.lambda), bits(0.0010000000000000002));
    EXPECT_EQ(draws_between(start, t.c.seed), 2);
  }
  {
    // From 1e-5 every u below 0.45 gives a negative proposal.
    Tiny t = hazard_dominated("0");
    t.c.rho = 1.0;
    t.c.lambda = 1e-5;
    const double start = seed_where(
        {[](double u) { return u < 0.4; }, [](double u) { return u > 0.46 && u < 0.49; }});
    const std::vector<double> u = next_uniforms(start, 2);
    t.c.seed = start;
    reference::update_lambda(t.m, t.c, t.w);
    EXPECT_EQ(bits(t.c.lambda), bits(1e-5 + (w * u[1] - half)));
    EXPECT_EQ(draws_between(start, t.c.seed), 2);
  }
}

TEST(MultiplierUpdate, TakenWithoutADrawOrRefusedWithOne) {
  const double w = static_cast<double>(0.2f), half = static_cast<double>(0.1f);
  {
    // From the state 1, u = 16807 / 2^31: the proposal (0.2f u - 0.1f) + rhop
    // is 0.9000015637837586 (0.9000015652738513 with a double width).
    Tiny t = two_change_points();
    t.c.seed = 1.0;
    reference::update_rhop(t.m, t.c, t.w, 2);
    EXPECT_EQ(t.c.rhop[2], 0.9000015637837586);
    EXPECT_EQ(t.c.seed, 16807.0);
  }
  {
    Tiny t = two_change_points();
    const double start = seed_where({[](double u) { return u < 0.4; }});
    const double u = next_uniforms(start, 1)[0];
    t.c.seed = start;
    reference::update_rhop(t.m, t.c, t.w, 2);
    EXPECT_EQ(bits(t.c.rhop[2]), bits((w * u - half) + 1.0000000000000002));
    EXPECT_EQ(draws_between(start, t.c.seed), 1);
  }
  {
    Tiny t = two_change_points();
    const double start = seed_where({[](double u) { return u > 0.6; }});
    t.c.seed = start;
    reference::update_rhop(t.m, t.c, t.w, 2);
    EXPECT_EQ(bits(t.c.rhop[2]), bits(1.0000000000000002));
    EXPECT_EQ(draws_between(start, t.c.seed), 2);
  }
}

TEST(MultiplierUpdate, RecordsBelowThePieceTakeNoPart) {
  // Only records at or below tau(2) = 100: both sums stay 0, so the decision
  // draws once and takes the proposal.
  Tiny t = two_change_points();
  t.c.rr[4] = 0.0;  // 300 and 150 contribute nothing either
  t.c.rr[5] = 0.0;
  const double start = seed_where({[](double u) { return u > 0.6; }});
  t.c.seed = start;
  reference::update_rhop(t.m, t.c, t.w, 3);
  EXPECT_NE(t.c.rhop[3], 1.0);
  EXPECT_EQ(draws_between(start, t.c.seed), 2);
}

// The first `count` states of the primary generator, from 91210 on, whose
// next uniform satisfies `want`.
std::vector<double> states_where(const std::function<bool(double)>& want, int count) {
  std::vector<double> out;
  for (double seed = 91210.0; static_cast<int>(out.size()) < count; seed = advanced(seed, 1))
    if (want(next_uniforms(seed, 1)[0])) out.push_back(seed);
  return out;
}

TEST(Proposals, FormedWithTheWrittenGrouping) {
  // Over many draws, a proposal that is taken without a decision draw must
  // equal, bit for bit, the written expression: w (u - 0.5) + rho for the
  // shape, lambda + (w u - w/2) for the scale, (w u - w/2) + rhop for a
  // multiplier, (u - 0.5) + b for an effect.
  const double w_rho = static_cast<double>(0.05f);
  const double w_lambda = static_cast<double>(0.0002f), h_lambda = static_cast<double>(0.0001f);
  const double w_rhop = static_cast<double>(0.2f), h_rhop = static_cast<double>(0.1f);
  for (double start : states_where([](double u) { return u > 0.55; }, 300)) {
    Tiny t = hazard_dominated("1");
    t.c.rho = 1.3;
    t.c.seed = start;
    const double u = next_uniforms(start, 1)[0];
    reference::update_rho(t.m, t.c, t.w);
    ASSERT_EQ(bits(t.c.rho), bits(w_rho * (u - 0.5) + 1.3)) << "u = " << u;
  }
  for (double start : states_where([](double u) { return u < 0.45; }, 300)) {
    Tiny t = hazard_dominated("0");
    t.c.rho = 1.0;
    t.c.lambda = 0.0123;
    t.c.seed = start;
    const double u = next_uniforms(start, 1)[0];
    reference::update_lambda(t.m, t.c, t.w);
    ASSERT_EQ(bits(t.c.lambda), bits(0.0123 + (w_lambda * u - h_lambda))) << "u = " << u;
  }
  for (double start : states_where([](double u) { return u < 0.45; }, 300)) {
    Tiny t = two_change_points();
    t.c.rhop[2] = 1.37;
    t.c.seed = start;
    const double u = next_uniforms(start, 1)[0];
    reference::update_rhop(t.m, t.c, t.w, 2);
    ASSERT_EQ(bits(t.c.rhop[2]), bits((w_rhop * u - h_rhop) + 1.37)) << "u = " << u;
  }
}

}  // namespace
}  // namespace pwsurv
