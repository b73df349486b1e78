#include "random/random.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "driver/seeding.h"

namespace pwsurv {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

double advanced(double seed, int steps) {
  double u;
  for (int i = 0; i < steps; ++i) unif(seed, u);
  return seed;
}

bool same_state(const KissState& a, const KissState& b) {
  for (int g = 0; g < 2; ++g)
    if (a.g[g].x != b.g[g].x || a.g[g].y != b.g[g].y || a.g[g].z != b.g[g].z ||
        a.g[g].c != b.g[g].c)
      return false;
  return true;
}

TEST(PrimaryGenerator, FirstStatesFromTheStartValue) {
  double seed = 91210.0, u = 0.0;
  const double states[] = {1532966470.0, 1206136234.0, 1433531366.0, 742621450.0, 63747974.0};
  for (int i = 0; i < 5; ++i) {
    unif(seed, u);
    EXPECT_EQ(seed, states[i]) << "call " << i + 1;
    EXPECT_EQ(u, states[i] / 2147483648.0);
    if (i == 0) {
      EXPECT_EQ(u, 0.7138431398198009);
    }
  }
}

TEST(PrimaryGenerator, AgreesWithTheIntegerRecurrence) {
  double seed = 91210.0, u = 0.0;
  uint64_t s = 91210;
  for (int i = 0; i < 100000; ++i) {
    unif(seed, u);
    s = (s * 16807u) % 2147483648u;
    ASSERT_EQ(seed, static_cast<double>(s)) << "call " << i + 1;
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(Metropolis, DecisionsAndDraws) {
  const double start = 91210.0;
  const double par0 = 0.1, prop = 0.35;
  const struct {
    double llold, llnew;
    bool taken;
    int draws;
  } cases[] = {
      {-10.0, -9.0, true, 0},    // llnew = llold + 1: taken without a draw
      {-10.0, -10.0, true, 1},   // equal: one draw, always taken
      {-10.0, -60.0, false, 1},  // llold - 50: one draw, refused
      {kNaN, -10.0, false, 1},   // a not-a-number draws once and refuses
      {-10.0, kNaN, false, 1},  {kNaN, kNaN, false, 1}, {-10.0, -kInf, false, 1},  // r = 0
      {-kInf, -10.0, true, 0},  // from minus infinity: taken, no draw
  };
  for (const auto& c : cases) {
    double par = par0, seed = start;
    metro(c.llold, c.llnew, par, prop, seed);
    const double expected = c.taken ? prop : par0;
    EXPECT_EQ(std::bit_cast<uint64_t>(par), std::bit_cast<uint64_t>(expected))
        << c.llold << " -> " << c.llnew;
    EXPECT_EQ(seed, advanced(start, c.draws)) << c.llold << " -> " << c.llnew;
  }
}

TEST(Metropolis, RefusalLeavesTheParameterBitForBit) {
  // Negative zero and a value with every mantissa bit set survive unchanged.
  for (double par0 : {-0.0, std::nextafter(1.0, 0.0), 1e-310}) {
    double par = par0, seed = 91210.0;
    metro(0.0, -50.0, par, 0.0, seed);
    EXPECT_EQ(std::bit_cast<uint64_t>(par), std::bit_cast<uint64_t>(par0));
  }
}

TEST(Metropolis, TakesTheProposalExactlyWhenHalfExceedsTheDrawnUniform) {
  // llnew = llold + log(0.5): the proposal is taken when 0.5 > u. From the
  // state 2^30 -+ 1 the next state is 2^30 * 16807 -+ 16807 = 2^30 -+ 16807
  // (mod 2^31), u = 0.5 -+ 16807 / 2^31; 1942727145 and 204756503 step to
  // 2^30 -+ 1, u = 0.5 -+ 2^-31.
  const struct {
    double state, next;
    bool taken;
  } cases[] = {
      {1073741823.0, 1073725017.0, true},   // u = 0.49999217...
      {1073741825.0, 1073758631.0, false},  // u = 0.50000782...
      {1942727145.0, 1073741823.0, true},   // u = 0.49999999953...
      {204756503.0, 1073741825.0, false},   // u = 0.50000000046...
  };
  for (const auto& c : cases) {
    double par = 0.25, seed = c.state;
    metro(0.0, std::log(0.5), par, 0.75, seed);
    EXPECT_EQ(par, c.taken ? 0.75 : 0.25) << "from " << c.state;
    EXPECT_EQ(seed, c.next) << "from " << c.state;
  }
}

TEST(SecondaryGenerator, FirstValuesAndKernelOutputs) {
  KissState s;
  KissGroup g1 = s.g[0], g2 = s.g[1];
  EXPECT_EQ(kiss_random_kernel(g1), 4284485815u);
  EXPECT_EQ(kiss_random_kernel(g2), 1112209642u);
  EXPECT_EQ(kiss_random_kernel(g1), 2434493581u);
  EXPECT_EQ(kiss_random_kernel(g2), 3243479695u);

  const double first[] = {0.9975595900926172, 0.5668247076112733, 0.9659153754961249,
                          0.7479276854714322, 0.3673908973747557};
  for (double expected : first) EXPECT_EQ(kiss_uniform(s), expected);
  // Each draw advanced each group by one step.
  EXPECT_FALSE(same_state(s, KissState{}));
  KissState t;
  for (int i = 0; i < 5; ++i) {
    kiss_random_kernel(t.g[0]);
    kiss_random_kernel(t.g[1]);
  }
  EXPECT_TRUE(same_state(s, t));
}

TEST(SecondaryGenerator, ValuesLieInZeroToOneMinusAnUlp) {
  KissState s;
  for (int i = 0; i < 100000; ++i) {
    const double u = kiss_uniform(s);
    ASSERT_GE(u, 0.0);
    ASSERT_LE(u, 1.0 - 0x1p-53);
    // 53 significant bits at most: u * 2^53 is a whole number.
    ASSERT_EQ(std::floor(u * 0x1p53), u * 0x1p53);
  }
}

TEST(SecondaryGenerator, EveryChainOwnsItsStateAndTheFirstStartsFromTheDefaultWords) {
  // Two runs in one process (or on two threads) each start their first chain
  // from the default words, whatever the other has drawn: a state already
  // drawn from is set back to them, and its chain's seed to 91210.
  Chain used;
  KissState drawn;
  used.seed = 7.0;
  for (int i = 0; i < 5; ++i) kiss_uniform(drawn);
  seed_generators(0, used, drawn);
  EXPECT_EQ(used.seed, 91210.0);
  EXPECT_EQ(kiss_uniform(drawn), 0.9975595900926172);  // the default words' first draw
  EXPECT_EQ(kiss_uniform(drawn), 0.5668247076112733);

  // The second chain: seed 1234567 + 2 * 104729, and the default words with
  // x ^= 0x9E3779B9 and y ^= 0x85EBCA6B (y odd), from any state.
  Chain second;
  KissState c;
  kiss_uniform(c);
  seed_generators(1, second, c);
  EXPECT_EQ(second.seed, 1444025.0);
  const uint32_t words[2][4] = {{2574038188u, 2423365519u, 521288629u, 316191069u},
                                {2766737672u, 2663241215u, 582859209u, 438195021u}};
  for (int g = 0; g < 2; ++g) {
    EXPECT_EQ(c.g[g].x, words[g][0]) << "group " << g;
    EXPECT_EQ(c.g[g].y, words[g][1]) << "group " << g;
    EXPECT_EQ(c.g[g].z, words[g][2]) << "group " << g;
    EXPECT_EQ(c.g[g].c, words[g][3]) << "group " << g;
  }
}

TEST(VarianceDraw, FromTheStartStates) {
  double seed = 91210.0, x = 0.0;
  KissState kiss;
  ASSERT_TRUE(chin(1.0, 10.0, seed, kiss, x));
  EXPECT_EQ(x, 0.952747511754743);
  EXPECT_EQ(seed, 1062281510.0);
  EXPECT_EQ(seed, advanced(91210.0, 7));  // seven attempts
  // Attempts 4 and 5 were negative: five secondary draws in all.
  KissState five;
  for (int i = 0; i < 5; ++i) kiss_uniform(five);
  EXPECT_TRUE(same_state(kiss, five));
}

TEST(VarianceDraw, WideWindowNeverAboveFifteenScales) {
  // nu = 1: candidates from -13 s to 15 s; negative ones draw no secondary
  // uniform, so more primary than secondary draws are made.
  double seed = 91210.0;
  KissState kiss;
  const double s = 2.5;
  long primary = 0, secondary = 0;
  for (int i = 0; i < 2000; ++i) {
    double before = seed;
    KissState k0 = kiss;
    double x = 0.0;
    ASSERT_TRUE(chin(s, 1.0, seed, kiss, x));
    ASSERT_GT(x, 0.0);
    ASSERT_LE(x, 15.0 * s);
    for (double t = before; t != seed; ++primary) t = advanced(t, 1);
    for (KissState k = k0; !same_state(k, kiss); ++secondary) kiss_uniform(k);
  }
  EXPECT_GT(primary, secondary);
}

TEST(VarianceDraw, NarrowWindowForManyDegreesOfFreedom) {
  double seed = 12345.0;
  KissState kiss;
  for (int i = 0; i < 2000; ++i) {
    double x = 0.0;
    ASSERT_TRUE(chin(1.0, 10000.0, seed, kiss, x));
    ASSERT_GT(x, 0.86 - 1e-12);
    ASSERT_LT(x, 1.14 + 1e-12);
  }
}

TEST(VarianceDraw, RefusesAScaleOrDegreesOfFreedomThatAreNotPositive) {
  const struct {
    double s, nu;
  } cases[] = {{0.0, 10.0}, {-1.0, 10.0}, {kNaN, 10.0}, {kInf, 10.0},
               {1.0, 0.0},  {1.0, -2.0},  {1.0, kNaN},  {1.0, kInf}};
  for (const auto& c : cases) {
    double seed = 91210.0, x = 0.0;
    KissState kiss;
    EXPECT_FALSE(chin(c.s, c.nu, seed, kiss, x)) << c.s << ", " << c.nu;
    EXPECT_EQ(seed, 91210.0);
    EXPECT_TRUE(same_state(kiss, KissState{}));
  }
}

}  // namespace
}  // namespace pwsurv
