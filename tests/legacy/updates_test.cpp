#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "legacy/start.h"
#include "legacy/variance.h"
#include "likelihood/likelihood.h"
#include "reference/reference.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// A model, its chain after the starting values, and the fixed widths.
struct Tiny {
  Model m;
  Chain c;
  Widths w;
  explicit Tiny(Model model) : m(std::move(model)) {
    auto fault = legacy::start_chain(m, c);
    EXPECT_FALSE(fault) << describe(*fault);
    w = fixed_widths(m.cfg);
    c.iter = 1;
  }
};

// Records that all end at time 100 with huge relative risks: the cumulative
// hazard (lambda t)^rho = 0.1^rho dominates, so that a larger shape or a
// smaller scale is far more likely.
Tiny hazard_dominated(const char* event_code) {
  std::string data;
  for (int i = 1; i <= 4; ++i)
    data += std::string("100 ") + event_code + " " + std::to_string(i) + "\n";
  Tiny t(load(baseline_only(4, 4, 0), data, unrelated(4)));
  t.c.rho = 1.0000000000000002;
  t.c.lambda = 0.001;
  for (int i = 1; i <= 4; ++i) t.c.rr[i] = 1e6;
  return t;
}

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

// Two change points at 100 and 200, the last time 300. Records: three
// events early on (they only place the starting change points) and
// censored ones whose huge risks make a smaller multiplier of piece 2 far
// more likely: 300 passes through piece 2, 150 ends in it.
Tiny two_change_points() {
  Tiny t(load(baseline_only(5, 5, 2), "10 1 1\n20 1 2\n30 1 3\n300 0 4\n150 0 5\n", unrelated(5)));
  t.c.tau = {0, 0, 100, 200, 300, 0};
  t.c.rho = 1.0;
  t.c.lambda = 0.001;
  t.c.rhop[2] = 1.0000000000000002;
  t.c.rhop[3] = 1.0;
  for (int i = 1; i <= 5; ++i) t.c.rr[i] = 1e6;
  return t;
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

// Effects: a fixed effect of 2 levels, one covariate, a random effect of 3
// levels whose level 3 no record carries. Times 100, scale 1e-12: the
// cumulative hazards are negligible unless the risks are made huge.
Tiny effects_model() {
  Config c = three_animals();
  Tiny t(load(c,
              "100 1 2 0.5 1 1\n"
              "100 1 1 -1.0 2 2\n"
              "100 1 2 0.25 1 3\n",
              "1 0 0\n2 0 0\n3 1 2\n"));
  t.c.rho = 1.0;
  t.c.lambda = 1e-12;
  return t;
}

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
  const double n = 3.0;
  EXPECT_EQ(t.c.rhom, t.c.rho / n);
  EXPECT_EQ(t.c.lambdam, t.c.lambda / n);
  EXPECT_EQ(t.c.rhopm[1], 1.0);
  EXPECT_EQ(t.c.rhopm[2], t.c.rhop[2] / n);
  EXPECT_EQ(t.c.taum[2], static_cast<double>(static_cast<float>(t.c.tau[2]) / 3.0f));
  EXPECT_EQ(t.c.taum[3], 300.0);
  for (size_t j = 1; j < t.c.b_mean.size(); ++j) EXPECT_EQ(t.c.b_mean[j], 0.0 + t.c.b[j] / n) << j;
  EXPECT_EQ(t.c.llm, reference::data_loglik(t.m, t.c) / n);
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
