#include "legacy/start.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sampler/chain.h"
#include "sampler/tiny_model.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;

// Three animals (3 is the offspring of 1 and 2), three records; a fixed
// effect of 2 levels, one covariate, a random effect of 3 levels: neff = 5.
Model small_model(int32_t nchg) {
  Config c = three_animals(nchg);
  return load(c,
              "100 1 2 0.5 1 1\n"
              "250 0 1 -1.0 2 2\n"
              "400 1 2 0.25 3 3\n",
              "1 0 0\n2 0 0\n3 1 2\n");
}

TEST(StartingValues, ShapeAndScaleOfTheFirstTwoDraws) {
  Model m = small_model(0);
  Chain c;
  ASSERT_FALSE(legacy::start_chain(m, c));
  EXPECT_EQ(c.rho, 1.9276862796396017);
  EXPECT_EQ(c.lambda, 0.0005616509513929486);
}

TEST(StartingValues, EveryValueInTheWrittenDrawOrder) {
  Model m = small_model(1);
  ASSERT_EQ(m.cfg.neff, 5);
  Chain c;
  ASSERT_FALSE(legacy::start_chain(m, c));
  // 2 + nchg + neff + nanim + 1 + nran = 13 draws from 91210; the values
  // worked from their uniforms by hand: rho = 2 u1 + 0.5 with u1 =
  // 1532966470 / 2^31, lambda = u2 / 1000, rhop(2) = 2 u3, b(j) = u(3+j) - 0.5.
  EXPECT_EQ(c.seed, 1275232774.0);
  EXPECT_EQ(c.rho, 1.9276862796396017);
  EXPECT_EQ(c.lambda, 0.0005616509513929486);
  EXPECT_EQ(c.rhop[1], 1.0);
  EXPECT_EQ(c.rhop[2], 1.3350801225751638);
  const double b_start[] = {-0.15418993961066008,   -0.47031503636389971,  0.4151838319376111,
                            -0.0053366245701909065, 0.30735084880143404,   -0.35428419429808855,
                            -0.45445356797426939,   -0.0011169435456395149};
  for (int j = 1; j <= 8; ++j) EXPECT_EQ(c.b[j], b_start[j - 1]) << "b(" << j << ")";
  // Worked from the twelfth and thirteenth states after 91210 and 0.2 in
  // single precision (1.6550596568733453 with 0.2 in double).
  EXPECT_EQ(c.vara, 1.6550596598535776);
  EXPECT_EQ(c.varr[1], 1.387653073295951);

  // Change points: events at 100 and 400, one change point at rank 1.
  EXPECT_EQ(c.tau[1], 0);
  EXPECT_EQ(c.tau[2], 100);
  EXPECT_EQ(c.tau[3], 400);

  // Posterior sums at their start values.
  EXPECT_EQ(c.rhom, 0.0);
  EXPECT_EQ(c.lambdam, 0.0);
  EXPECT_EQ(c.llm, 0.0);
  EXPECT_EQ(c.rhopm[1], 1.0);
  EXPECT_EQ(c.rhopm[2], 0.0);
  EXPECT_EQ(c.taum[1], 0.0);
  EXPECT_EQ(c.taum[2], 0.0);
  EXPECT_EQ(c.taum[3], 400.0);
  for (int j = 1; j <= 8; ++j) EXPECT_EQ(c.b_mean[j], 0.0);

  // Relative risks: the animal's effect, then the effect rows in equation
  // order (fixed level 2, covariate, random levels 1..3), then exp.
  const std::vector<double>& b = c.b;
  EXPECT_EQ(c.rr[1], std::exp(((b[6] + 1.0 * b[1]) + 0.5 * b[2]) + 1.0 * b[3]));
  EXPECT_EQ(c.rr[2], std::exp((b[7] + -1.0 * b[2]) + 1.0 * b[4]));
  EXPECT_EQ(c.rr[3], std::exp(((b[8] + 1.0 * b[1]) + 0.25 * b[2]) + 1.0 * b[5]));
}

TEST(StartingValues, NoChangePoints) {
  Model m = load(baseline_only(3, 3, 0), "30 0 1\n70 0 2\n50 0 3\n", unrelated(3));
  Chain c;
  ASSERT_FALSE(legacy::start_chain(m, c));  // no event is needed
  EXPECT_EQ(c.tau[1], 0);
  EXPECT_EQ(c.tau[2], 70);
  EXPECT_EQ(c.rhopm[1], 1.0);
  EXPECT_EQ(c.taum[2], 70.0);
  EXPECT_EQ(c.seed, advanced(91210.0, 2 + 3 + 1));
}

TEST(StartingValues, ChangePointsAtEventRanks) {
  const struct {
    const char* what;
    std::vector<std::pair<int, int>> records;  // (time, event code)
    int nchg;
    std::vector<int32_t> tau;
  } cases[] = {
      {"ten events; censored times are not collected",
       {{5, 1},
        {3, 1},
        {9, 1},
        {1, 1},
        {7, 1},
        {2, 1},
        {8, 1},
        {4, 1},
        {6, 1},
        {10, 1},
        {1, 0},
        {2, 0},
        {50, 0}},
       2,
       {0, 3, 6, 50}},
      {"eleven events",
       {{11, 1}, {5, 1}, {3, 1}, {9, 1}, {1, 1}, {7, 1}, {2, 1}, {8, 1}, {4, 1}, {6, 1}, {10, 1}},
       2,
       {0, 3, 6, 11}},
      {"equal times give equal change points",
       {{5, 1}, {5, 1}, {5, 1}, {5, 1}, {5, 1}, {5, 1}, {9, 0}},
       2,
       {0, 5, 5, 9}},
      {"just enough events", {{40, 0}, {30, 1}, {20, 1}, {10, 1}}, 2, {0, 10, 20, 40}},
  };
  for (const auto& tc : cases) {
    const int n = static_cast<int>(tc.records.size());
    std::string data;
    for (int i = 0; i < n; ++i)
      data += std::to_string(tc.records[i].first) + " " + std::to_string(tc.records[i].second) +
              " " + std::to_string(i + 1) + "\n";
    Model m = load(baseline_only(n, n, tc.nchg), data, unrelated(n));
    Chain c;
    ASSERT_FALSE(legacy::start_chain(m, c)) << tc.what;
    for (int k = 1; k <= tc.nchg + 2; ++k)
      EXPECT_EQ(c.tau[k], tc.tau[k - 1]) << tc.what << " k " << k;
    EXPECT_EQ(c.seed, advanced(91210.0, 2 + tc.nchg + n + 1)) << tc.what;
  }
}

TEST(StartingValues, FewerEventsThanPiecesStopBeforeTheChain) {
  Model m = load(baseline_only(5, 5, 2), "10 1 1\n20 0 2\n30 1 3\n40 0 4\n50 0 5\n", unrelated(5));
  Chain c;
  auto fault = legacy::start_chain(m, c);
  ASSERT_TRUE(fault);
  EXPECT_FALSE(fault->file.empty());
  EXPECT_NE(fault->message.find("2 observed events"), std::string::npos) << fault->message;
  EXPECT_NE(fault->message.find("2 change points"), std::string::npos) << fault->message;
  EXPECT_NE(fault->message.find("at least 3"), std::string::npos) << fault->message;
}

}  // namespace
}  // namespace pwsurv
