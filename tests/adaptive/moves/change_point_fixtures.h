// Models and chains for the tests of pwsurv-adaptive's moves of the change
// points, and what those moves are checked against: each piece's gamma and
// the change points' marginal formed from scratch, record by record (stretch
// by stretch where records have time-dependent terms), and draws against
// their expected counts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "adaptive/moves/change_point_block.h"
#include "adaptive/sweep/tables.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"
#include "support/random_models.h"

namespace pwsurv::testing_change_points {

using namespace testing_tiny;
using namespace pwsurv::testing;

// 120 unrelated animals with a record each, times 1..700 (a quarter
// censored), a fixed effect of 3 levels; `nchg` change points.
inline Model block_model(int nchg, int time_unit = 1) {
  RandomPlan plan;
  plan.animals = plan.records = 120;
  plan.fixed = {3};
  plan.time = [time_unit](int, Draws& d) { return pick(d, 1, 700) * time_unit; };
  plan.censored = [](int i) { return i % 4 == 0; };
  return random_model(plan, 7, nchg);
}

// A chain at a fixed state: rho 1.3, the change points evenly spread, some
// spread in the relative risks.
inline Chain block_chain(const Model& m, SweepTables& f) {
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
inline Model timedep_block_model(int nchg) {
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
inline Chain timedep_block_chain(const Model& m, SweepTables& f) {
  Chain c = block_chain(m, f);
  c.td = {0.0, 0.0, 0.9, -1.1, 0.6};
  prepare_tables(m, c, f);
  EXPECT_TRUE(f.td.any());
  return c;
}

// The chain and its tables back at the state (c0, f0), its stream going on
// where it was: each of many draws from one state.
inline void back_to(const Chain& c0, const SweepTables& f0, Chain& c, SweepTables& f) {
  const Stream stream = c.stream;
  c = c0;
  f = f0;
  c.stream = stream;
}

// The risks and events per distinct time that the mass is formed from.
inline void sum_per_time(const Model& m, const Chain& c, const SweepTables& f,
                         ChangePointMoves& cp) {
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

inline double shape_for(int j, double events, int nchg) {
  return j == 1 ? events - nchg : events + 1.0;
}

// Every piece's gamma, record by record.
inline std::vector<PieceGamma> pieces_from_scratch(const Model& m, const Chain& c) {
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
inline std::vector<PieceGamma> pieces_with_stretches(const Model& m, const Chain& c) {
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
inline double marginal_of(const std::vector<PieceGamma>& pieces) {
  double total = 0.0;
  for (size_t j = 1; j < pieces.size(); ++j)
    total += std::lgamma(pieces[j].shape) - pieces[j].shape * std::log(pieces[j].exposure);
  return total;
}

inline double marginal_from_scratch(const Model& m, const Chain& c) {
  return marginal_of(pieces_from_scratch(m, c));
}

inline double marginal_with_stretches(const Model& m, const Chain& c) {
  return marginal_of(pieces_with_stretches(m, c));
}

// Draws against their expected counts: the outcomes in order, merged into
// bins of at least 50 expected draws (the last bin takes what is left), and
// the chi-square over the bins held to a bound that the 0.999 quantile of
// chi-square with `bins - 1` degrees of freedom stays below for any degrees
// of freedom, df + 4.5 sqrt(2 df) + 10.
inline void expect_counts_follow(const std::vector<double>& expected,
                                 const std::vector<double>& seen) {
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

}  // namespace pwsurv::testing_change_points
