// The block draw of a change point with the baseline's scale: its mass per
// position must be the marginal formed from scratch (every piece's events and
// exposure summed record by record), it must draw positions in proportion to
// that mass and each piece's scale from its gamma; and each chain of
// pwsurv-adaptive starts its change points at its own event-time ranks.
#include "adaptive/change_point_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sampler/chain.h"
#include "sampler/change_points.h"
#include "sampler/fast.h"
#include "sampler/tiny_model.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;

// 120 unrelated animals with a record each, times 1..700 (a quarter
// censored), a fixed effect of 3 levels; `nchg` change points.
Model block_model(int nchg, int time_unit = 1) {
  std::mt19937 gen(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  const int n = 120;
  std::string data;
  for (int i = 1; i <= n; ++i)
    data += std::to_string(pick(1, 700) * time_unit) + (i % 4 == 0 ? " 0 " : " 1 ") +
            std::to_string(pick(1, 3)) + " " + std::to_string(i) + "\n";
  Config c = counts(n, n, {3}, 0, {});
  c.nchg = nchg;
  c.niter = 10;
  return load(c, data, unrelated(n));
}

// A chain at a fixed state: rho 1.3, the change points evenly spread, some
// spread in the relative risks.
Chain block_chain(const Model& m, FastState& f) {
  Chain c;
  EXPECT_FALSE(start_chain_exact(m, c));
  c.rho = 1.3;
  c.lambda = 0.002;
  const int nchg = m.cfg.nchg;
  for (int k = 2; k <= nchg + 1; ++k) {
    c.tau[k] = 700 * (k - 1) / (nchg + 1);
    c.rhop[k] = 0.5 + 0.4 * k;
  }
  for (int j = 1; j <= m.cfg.neff; ++j) c.b[j] = 0.2 * j;
  const std::vector<double> eta = linear_predictor(m, c);
  for (int i = 1; i <= m.cfg.ndat; ++i) c.rr[i] = std::exp(eta[i]);
  prepare_fast(m, c, f);
  return c;
}

// The risks and events per distinct time that the mass is formed from.
void sum_per_time(const Model& m, const Chain& c, const FastState& f, JointMoves& j) {
  j.risk.assign(f.times.size(), 0.0);
  j.events_at.assign(f.times.size(), 0.0);
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    j.risk[f.tix[i]] += c.rr[i];
    j.events_at[f.tix[i]] += m.rec.event[i];
  }
}

// Every piece's events E_j and exposure A_j, record by record, and the sum
// over pieces of log Gamma(a_j) - a_j log A_j.
double marginal_from_scratch(const Model& m, const Chain& c) {
  const int nchg = m.cfg.nchg;
  double total = 0.0;
  for (int j = 1; j <= nchg + 1; ++j) {
    const double below = std::pow(static_cast<double>(c.tau[j]), c.rho);
    double events = 0.0, exposure = 0.0;
    for (int i = 1; i <= m.cfg.ndat; ++i) {
      const int32_t t = m.rec.time[i];
      if (t <= c.tau[j]) continue;
      const int32_t end = std::min(t, c.tau[j + 1]);
      exposure += c.rr[i] * (std::pow(static_cast<double>(end), c.rho) - below);
      if (t <= c.tau[j + 1]) events += m.rec.event[i];
    }
    const double a = j == 1 ? events - nchg : events + 1.0;
    total += std::lgamma(a) - a * std::log(exposure);
  }
  return total;
}

TEST(ChangePointBlock, MassIsTheMarginalFormedFromScratch) {
  for (int nchg : {1, 2, 3}) {
    const Model m = block_model(nchg);
    FastState f;
    Chain c = block_chain(m, f);
    JointMoves j;
    start_joint_moves(m, j);
    for (int k = 2; k <= nchg + 1; ++k) {
      sum_per_time(m, c, f, j);
      PositionMass mass;
      ASSERT_TRUE(change_point_mass(m, c, f, j, k, mass)) << "nchg " << nchg << ", k " << k;
      EXPECT_EQ(mass.first, c.tau[k - 1] + 51);
      EXPECT_EQ(mass.first + static_cast<int32_t>(mass.log_mass.size()) - 1, c.tau[k + 1] - 51);
      // Both up to a constant: compared relative to the most likely position.
      Chain moved = c;
      size_t best = 0;
      for (size_t p = 0; p < mass.log_mass.size(); ++p)
        if (mass.log_mass[p] == mass.top) best = p;
      moved.tau[k] = mass.first + static_cast<int32_t>(best);
      const double base = marginal_from_scratch(m, moved) - mass.top;
      int compared = 0;
      for (size_t p = 0; p < mass.log_mass.size(); ++p) {
        if (!std::isfinite(mass.log_mass[p])) continue;
        moved.tau[k] = mass.first + static_cast<int32_t>(p);
        ASSERT_NEAR(marginal_from_scratch(m, moved) - base, mass.log_mass[p], 1e-8)
            << "nchg " << nchg << ", change point " << k << " at " << moved.tau[k];
        ++compared;
      }
      EXPECT_GT(compared, 100) << "nchg " << nchg << ", k " << k;
    }
  }
}

// From one state, many draws: the positions' frequencies against their mass
// (a chi-square over bins of at least 50 expected draws), and each scale
// s_j = lambda^rho rhop(j) against its gamma: s_j A_j / a_j has mean 1.
TEST(ChangePointBlock, DrawsPositionsByTheirMassAndScalesFromTheirGammas) {
  const Model m = block_model(2);
  FastState f0;
  const Chain c0 = block_chain(m, f0);
  const int k = 2, draws = 20000;
  JointMoves j;
  start_joint_moves(m, j);
  Chain c = c0;
  FastState f = f0;
  c.stream = Stream(11, 0);
  sum_per_time(m, c, f, j);
  PositionMass mass;
  ASSERT_TRUE(change_point_mass(m, c, f, j, k, mass));
  std::vector<double> expected(mass.log_mass.size());
  double total = 0.0;
  for (size_t p = 0; p < expected.size(); ++p)
    total += expected[p] = std::exp(mass.log_mass[p] - mass.top);
  std::vector<int> seen(expected.size(), 0);
  std::vector<double> scaled_mean(m.cfg.nchg + 2, 0.0);
  for (int d = 0; d < draws; ++d) {
    const Stream stream = c.stream;
    c = c0;
    f = f0;
    c.stream = stream;
    change_point_block(m, c, f, j, k);
    ++seen[c.tau[k] - mass.first];
    for (int p = 1; p <= m.cfg.nchg + 1; ++p) {
      const double s = std::pow(c.lambda, c.rho) * c.rhop[p];
      scaled_mean[p] += s * j.piece_exposure[p] /
                        (p == 1 ? j.piece_events[p] - m.cfg.nchg : j.piece_events[p] + 1.0) / draws;
    }
  }
  double chi2 = 0.0, bin_expected = 0.0, bin_seen = 0.0;
  int bins = 0;
  for (size_t p = 0; p < expected.size(); ++p) {
    bin_expected += draws * expected[p] / total;
    bin_seen += seen[p];
    if (bin_expected >= 50.0 || p + 1 == expected.size()) {
      chi2 += (bin_seen - bin_expected) * (bin_seen - bin_expected) / bin_expected;
      bin_expected = bin_seen = 0.0;
      ++bins;
    }
  }
  ASSERT_GE(bins, 5);
  // The 0.999 quantile of chi-square with `bins - 1` degrees of freedom is
  // below df + 4.5 sqrt(2 df) + 10 for any df.
  const double df = bins - 1;
  EXPECT_LT(chi2, df + 4.5 * std::sqrt(2.0 * df) + 10.0) << bins << " bins";
  for (int p = 1; p <= m.cfg.nchg + 1; ++p) EXPECT_NEAR(scaled_mean[p], 1.0, 0.01) << "piece " << p;
}

// Times counted in a unit 10,000 times finer: the change point's window spans
// millions of times, beyond the block draw, which leaves the chain as it is
// and says so once.
TEST(ChangePointBlock, AWindowTooWideIsLeftToTheLocalMoves) {
  const Model m = block_model(1, 10000);
  FastState f;
  Chain c = block_chain(m, f);
  c.tau[2] = 3500000;
  prepare_fast(m, c, f);
  JointMoves j;
  start_joint_moves(m, j);
  const Chain before = c;
  EXPECT_FALSE(change_point_block(m, c, f, j, 2));
  EXPECT_FALSE(change_point_block(m, c, f, j, 2));
  EXPECT_EQ(c.tau[2], before.tau[2]);
  EXPECT_EQ(c.lambda, before.lambda);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_NE(c.warnings[0].find("coarser unit"), std::string::npos) << c.warnings[0];
}

TEST(ChangePointBlock, ChainsStartAtTheirOwnRanks) {
  std::vector<int32_t> time, event;
  for (int t = 1; t <= 10; ++t) {
    time.push_back(t);
    event.push_back(1);
  }
  struct Case {
    int nchg;
    double offset;
    std::vector<int32_t> start;
  };
  for (const Case& c : std::vector<Case>{{1, 0.5, {2}},
                                         {1, 1.0, {5}},
                                         {1, 1.7, {8}},
                                         {2, 0.43, {1, 4}},
                                         {2, 1.35, {4, 7}},
                                         {3, 1.99, {4, 7, 9}}})
    EXPECT_EQ(dispersed_change_points(time, event, c.nchg, c.offset), c.start)
        << c.nchg << " change points, offset " << c.offset;
  EXPECT_TRUE(dispersed_change_points(time, event, 10, 1.0).empty()) << "fewer events than pieces";
  EXPECT_EQ(chain_offset(0), 1.0);
  for (size_t chain = 1; chain < 8; ++chain) {
    EXPECT_GT(chain_offset(chain), 0.25);
    EXPECT_LT(chain_offset(chain), 1.75);
    for (size_t other = 0; other < chain; ++other)
      EXPECT_GT(std::abs(chain_offset(chain) - chain_offset(other)), 0.05) << chain << " " << other;
  }
}

}  // namespace
}  // namespace pwsurv
