// The block draw of a change point with the baseline's scale: its mass per
// position must be the marginal formed from scratch (every piece's events and
// exposure summed record by record, stretch by stretch where records have
// time-dependent terms), it must draw positions in proportion to that mass
// and each piece's scale from its gamma; the local draw must keep the change
// point's conditional; and each chain of pwsurv-adaptive starts its change
// points at its own event-time ranks.
#include "adaptive/moves/change_point_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "adaptive/schedule.h"
#include "adaptive/tuning.h"
#include "likelihood/likelihood.h"
#include "sampler/chain.h"
#include "sampler/change_points.h"
#include "adaptive/sweep/draws.h"
#include "adaptive/sweep/sweep.h"
#include "sampler/tiny_model.h"
#include "support/random_models.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;
using namespace pwsurv::testing;

// 120 unrelated animals with a record each, times 1..700 (a quarter
// censored), a fixed effect of 3 levels; `nchg` change points.
Model block_model(int nchg, int time_unit = 1) {
  RandomPlan plan;
  plan.animals = plan.records = 120;
  plan.fixed = {3};
  plan.time = [time_unit](int, Draws& d) { return pick(d, 1, 700) * time_unit; };
  plan.censored = [](int i) { return i % 4 == 0; };
  return random_model(plan, 7, nchg);
}

// A chain at a fixed state: rho 1.3, the change points evenly spread, some
// spread in the relative risks.
Chain block_chain(const Model& m, SweepTables& f) {
  Chain c;
  EXPECT_FALSE(start_adaptive_chain(m, c));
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
  prepare_tables(m, c, f);
  return c;
}

// block_model with time-dependent terms: a class effect of 3 levels from the
// start, on two records in three changing one to three times, and on those
// a covariate that steps once (0 before).
Model timedep_block_model(int nchg) {
  Model m = block_model(nchg);
  Draws d(19);
  std::string td;
  int lines = 0;
  auto entry = [&](int record, int effect, int from, const std::string& value) {
    td += std::to_string(record) + " " + std::to_string(effect) + " " + std::to_string(from) + " " +
          value + "\n";
    ++lines;
  };
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    const int t = m.rec.time[i];
    entry(i, 1, 0, std::to_string(pick(d, 1, 3)));
    if (i % 3 == 0 || t < 10) continue;
    std::set<int> changes;
    for (int change = pick(d, 1, 3); change > 0; --change) changes.insert(pick(d, 2, t - 1));
    for (int from : changes) entry(i, 1, from, std::to_string(pick(d, 1, 3)));
    const int from = pick(d, 2, t - 1);
    entry(i, 2, from, std::to_string(0.5 * pick(d, -3, 3)));
  }
  m.cfg.ntdf = 1;
  m.cfg.ntdlev[1] = 3;
  m.cfg.ntdc = 1;
  m.cfg.ntdrec = lines;
  load_timedep(m, td);
  return m;
}

// block_chain's state with clear time-dependent terms: levels 0, 0.9, -1.1
// and a coefficient of 0.6.
Chain timedep_block_chain(const Model& m, SweepTables& f) {
  Chain c = block_chain(m, f);
  c.td = {0.0, 0.0, 0.9, -1.1, 0.6};
  prepare_tables(m, c, f);
  EXPECT_TRUE(f.td.any());
  return c;
}

// The chain and its tables back at the state (c0, f0), its stream going on
// where it was: each of many draws from one state.
void back_to(const Chain& c0, const SweepTables& f0, Chain& c, SweepTables& f) {
  const Stream stream = c.stream;
  c = c0;
  f = f0;
  c.stream = stream;
}

// The risks and events per distinct time that the mass is formed from.
void sum_per_time(const Model& m, const Chain& c, const SweepTables& f, ChangePointMoves& cp) {
  cp.risk.assign(f.times.size(), 0.0);
  cp.events_at.assign(f.times.size(), 0.0);
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    cp.risk[f.tix[i]] += c.rr[i];
    cp.events_at[f.tix[i]] += m.rec.event[i];
  }
}

// Each piece's gamma: its shape a_j (from its events E_j) and its rate, the
// exposure A_j; j = 1..nchg+1.
struct PieceGamma {
  double shape, exposure;
};

double shape_for(int j, double events, int nchg) { return j == 1 ? events - nchg : events + 1.0; }

// Every piece's gamma, record by record.
std::vector<PieceGamma> pieces_from_scratch(const Model& m, const Chain& c) {
  const int nchg = m.cfg.nchg;
  std::vector<PieceGamma> out(nchg + 2);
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
    out[j] = {shape_for(j, events, nchg), exposure};
  }
  return out;
}

// The same with every record cut into its stretches: a piece's exposure
// sums rr exp(terms of the stretch) times the piece's share of
// end^rho - start^rho over each stretch; the events stay at their times.
std::vector<PieceGamma> pieces_with_stretches(const Model& m, const Chain& c) {
  const Config& cfg = m.cfg;
  const int nchg = cfg.nchg;
  std::vector<PieceGamma> out(nchg + 2);
  for (int j = 1; j <= nchg + 1; ++j) {
    const double lo = c.tau[j], hi = c.tau[j + 1];
    double events = 0.0, exposure = 0.0;
    for (int i = 1; i <= cfg.ndat; ++i) {
      const int32_t t = m.rec.time[i];
      if (t > lo && t <= hi) events += m.rec.event[i];
      const Stretches st = stretches_of(cfg, m.rec, m.td, i);
      for (size_t k = 0; k < st.start.size(); ++k) {
        const double from = std::max<double>(st.start[k], lo);
        const double to = std::min<double>(k + 1 < st.start.size() ? st.start[k + 1] : st.end, hi);
        if (to <= from) continue;
        const double level = st.value[k][0], x = st.value[k][1];
        const double terms = c.td[timedep_parameter(cfg, 1, static_cast<int32_t>(level))] +
                             x * c.td[timedep_parameter(cfg, 2, 0)];
        exposure += c.rr[i] * std::exp(terms) * (std::pow(to, c.rho) - std::pow(from, c.rho));
      }
    }
    out[j] = {shape_for(j, events, nchg), exposure};
  }
  return out;
}

// The sum over pieces of log Gamma(a_j) - a_j log A_j.
double marginal_of(const std::vector<PieceGamma>& pieces) {
  double total = 0.0;
  for (size_t j = 1; j < pieces.size(); ++j)
    total += std::lgamma(pieces[j].shape) - pieces[j].shape * std::log(pieces[j].exposure);
  return total;
}

double marginal_from_scratch(const Model& m, const Chain& c) {
  return marginal_of(pieces_from_scratch(m, c));
}

double marginal_with_stretches(const Model& m, const Chain& c) {
  return marginal_of(pieces_with_stretches(m, c));
}

// Change point k's mass at every admissible position against `marginal`
// with the change point moved there, both relative to the most likely
// position.
template <class Marginal>
void expect_mass_is(const Model& m, const Chain& c, const PositionMass& mass, int k,
                    Marginal&& marginal, const std::string& what) {
  EXPECT_EQ(mass.first, c.tau[k - 1] + 51) << what;
  EXPECT_EQ(mass.first + static_cast<int32_t>(mass.log_mass.size()) - 1, c.tau[k + 1] - 51) << what;
  Chain moved = c;
  size_t best = 0;
  for (size_t p = 0; p < mass.log_mass.size(); ++p)
    if (mass.log_mass[p] == mass.top) best = p;
  moved.tau[k] = mass.first + static_cast<int32_t>(best);
  const double base = marginal(m, moved) - mass.top;
  int compared = 0;
  for (size_t p = 0; p < mass.log_mass.size(); ++p) {
    if (!std::isfinite(mass.log_mass[p])) continue;
    moved.tau[k] = mass.first + static_cast<int32_t>(p);
    ASSERT_NEAR(marginal(m, moved) - base, mass.log_mass[p], 1e-8)
        << what << ", change point " << k << " at " << moved.tau[k];
    ++compared;
  }
  EXPECT_GT(compared, 100) << what;
}

TEST(ChangePointBlock, MassIsTheMarginalFormedFromScratch) {
  for (int nchg : {1, 2, 3}) {
    const Model m = block_model(nchg);
    SweepTables f;
    Chain c = block_chain(m, f);
    JointMoves j;
    start_joint_moves(m, j);
    for (int k = 2; k <= nchg + 1; ++k) {
      sum_per_time(m, c, f, j.change_points);
      PositionMass mass;
      ASSERT_TRUE(change_point_mass(m, c, f, j.change_points, k, mass))
          << "nchg " << nchg << ", k " << k;
      expect_mass_is(m, c, mass, k, marginal_from_scratch, "nchg " + std::to_string(nchg));
    }
  }
}

// With stretches the risks per time are signed (a stretch's risk enters at
// its end and leaves at its start): the mass, from the sums the move forms
// itself, must still be the marginal over the stretches.
TEST(ChangePointBlock, MassWithStretchesIsTheMarginalOverThem) {
  for (int nchg : {1, 2, 3}) {
    const Model m = timedep_block_model(nchg);
    SweepTables f;
    Chain c = timedep_block_chain(m, f);
    JointMoves j;
    start_joint_moves(m, j);
    for (int k = 2; k <= nchg + 1; ++k) {
      change_point_sums(m, c, f, j.change_points);
      bool negative = false;
      for (double r : j.change_points.risk) negative = negative || r < 0.0;
      EXPECT_TRUE(negative) << "some time where more risk leaves than enters";
      PositionMass mass;
      ASSERT_TRUE(change_point_mass(m, c, f, j.change_points, k, mass))
          << "nchg " << nchg << ", k " << k;
      expect_mass_is(m, c, mass, k, marginal_with_stretches,
                     "with stretches, nchg " + std::to_string(nchg));
    }
  }
}

// Draws against their expected counts: the outcomes in order, merged into
// bins of at least 50 expected draws (the last bin takes what is left), and
// the chi-square over the bins held to a bound that the 0.999 quantile of
// chi-square with `bins - 1` degrees of freedom stays below for any degrees
// of freedom, df + 4.5 sqrt(2 df) + 10.
void expect_counts_follow(const std::vector<double>& expected, const std::vector<double>& seen) {
  double chi2 = 0.0, bin_expected = 0.0, bin_seen = 0.0;
  int bins = 0;
  for (size_t p = 0; p < expected.size(); ++p) {
    bin_expected += expected[p];
    bin_seen += seen[p];
    if (bin_expected >= 50.0 || p + 1 == expected.size()) {
      chi2 += (bin_seen - bin_expected) * (bin_seen - bin_expected) / bin_expected;
      bin_expected = bin_seen = 0.0;
      ++bins;
    }
  }
  ASSERT_GE(bins, 5);
  const double df = bins - 1;
  EXPECT_LT(chi2, df + 4.5 * std::sqrt(2.0 * df) + 10.0) << bins << " bins";
}

// From one state, many draws: the positions' frequencies against their
// mass, and each scale s_j = lambda^rho rhop(j) against its gamma:
// s_j A_j / a_j has mean 1.
TEST(ChangePointBlock, DrawsPositionsByTheirMassAndScalesFromTheirGammas) {
  const Model m = block_model(2);
  SweepTables f0;
  const Chain c0 = block_chain(m, f0);
  const int k = 2, draws = 20000;
  JointMoves j;
  start_joint_moves(m, j);
  Chain c = c0;
  SweepTables f = f0;
  c.stream = Stream(11, 0);
  sum_per_time(m, c, f, j.change_points);
  PositionMass mass;
  ASSERT_TRUE(change_point_mass(m, c, f, j.change_points, k, mass));
  std::vector<double> expected(mass.log_mass.size());
  double total = 0.0;
  for (size_t p = 0; p < expected.size(); ++p)
    total += expected[p] = std::exp(mass.log_mass[p] - mass.top);
  std::vector<double> seen(expected.size(), 0.0);
  std::vector<double> scaled_mean(m.cfg.nchg + 2, 0.0);
  for (int d = 0; d < draws; ++d) {
    back_to(c0, f0, c, f);
    change_point_block(m, c, f, j.change_points, k);
    ++seen[c.tau[k] - mass.first];
    for (int p = 1; p <= m.cfg.nchg + 1; ++p) {
      const double s = std::pow(c.lambda, c.rho) * c.rhop[p];
      scaled_mean[p] += s * j.change_points.piece_exposure[p] /
                        (p == 1 ? j.change_points.piece_events[p] - m.cfg.nchg
                                : j.change_points.piece_events[p] + 1.0) /
                        draws;
    }
  }
  for (double& e : expected) e = draws * e / total;
  expect_counts_follow(expected, seen);
  for (int p = 1; p <= m.cfg.nchg + 1; ++p) EXPECT_NEAR(scaled_mean[p], 1.0, 0.01) << "piece " << p;
}

// The scales draw alone, from one state, many times: each s_j = lambda^rho
// rhop(j) against the gamma formed from scratch, record by record (stretch by
// stretch with time-dependent terms): s_j A_j / a_j has mean 1 and variance
// 1/a_j. Everything but lambda and the multipliers stays as it was.
TEST(ChangePointBlock, ScalesDrawIsEachPiecesGammaFormedFromScratch) {
  struct Case {
    const char* what;
    Model m;
    bool timedep;
  };
  const Case cases[] = {{"no change point", block_model(0), false},
                        {"two change points", block_model(2), false},
                        {"two change points, time-dependent terms", timedep_block_model(2), true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Model& m = k.m;
    SweepTables f0;
    const Chain c0 = k.timedep ? timedep_block_chain(m, f0) : block_chain(m, f0);
    const std::vector<PieceGamma> pieces =
        k.timedep ? pieces_with_stretches(m, c0) : pieces_from_scratch(m, c0);
    JointMoves j;
    start_joint_moves(m, j);
    const int draws = 20000, nchg = m.cfg.nchg;
    std::vector<double> sum(nchg + 2, 0.0), squares(nchg + 2, 0.0);
    Chain c = c0;
    SweepTables f = f0;
    c.stream = Stream(13, 0);
    for (int d = 0; d < draws; ++d) {
      back_to(c0, f0, c, f);
      ASSERT_TRUE(scales_draw(m, c, f, j.change_points));
      for (int p = 1; p <= nchg + 1; ++p) {
        const double z =
            std::pow(c.lambda, c.rho) * c.rhop[p] * pieces[p].exposure / pieces[p].shape;
        sum[p] += z;
        squares[p] += z * z;
      }
    }
    EXPECT_EQ(c.rho, c0.rho);
    EXPECT_EQ(c.tau, c0.tau);
    EXPECT_EQ(c.rr, c0.rr);
    EXPECT_EQ(c.b, c0.b);
    for (int p = 1; p <= nchg + 1; ++p) {
      const double mean = sum[p] / draws, variance = squares[p] / draws - mean * mean;
      const double sd = std::sqrt(1.0 / (pieces[p].shape * draws));
      EXPECT_NEAR(mean, 1.0, 5.0 * sd) << "piece " << p << ", shape " << pieces[p].shape;
      EXPECT_NEAR(variance * pieces[p].shape, 1.0, 0.06) << "piece " << p;
    }
  }
}

// rho's marginal with lambda and the multipliers integrated out (up to a
// constant): without a change point, the record-by-record data
// log-likelihood integrated over log lambda on a fine grid (the prior flat on
// log lambda); with change points, from each piece's gamma formed from
// scratch.
double rho_marginal(const Model& m, Chain c, double rho) {
  c.rho = rho;
  const int nchg = m.cfg.nchg;
  if (nchg > 0) {
    const std::vector<PieceGamma> pieces = pieces_from_scratch(m, c);
    double events = 0.0, events_log_t = 0.0;
    for (int i = 1; i <= m.cfg.ndat; ++i) {
      events += m.rec.event[i];
      events_log_t += m.rec.event[i] * std::log(static_cast<double>(m.rec.time[i]));
    }
    double l = (events - 1.0) * std::log(rho) + (rho - 1.0) * events_log_t;
    for (int j = 1; j <= nchg + 1; ++j) l -= pieces[j].shape * std::log(pieces[j].exposure);
    return l;
  }
  std::vector<double> l;
  for (double log_lambda = -10.0; log_lambda < -2.0; log_lambda += 0.005) {
    double sum = 0.0;
    for (int i = 1; i <= m.cfg.ndat; ++i)
      sum = add_record_loglik(sum, rho, std::exp(log_lambda), m.rec.time[i], m.rec.event[i],
                              c.rr[i], c.tau.data(), c.rhop.data(), nchg);
    l.push_back(sum);
  }
  const double top = *std::max_element(l.begin(), l.end());
  EXPECT_LT(std::max(l.front(), l.back()), top - 50.0) << "the grid holds the mass at rho " << rho;
  double total = 0.0;
  for (double v : l) total += std::exp(v - top);
  return top + std::log(total);
}

// The collapsed shape move alone, as a chain on rho from a fixed state:
// rho's draws must follow its marginal (mean and standard deviation within
// their Monte Carlo error, from batch means), and lambda and the multipliers,
// drawn after each taken proposal, must follow their gammas at the draw's rho.
TEST(ChangePointBlock, CollapsedShapeMoveKeepsRhosMarginal) {
  for (int nchg : {0, 2}) {
    SCOPED_TRACE(std::to_string(nchg) + " change points");
    const Model m = block_model(nchg);
    SweepTables f;
    Chain c = block_chain(m, f);
    // rho's marginal on a grid, and its mean and standard deviation.
    std::vector<double> grid, log_mass;
    // With change points the multipliers take up much of the shape: rho is
    // less sure (and its grid cheap).
    const double from = nchg == 0 ? 0.6 : 0.02, to = nchg == 0 ? 4.0 : 8.0;
    for (double rho = from; rho <= to; rho += 0.01) {
      grid.push_back(rho);
      log_mass.push_back(rho_marginal(m, c, rho));
    }
    const double top = *std::max_element(log_mass.begin(), log_mass.end());
    ASSERT_LT(std::max(log_mass.front(), log_mass.back()), top - 30.0)
        << "the grid holds rho: " << log_mass.front() << " " << log_mass[log_mass.size() / 2] << " "
        << log_mass.back();
    double mass = 0.0, mean = 0.0, second = 0.0;
    for (size_t g = 0; g < grid.size(); ++g) {
      const double w = std::exp(log_mass[g] - top);
      mass += w;
      mean += w * grid[g];
      second += w * grid[g] * grid[g];
    }
    mean /= mass;
    const double sd = std::sqrt(second / mass - mean * mean);

    JointMoves j;
    start_joint_moves(m, j);
    c.stream = Stream(17, 0);
    const int steps = 60000, batches = 60;
    std::vector<double> batch_mean(batches, 0.0), batch_second(batches, 0.0);
    std::vector<double> scaled(nchg + 2, 0.0);
    int taken = 0;
    for (int s = 0; s < steps; ++s) {
      const double rho_new = c.rho + 2.5 * sd * (c.stream.uniform() - 0.5);
      if (collapsed_shape_move(m, c, f, j.change_points, j.totals, rho_new)) {
        ++taken;
        const std::vector<PieceGamma> pieces = pieces_from_scratch(m, c);
        for (int p = 1; p <= nchg + 1; ++p)
          scaled[p] += std::pow(c.lambda, c.rho) * c.rhop[p] * pieces[p].exposure / pieces[p].shape;
      }
      batch_mean[s * batches / steps] += c.rho / (steps / batches);
      batch_second[s * batches / steps] += c.rho * c.rho / (steps / batches);
    }
    double seen_mean = 0.0, seen_second = 0.0;
    for (int b = 0; b < batches; ++b) {
      seen_mean += batch_mean[b] / batches;
      seen_second += batch_second[b] / batches;
    }
    double spread_mean = 0.0, spread_second = 0.0;
    for (int b = 0; b < batches; ++b) {
      spread_mean += (batch_mean[b] - seen_mean) * (batch_mean[b] - seen_mean);
      spread_second += (batch_second[b] - seen_second) * (batch_second[b] - seen_second);
    }
    const double error_mean = std::sqrt(spread_mean / (batches - 1) / batches);
    const double error_second = std::sqrt(spread_second / (batches - 1) / batches);
    EXPECT_GT(taken, steps / 5);
    EXPECT_NEAR(seen_mean, mean, 4.5 * error_mean) << "rho's mean, error " << error_mean;
    EXPECT_NEAR(seen_second, sd * sd + mean * mean, 4.5 * error_second)
        << "rho's second moment, error " << error_second;
    for (int p = 1; p <= nchg + 1; ++p)
      EXPECT_NEAR(scaled[p] / taken, 1.0, 0.02) << "piece " << p << "'s scale";
  }
}

// The chain's change points (1 .. nchg + 2, the ends included) with change
// point k taken out and put at `p`, numbered in order; the vector's other
// entries as they were.
std::vector<int32_t> placed_at(const Chain& c, int nchg, int k, int32_t p) {
  std::vector<int32_t> points;
  for (int q = 1; q <= nchg + 2; ++q)
    if (q != k) points.push_back(c.tau[q]);
  points.insert(std::upper_bound(points.begin(), points.end(), p), p);
  std::vector<int32_t> tau = c.tau;
  std::copy(points.begin(), points.end(), tau.begin() + 1);
  return tau;
}

// The relocation's mass: change point k taken out and put anywhere, past
// the others too; in every gap each position's mass against the marginal of
// the change points so placed, formed from scratch, all relative to one
// position.
TEST(ChangePointBlock, RelocationMassIsTheMarginalOfEveryPlacement) {
  for (int nchg : {2, 3}) {
    const Model m = block_model(nchg);
    SweepTables f;
    Chain c = block_chain(m, f);
    JointMoves j;
    start_joint_moves(m, j);
    sum_per_time(m, c, f, j.change_points);
    for (int k = 2; k <= nchg + 1; ++k) {
      SCOPED_TRACE("nchg " + std::to_string(nchg) + ", change point " + std::to_string(k));
      const std::vector<int32_t> tau = c.tau;
      RelocationMass mass;
      ASSERT_TRUE(relocation_mass(m, c, f, j.change_points, k, mass));
      EXPECT_EQ(c.tau, tau) << "the change points put back";
      ASSERT_EQ(mass.gaps.size(), static_cast<size_t>(nchg));
      std::vector<int32_t> others;
      for (int q = 1; q <= nchg + 2; ++q)
        if (q != k) others.push_back(c.tau[q]);
      Chain placed = c;
      double base = std::numeric_limits<double>::quiet_NaN();
      int compared = 0;
      for (int g = 0; g < nchg; ++g) {
        const PositionMass& gap = mass.gaps[g];
        ASSERT_EQ(gap.first, others[g] + 51) << "gap " << g;
        ASSERT_EQ(gap.first + static_cast<int32_t>(gap.log_mass.size()) - 1, others[g + 1] - 51);
        for (size_t p = 0; p < gap.log_mass.size(); ++p) {
          if (!std::isfinite(gap.log_mass[p])) continue;
          placed.tau = placed_at(c, nchg, k, gap.first + static_cast<int32_t>(p));
          const double marginal = marginal_from_scratch(m, placed);
          if (std::isnan(base)) base = marginal - gap.log_mass[p];
          ASSERT_NEAR(marginal - base, gap.log_mass[p], 1e-8) << "at " << gap.first + p;
          ++compared;
        }
      }
      EXPECT_GT(compared, 200);
    }
  }
}

// From one state, many relocations: each placement of the change points
// must come up as often as its mass says, averaged over the change point
// taken out (picked uniformly).
TEST(ChangePointBlock, RelocationDrawsPlacementsByTheirMass) {
  const Model m = block_model(2);
  SweepTables f0;
  const Chain c0 = block_chain(m, f0);
  const int nchg = 2, draws = 20000;
  JointMoves j;
  start_joint_moves(m, j);
  Chain c = c0;
  sum_per_time(m, c, f0, j.change_points);
  std::map<std::vector<int32_t>, double> expected;
  for (int k = 2; k <= nchg + 1; ++k) {
    RelocationMass mass;
    ASSERT_TRUE(relocation_mass(m, c, f0, j.change_points, k, mass));
    double total = 0.0;
    for (const PositionMass& gap : mass.gaps)
      for (double w : gap.log_mass) total += std::exp(w - mass.top);
    for (const PositionMass& gap : mass.gaps)
      for (size_t p = 0; p < gap.log_mass.size(); ++p)
        expected[placed_at(c0, nchg, k, gap.first + static_cast<int32_t>(p))] +=
            draws * std::exp(gap.log_mass[p] - mass.top) / total / nchg;
  }
  std::map<std::vector<int32_t>, int> seen;
  SweepTables f = f0;
  c.stream = Stream(17, 0);
  for (int d = 0; d < draws; ++d) {
    back_to(c0, f0, c, f);
    change_point_relocation(m, c, f, j.change_points);
    ++seen[c.tau];
  }
  int drawn = 0;
  for (const auto& [tau, n] : seen) drawn += expected.count(tau) ? n : 0;
  EXPECT_EQ(drawn, draws) << "every draw a placement the mass holds";
  std::vector<double> expected_counts, seen_counts;
  for (const auto& [tau, e] : expected) {
    expected_counts.push_back(e);
    seen_counts.push_back(seen.count(tau) ? seen[tau] : 0);
  }
  expect_counts_follow(expected_counts, seen_counts);
}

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

// Times counted in a unit 10,000 times finer: the change point's window spans
// millions of times, beyond the block draw, which leaves the chain as it is
// and says so once.
TEST(ChangePointBlock, AWindowTooWideIsLeftToTheLocalMoves) {
  const Model m = block_model(1, 10000);
  SweepTables f;
  Chain c = block_chain(m, f);
  c.tau[2] = 3500000;
  prepare_tables(m, c, f);
  JointMoves j;
  start_joint_moves(m, j);
  const Chain before = c;
  EXPECT_FALSE(change_point_block(m, c, f, j.change_points, 2));
  EXPECT_FALSE(change_point_block(m, c, f, j.change_points, 2));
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
