// pwsurv's updates of the solutions: the effects' levels, the animals and
// the draws of their variances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "legacy/tiny_chain.h"
#include "legacy/variance.h"
#include "reference/reference.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;
using namespace testing_legacy;

TEST(EffectUpdate, ABetterProposalIsTakenAndTheRisksOfItsRecordsFollow) {
  // Covariate (equation 2, values 0.5, -1, 0.25): every record is an event,
  // so with negligible hazards the log-likelihood is (sum of x) b = -0.25 b
  // and a smaller coefficient is better.
  Tiny t = effects_model();
  const int j = 2;
  const double start = seed_where({[](double u) { return u < 0.3; }});
  const double u = next_uniforms(start, 1)[0];
  t.c.seed = start;
  const std::vector<double> rr = t.c.rr;
  const double old = t.c.b[j];
  reference::update_effect(t.m, t.c, t.w, j);
  const double prop = (u - 0.5) + old;
  EXPECT_EQ(bits(t.c.b[j]), bits(prop));
  EXPECT_EQ(draws_between(start, t.c.seed), 1);
  const double x[] = {0, 0.5, -1.0, 0.25};
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(bits(t.c.rr[i]), bits(std::exp(std::log(rr[i]) + x[i] * (prop - old)))) << i;
}

TEST(EffectUpdate, ARefusedProposalChangesNothing) {
  // Fixed level 2 (equation 1) carried by records 1 and 3 with huge risks: a
  // larger effect is far less likely.
  Tiny t = effects_model();
  t.c.lambda = 0.01;
  for (int i = 1; i <= 3; ++i) t.c.rr[i] = 1e6;
  const double start = seed_where({[](double u) { return u > 0.7; }});
  t.c.seed = start;
  const std::vector<double> b = t.c.b, rr = t.c.rr;
  reference::update_effect(t.m, t.c, t.w, 1);
  for (size_t k = 1; k < b.size(); ++k) EXPECT_EQ(bits(t.c.b[k]), bits(b[k])) << "b(" << k << ")";
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(bits(t.c.rr[i]), bits(rr[i])) << "rr " << i;
  EXPECT_EQ(draws_between(start, t.c.seed), 2);
}

TEST(EffectUpdate, ALevelWithoutRecordsFollowsItsPriorAlone) {
  Tiny t = effects_model();
  const int j = 5;  // random level 3: an empty row
  ASSERT_EQ(row_of(t.m.a, t.m.cfg.nanim + j).size, 0);
  t.c.varr[1] = 1.0;
  // Accepted without a draw: the proposal is closer to the prior mean 0.
  {
    const double start = seed_where({[](double u) { return u > 0.7; }});
    const double u = next_uniforms(start, 1)[0];
    t.c.seed = start;
    t.c.b[j] = -(u - 0.5) * 0.75;
    const std::vector<double> rr = t.c.rr;
    reference::update_effect(t.m, t.c, t.w, j);
    EXPECT_EQ(bits(t.c.b[j]), bits((u - 0.5) + -(u - 0.5) * 0.75));
    EXPECT_EQ(draws_between(start, t.c.seed), 1);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(bits(t.c.rr[i]), bits(rr[i]));
  }
  // Refused with one draw: a tiny variance keeps the level near 0.
  {
    t.c.varr[1] = 1e-6;
    t.c.b[j] = 1e-9;
    const double start = seed_where({[](double u) { return u > 0.7; }});
    t.c.seed = start;
    reference::update_effect(t.m, t.c, t.w, j);
    EXPECT_EQ(bits(t.c.b[j]), bits(1e-9));
    EXPECT_EQ(draws_between(start, t.c.seed), 2);
  }
}

TEST(AnimalUpdate, TakenProposalSetsTheRecordsRisk) {
  // Animal 1 has record 1 (an event); a huge variance makes the prior flat,
  // and with negligible hazards a larger effect is better.
  Tiny t = effects_model();
  t.c.vara = 1e12;
  const int a = 1, g = t.m.cfg.neff + a;
  const double start = seed_where({[](double u) { return u > 0.7; }});
  const double u = next_uniforms(start, 1)[0];
  t.c.seed = start;
  const double old = t.c.b[g], rr1 = t.c.rr[1], rr2 = t.c.rr[2], rr3 = t.c.rr[3];
  reference::update_animal(t.m, t.c, t.w, a);
  const double prop = (u - 0.5) + old;
  EXPECT_EQ(bits(t.c.b[g]), bits(prop));
  EXPECT_EQ(bits(t.c.rr[1]), bits(std::exp((std::log(rr1) - old) + prop)));
  EXPECT_EQ(bits(t.c.rr[2]), bits(rr2));
  EXPECT_EQ(bits(t.c.rr[3]), bits(rr3));
  EXPECT_EQ(draws_between(start, t.c.seed), 1);
}

TEST(AnimalUpdate, RefusedProposalChangesNothing) {
  Tiny t = effects_model();
  t.c.vara = 1e12;
  t.c.lambda = 0.01;
  t.c.rr[3] = 1e6;
  const int a = 3, g = t.m.cfg.neff + a;
  const double start = seed_where({[](double u) { return u > 0.7; }});
  t.c.seed = start;
  const std::vector<double> b = t.c.b, rr = t.c.rr;
  reference::update_animal(t.m, t.c, t.w, a);
  EXPECT_EQ(bits(t.c.b[g]), bits(b[g]));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(bits(t.c.rr[i]), bits(rr[i]));
  EXPECT_EQ(draws_between(start, t.c.seed), 2);
}

TEST(AnimalUpdate, AnAnimalWithoutARecordHasOnlyItsPrior) {
  // Animals 1..3 are unrelated and only animal 1 has a record; animal 2's
  // row is its diagonal 1.0, so its prior is normal with mean 0.
  Tiny t(load(baseline_only(3, 1, 0), "100 1 1\n", unrelated(3)));
  t.c.vara = 1.0;
  const int g = t.m.cfg.neff + 2;
  const double start = seed_where({[](double u) { return u < 0.3; }});
  const double u = next_uniforms(start, 1)[0];
  t.c.seed = start;
  t.c.b[g] = -(u - 0.5) * 0.75;
  const double rr = t.c.rr[1];
  reference::update_animal(t.m, t.c, t.w, 2);
  EXPECT_EQ(bits(t.c.b[g]), bits((u - 0.5) + -(u - 0.5) * 0.75));
  EXPECT_EQ(draws_between(start, t.c.seed), 1);
  EXPECT_EQ(bits(t.c.rr[1]), bits(rr));
}

TEST(VarianceDraws, RefuseAZeroScale) {
  // Every random level exactly 0: the scale is 0 and no draw is possible.
  Tiny t = effects_model();
  for (int j = 3; j <= 5; ++j) t.c.b[j] = 0.0;
  KissState kiss;
  auto fault = legacy::draw_varr(t.m, t.c, kiss);
  ASSERT_TRUE(fault);
  EXPECT_NE(fault->message.find("random effect 1"), std::string::npos) << fault->message;
  for (int g = t.m.cfg.neff + 1; g <= t.m.cfg.neff + 3; ++g) t.c.b[g] = 0.0;
  fault = legacy::draw_vara(t.m, t.c, kiss);
  ASSERT_TRUE(fault);
}

}  // namespace
}  // namespace pwsurv
