// pwsurv's whole iteration: the posterior sums after burn-in and the risks
// kept in step with the solutions.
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

// A whole iteration on the effects model, with one change point.
Tiny iteration_model(int32_t nburn, int32_t niter) {
  Config c = counts(4, 4, {2}, 1, {3});
  c.nchg = 1;
  c.nburn = nburn;
  c.niter = niter;
  return Tiny(load(c,
                   "100 1 2 0.5 1 1\n"
                   "260 0 1 -1.0 2 2\n"
                   "180 1 2 0.25 3 3\n"
                   "300 1 1 1.5 1 4\n",
                   "1 0 0\n2 0 0\n3 1 2\n4 0 0\n"));
}

TEST(Iteration, BurnInAddsNothingTheNextIterationAdds) {
  Tiny t = iteration_model(2, 3);
  KissState kiss;
  Acceptance taken;
  for (int iter = 1; iter <= 2; ++iter) {
    t.c.iter = iter;
    ASSERT_FALSE(reference::iterate(t.m, t.c, kiss, t.w, taken));
  }
  EXPECT_EQ(t.c.rhom, 0.0);
  EXPECT_EQ(t.c.lambdam, 0.0);
  EXPECT_EQ(t.c.llm, 0.0);
  EXPECT_EQ(t.c.rhopm[1], 1.0);
  EXPECT_EQ(t.c.rhopm[2], 0.0);
  EXPECT_EQ(t.c.taum[1], 0.0);
  EXPECT_EQ(t.c.taum[2], 0.0);
  EXPECT_EQ(t.c.taum[3], 300.0);
  for (size_t j = 1; j < t.c.b_mean.size(); ++j) EXPECT_EQ(t.c.b_mean[j], 0.0) << j;

  t.c.iter = 3;
  ASSERT_FALSE(reference::iterate(t.m, t.c, kiss, t.w, taken));
  // The chain after iteration 3 and its sums, the first after burn-in,
  // worked out beside it: each value once, over n = 3 (the change point's
  // in single precision, 106 / 3 = 35.333332f).
  EXPECT_EQ(t.c.rho, 1.8862376589205323);
  EXPECT_EQ(t.c.rhom, 0.62874588630684414);
  EXPECT_EQ(t.c.lambda, 0.00050049981312707506);
  EXPECT_EQ(t.c.lambdam, 0.00016683327104235836);
  EXPECT_EQ(t.c.rhopm[1], 1.0);
  EXPECT_EQ(t.c.rhop[2], 1.2074979332822233);
  EXPECT_EQ(t.c.rhopm[2], 0.40249931109407444);
  EXPECT_EQ(t.c.tau[2], 106);
  EXPECT_EQ(t.c.taum[2], 35.333332061767578);
  EXPECT_EQ(t.c.taum[3], 300.0);
  EXPECT_EQ(reference::data_loglik(t.m, t.c), -27.307509051719375);
  EXPECT_EQ(t.c.llm, -9.1025030172397923);
  const double b_mean[] = {-0.046175963245332241, -0.15310885074237982,  0.11916390806436539,
                           0.14252498187124729,   -0.031175425586601097, -0.039481750689446926,
                           -0.26828767452389002,  -0.13446429806451002,  0.32979830168187618};
  ASSERT_EQ(t.c.b_mean.size(), 10u);
  for (size_t j = 1; j < t.c.b_mean.size(); ++j) EXPECT_EQ(t.c.b_mean[j], b_mean[j - 1]) << j;
  EXPECT_TRUE(t.c.warnings.empty());
}

TEST(Iteration, NoSamplingLeavesEverySumAtItsStart) {
  Tiny t = iteration_model(3, 0);
  KissState kiss;
  Acceptance taken;
  const double seed0 = t.c.seed;
  for (int iter = 1; iter <= 3; ++iter) {
    t.c.iter = iter;
    ASSERT_FALSE(reference::iterate(t.m, t.c, kiss, t.w, taken));
  }
  EXPECT_NE(t.c.seed, seed0);
  EXPECT_EQ(t.c.rhom, 0.0);
  EXPECT_EQ(t.c.lambdam, 0.0);
  EXPECT_EQ(t.c.llm, 0.0);
  EXPECT_EQ(t.c.rhopm[2], 0.0);
  EXPECT_EQ(t.c.taum[2], 0.0);
  for (size_t j = 1; j < t.c.b_mean.size(); ++j) EXPECT_EQ(t.c.b_mean[j], 0.0) << j;
}

TEST(Iteration, RisksStayTheExponentialOfTheLinearPredictor) {
  // The risks are only ever updated multiplicatively; after many iterations
  // they still agree (to rounding) with exp(eta) rebuilt from the solutions.
  Tiny t = iteration_model(0, 50);
  KissState kiss;
  Acceptance taken;
  for (int iter = 1; iter <= 50; ++iter) {
    t.c.iter = iter;
    ASSERT_FALSE(reference::iterate(t.m, t.c, kiss, t.w, taken));
  }
  const std::vector<double> eta = linear_predictor(t.m, t.c);
  for (int i = 1; i <= t.m.cfg.ndat; ++i) EXPECT_NEAR(std::log(t.c.rr[i]), eta[i], 1e-9) << i;
}

}  // namespace
}  // namespace pwsurv
