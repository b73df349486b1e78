/*
 * Checks alfa, the cumulative hazard of a Weibull baseline with change points, piece_of, which
 * finds the piece a time lies in, and add_record_loglik, which adds one record's term to a running
 * log likelihood. Small cases are worked by hand; then thousands of random baselines are compared
 * bit for bit with written_alfa, a plain loop kept here as the reference. The log-likelihood cases
 * take their H either from such hand sums or from alfa itself.
 */
#include "likelihood/likelihood.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace pwsurv {
namespace {

// Arrays are 1-based: entry 0 is a placeholder.
struct Baseline {
  // Piece k covers the times above tau[k] up to and including tau[k + 1]; tau[1] is 0 and the last
  // entry ends the last piece.
  std::vector<int32_t> tau;
  // rhop[k] multiplies the hazard in piece k, so tau has one entry more than rhop.
  std::vector<double> rhop;
};

TEST(CumulativeHazard, PlainWeibullWithoutChangePoints) {
  const Baseline b{{0, 0, 100}, {0, 1.0}};
  EXPECT_DOUBLE_EQ(alfa(2.0, 0.01, 50.0, b.tau.data(), b.rhop.data()), 0.25);
  // (lambda t)^rho in general.
  EXPECT_DOUBLE_EQ(alfa(1.5, 0.02, 100.0, b.tau.data(), b.rhop.data()), std::pow(2.0, 1.5));
}

TEST(CumulativeHazard, TwoPieces) {
  const Baseline b{{0, 0, 100, 300}, {0, 1.0, 2.0}};
  const struct {
    double t, h;
  } cases[] = {{50, 0.05}, {100, 0.1}, {200, 0.3}, {300, 0.5}, {1, 0.001}, {101, 0.102}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(alfa(1.0, 0.001, c.t, b.tau.data(), b.rhop.data()), c.h) << "t = " << c.t;
}

TEST(CumulativeHazard, APieceOfZeroWidthAddsNothing) {
  const Baseline plain{{0, 0, 100, 300}, {0, 1.0, 2.0}};
  // Piece 2 runs from 100 to 100. Its two powers are equal and cancel exactly, so the multiplier
  // 5.0 must leave no trace, not even in the last bit.
  const Baseline zero{{0, 0, 100, 100, 300}, {0, 1.0, 5.0, 2.0}};
  for (double rho : {0.7, 1.0, 1.3, 2.9}) {
    for (double t : {1.0, 50.0, 99.0, 100.0, 101.0, 200.0, 300.0}) {
      const double a = alfa(rho, 0.004, t, plain.tau.data(), plain.rhop.data());
      const double b = alfa(rho, 0.004, t, zero.tau.data(), zero.rhop.data());
      EXPECT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(b)) << rho << ", " << t;
    }
  }
  // No time lies in it: 100 is in piece 1, 101 in piece 3.
  EXPECT_EQ(piece_of(100.0, zero.tau.data(), 2), 1);
  EXPECT_EQ(piece_of(101.0, zero.tau.data(), 2), 3);
}

TEST(CumulativeHazard, PieceOfATime) {
  const std::vector<int32_t> tau{0, 0, 100, 250, 400};  // nchg = 2
  const struct {
    double t;
    int k;
  } cases[] = {{1, 1}, {100, 1}, {101, 2}, {250, 2}, {251, 3}, {400, 3}};
  for (const auto& c : cases) EXPECT_EQ(piece_of(c.t, tau.data(), 2), c.k) << c.t;
  // Without change points there is one piece, and a time past tau[2] still belongs to it.
  EXPECT_EQ(piece_of(5000.0, tau.data(), 0), 1);
}

// The cumulative hazard as its loop is written: H = 0, i = 1; while t is not
// in piece i, add the whole of piece i and go on; then add the part of piece
// i below t. lambda^rho is formed afresh for every piece.
double written_alfa(double rho, double lambda, double t, const int32_t* tau, const double* rhop) {
  double h = 0.0;
  int i = 1;
  // The loop has no other exit than finding the piece, so t must lie above 0 and at most at the
  // last bound; otherwise i runs off the arrays.
  for (;;) {
    if (t > tau[i] && t <= tau[i + 1]) {
      // The grouping matters: lambda^rho * rhop[i] is formed first and then multiplied by the
      // difference of powers. Another grouping may round differently and break the bitwise
      // comparison.
      h = (std::pow(t, rho) - std::pow(static_cast<double>(tau[i]), rho)) *
              (std::pow(lambda, rho) * rhop[i]) +
          h;
      return h;
    }
    h = (std::pow(static_cast<double>(tau[i + 1]), rho) -
         std::pow(static_cast<double>(tau[i]), rho)) *
            (std::pow(lambda, rho) * rhop[i]) +
        h;
    i = i + 1;
  }
}

TEST(CumulativeHazard, AgreesBitForBitWithTheWrittenLoop) {
  // A fixed seed repeats the same states, so a failing state number can be found again.
  std::mt19937_64 gen(20240611);
  std::uniform_real_distribution<double> rho_d(0.2, 3.5), lambda_d(1e-5, 0.05), rhop_d(0.0, 3.0);
  std::uniform_int_distribution<int> nchg_d(0, 8), gap_d(0, 300), zero_d(0, 4);
  for (int state = 0; state < 20000; ++state) {
    const int nchg = nchg_d(gen);
    std::vector<int32_t> tau(nchg + 3, 0);
    std::vector<double> rhop(nchg + 2, 0.0);
    tau[1] = 0;
    // One gap in five or so is forced to zero, so pieces of zero width come up often.
    for (int k = 2; k <= nchg + 2; ++k) tau[k] = tau[k - 1] + (zero_d(gen) == 0 ? 0 : gap_d(gen));
    // If every gap was zero, no time would lie in any piece and t_d would have the empty range
    // 1..0. The last bound becomes 1, which leaves one usable piece.
    if (tau[nchg + 2] == 0) tau[nchg + 2] = 1;
    rhop[1] = 1.0;
    for (int k = 2; k <= nchg + 1; ++k) rhop[k] = rhop_d(gen);
    const double rho = rho_d(gen), lambda = lambda_d(gen);
    std::uniform_int_distribution<int32_t> t_d(1, tau[nchg + 2]);
    for (int j = 0; j < 5; ++j) {
      // The first time is the end of the last piece, the upper edge that random draws would seldom
      // hit.
      const double t = j == 0 ? tau[nchg + 2] : t_d(gen);
      const double fast = alfa(rho, lambda, t, tau.data(), rhop.data());
      const double written = written_alfa(rho, lambda, t, tau.data(), rhop.data());
      ASSERT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(written))
          << "state " << state << ": rho " << rho << ", lambda " << lambda << ", t " << t;
    }
  }
}

TEST(RecordLogLikelihood, OneEventRecord) {
  // rho = 1, lambda = 0.01, time 50: hazard 0.01, H = 0.5.
  const std::vector<int32_t> tau{0, 0, 50};
  const std::vector<double> rhop{0, 1.0};
  EXPECT_DOUBLE_EQ(add_record_loglik(0.0, 1.0, 0.01, 50, 1, 1.0, tau.data(), rhop.data(), 0),
                   std::log(0.01) - 0.5);
}

TEST(RecordLogLikelihood, ACensoredRecordAddsOnlyMinusRiskTimesH) {
  const std::vector<int32_t> tau{0, 0, 120, 400};
  const std::vector<double> rhop{0, 1.0, 1.7};
  const double acc = -12.25, rr = 1.8;
  // 120 is the last time of piece 1, 121 the first of piece 2, and 400 the end of the baseline.
  for (int32_t t : {30, 120, 121, 400}) {
    const double h = alfa(1.3, 0.002, t, tau.data(), rhop.data());
    EXPECT_EQ(add_record_loglik(acc, 1.3, 0.002, t, 0, rr, tau.data(), rhop.data(), 1),
              acc - h * rr)
        << t;
  }
}

TEST(RecordLogLikelihood, TheHazardUsesThePieceMultiplierAndTheRisk) {
  // rho = 1: the hazard is lambda * rhop(k) * rr, whatever the time.
  const std::vector<int32_t> tau{0, 0, 100, 300};
  const std::vector<double> rhop{0, 1.0, 2.0};
  const double rr = 1.5, lambda = 0.001;
  const double l150 = add_record_loglik(0.0, 1.0, lambda, 150, 1, rr, tau.data(), rhop.data(), 1);
  // H = 0.001 * (100 * 1 + 50 * 2) = 0.2, while the hazard uses only the multiplier of the piece
  // that holds 150.
  EXPECT_DOUBLE_EQ(l150, std::log(lambda * 2.0 * rr) - 0.2 * rr);
  // A time equal to the change point still takes piece 1's multiplier of 1, so H is 0.1.
  const double l100 = add_record_loglik(0.0, 1.0, lambda, 100, 1, rr, tau.data(), rhop.data(), 1);
  EXPECT_DOUBLE_EQ(l100, std::log(lambda * rr) - 0.1 * rr);
}

}  // namespace
}  // namespace pwsurv
