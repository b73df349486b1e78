// pwsurv-adaptive's likelihood with time-dependent effects: the records'
// stretches in the sampler's tables against a direct numerical integral of
// the hazard, before and after the chain has moved every parameter (so that
// a cache left behind by an update shows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "adaptive/schedule.h"
#include "adaptive/sweep/sweep.h"
#include "adaptive/tuning.h"
#include "model/model.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"

namespace pwsurv {
namespace {

// Six records of six unrelated animals with a fixed effect of 2 levels;
// time-dependent: a fixed effect of 3 levels, a covariate, a random effect
// of 4 levels. Records 1 and 2 change every 23 and 31 time units (about
// twenty stretches each), record 3 has one entry per effect, the others a
// few changes.
struct TimedepModel {
  Model m;
  explicit TimedepModel(int nchg) {
    Config cfg = testing::counts(6, 6, {2}, 0, {});
    cfg.nchg = nchg;
    cfg.niter = 10;
    cfg.nburn = 5;
    cfg.ntdf = 1;
    cfg.ntdlev[1] = 3;
    cfg.ntdc = 1;
    cfg.ntdr = 1;
    cfg.ntdlev[2] = 4;
    std::string td;
    int lines = 0;
    auto entry = [&](int record, int effect, int from, const std::string& value) {
      td += std::to_string(record) + " " + std::to_string(effect) + " " + std::to_string(from) +
            " " + value + "\n";
      ++lines;
    };
    const int time[] = {0, 480, 455, 200, 90, 420, 260};
    for (int i : {1, 2}) {
      const int step = i == 1 ? 23 : 31;
      int k = 0;
      for (int from = 0; from < time[i]; from += step, ++k) {
        entry(i, 1, from, std::to_string(1 + k % 3));
        entry(i, 2, from + 7 < time[i] ? from + 7 : from, std::to_string(0.25 * (k % 5) - 0.5));
        if (k % 2 == 0) entry(i, 3, from, std::to_string(1 + (k / 2) % 4));
      }
    }
    entry(3, 1, 0, "2");
    entry(3, 3, 0, "4");
    entry(3, 2, 0, "1.5");
    for (int i : {4, 5, 6}) {
      entry(i, 1, 0, "1");
      entry(i, 1, time[i] / 2, "3");
      entry(i, 3, 1, std::to_string(i - 3));  // 1: from the start
      entry(i, 2, time[i] / 3, "-0.8");       // 0 before
    }
    cfg.ntdrec = lines;
    m = testing_tiny::load(cfg, "480 1 1 1\n455 1 2 2\n200 0 1 3\n90 1 2 4\n420 1 1 5\n260 0 2 6\n",
                           testing_tiny::unrelated(6));
    TextSource src("tdep.txt", td);
    auto stop = read_timedep_stretches(m, src);
    EXPECT_FALSE(stop) << (stop ? describe(stop->fault) : "");
    m.cfg.ntdpar = timedep_parameter_count(m.cfg);
  }
};

// Gauss-Legendre nodes and weights on [-1, 1].
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(n, 0.0);
  w.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5)), dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-16) break;
    }
    x[i] = z;
    w[i] = 2.0 / ((1.0 - z * z) * dp * dp);
  }
}

// The data log-likelihood formed from its definition: each record's log
// hazard at its time if observed, less the integral of its hazard
//   rho lambda (lambda s)^(rho-1) rhop(piece of s) rr exp(terms in force at s)
// over (0, t], integrated numerically: cut where the piece or the terms
// change, each cut in 40 panels of 20-point Gauss-Legendre (the first in
// panels halving toward 0, where the power has its kink).
double direct_loglik(const Model& m, const Chain& c) {
  const Config& cfg = m.cfg;
  std::vector<double> gx, gw;
  gauss_legendre(20, gx, gw);
  const std::vector<double> eta = testing_tiny::linear_predictor(m, c);
  double total = 0.0;
  for (int i = 1; i <= cfg.ndat; ++i) {
    const Stretches st = stretches_of(cfg, m.rec, m.td, i);
    auto terms_at = [&](double s) {
      size_t k = 0;
      while (k + 1 < st.start.size() && s > st.start[k + 1]) ++k;
      double sum = 0.0;
      for (int e = 1; e <= cfg.ntdf + cfg.ntdc + cfg.ntdr; ++e) {
        const double v = st.value[k][e - 1];
        const bool covariate = e > cfg.ntdf && e <= cfg.ntdf + cfg.ntdc;
        sum += covariate ? v * c.td[timedep_parameter(cfg, e, 0)]
                         : c.td[timedep_parameter(cfg, e, static_cast<int32_t>(v))];
      }
      return sum;
    };
    auto hazard = [&](double s) {
      int piece = 1;
      for (int j = 2; j <= cfg.nchg + 1; ++j)
        if (s > c.tau[j]) piece = j;
      return c.rho * c.lambda * std::pow(c.lambda * s, c.rho - 1.0) * c.rhop[piece] *
             std::exp(eta[i] + terms_at(s));
    };
    const double t = m.rec.time[i];
    std::vector<double> cuts{0.0, t};
    for (int j = 2; j <= cfg.nchg + 1; ++j)
      if (c.tau[j] < t) cuts.push_back(c.tau[j]);
    for (int32_t s : st.start)
      if (s > 0) cuts.push_back(s);
    std::sort(cuts.begin(), cuts.end());
    double integral = 0.0;
    auto panel = [&](double lo, double hi) {
      for (size_t q = 0; q < gx.size(); ++q)
        integral += gw[q] * (hi - lo) / 2.0 * hazard(lo + (hi - lo) * (gx[q] + 1.0) / 2.0);
    };
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      const double a = cuts[k], b = cuts[k + 1];
      if (a == 0.0) {
        // Panels halving toward 0, where the power has its kink; what lies
        // below the last is under b 2^-80 of the hazard's scale.
        for (int h = 0; h < 80; ++h) panel(std::ldexp(b, -h - 1), std::ldexp(b, -h));
        continue;
      }
      const int panels = 40;
      for (int p = 0; p < panels; ++p)
        panel(a + (b - a) * p / panels, a + (b - a) * (p + 1) / panels);
    }
    total += m.rec.event[i] * std::log(hazard(t)) - integral;
  }
  return total;
}

void expect_close(double got, double want, const char* what) {
  EXPECT_NEAR(got, want, 1e-10 * std::fabs(want)) << what;
}

TEST(TimedepLikelihood, StretchesMatchTheIntegratedHazard) {
  for (int nchg : {0, 2}) {
    TimedepModel tm(nchg);
    const Model& m = tm.m;
    Chain c;
    ASSERT_FALSE(start_adaptive_chain(m, c));
    // Clear values for every time-dependent parameter (a fixed effect's
    // level 1 stays its reference).
    ASSERT_EQ(m.cfg.ntdpar, 3 + 1 + 4);
    c.td = {0.0, 0.0, 0.4, -0.7, 0.9, 0.3, -0.5, 0.8, -0.2};
    c.rho = 1.7;
    c.lambda = 0.004;
    if (nchg == 2) {
      c.tau = {0, 0, 150, 330, 480};
      c.rhop = {0, 1.0, 1.6, 0.6};
    }
    SweepTables f;
    prepare_tables(m, c, f);
    ASSERT_TRUE(f.td.any());
    expect_close(data_loglik(m, c, f), direct_loglik(m, c), "as prepared");
  }
}

TEST(TimedepLikelihood, TheTablesKeepInStepThroughTheChain) {
  // After sweeps and joint moves, the tables kept by the updates must still
  // describe the chain's state: the same likelihood as tables built afresh,
  // and as the integral.
  TimedepModel tm(2);
  const Model& m = tm.m;
  Chain c;
  ASSERT_FALSE(start_adaptive_chain(m, c));
  SweepTables f;
  KissState kiss;
  Widths w = adaptive_widths(m.cfg);
  JointMoves j;
  start_joint_moves(m, j);
  Acceptance taken;
  int moved = 0;
  for (int64_t iter = 1; iter <= 40; ++iter) {
    c.iter = iter;
    if (!f.ready) prepare_tables(m, c, f);
    joint_moves(m, c, f, j, w, true);
    ASSERT_FALSE(adaptive_sweep(m, c, f, w, taken));
    for (size_t p = 1; p < taken.td.size(); ++p) moved += taken.td[p];
  }
  EXPECT_GT(moved, 0);
  SweepTables fresh;
  prepare_tables(m, c, fresh);
  const double want = direct_loglik(m, c);
  expect_close(data_loglik(m, c, f), want, "kept by the chain");
  expect_close(data_loglik(m, c, fresh), want, "built afresh");
}

}  // namespace
}  // namespace pwsurv
