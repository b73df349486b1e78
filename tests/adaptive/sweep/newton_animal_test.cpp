// pwsurv-adaptive's Newton step of an animal must keep the animal's
// conditional distribution: started from a draw of that conditional, one
// step must end in a draw of it again, whatever curvature burn-in left (a
// wrong one costs acceptances, never exactness). The conditional is formed
// here from the store's row and the record, on a grid, without the update's
// own arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "adaptive/sweep/sweep.h"
#include "legacy/start.h"
#include "random/portable.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;

// Six animals: 1 and 2 founders, 3 and 4 their offspring, 5 an offspring of
// 3 and 2, 6 unrelated; records on 3 (an event), 4 (censored) and 5.
Model family() {
  Config c = baseline_only(6, 3, 0);
  return load(c, "120 1 3\n300 0 4\n80 1 5\n", "1 0 0\n2 0 0\n3 1 2\n4 1 2\n5 3 2\n6 0 0\n");
}

// The animal's log conditional density at x, up to a constant, from its row
// of A^-1 and its record (H c e^x the record's cumulative hazard).
struct Conditional {
  double event = 0.0, hazard_at_zero = 0.0;  // d and H c (0, 0 without a record)
  double precision = 0.0, mean = 0.0;        // of the pedigree's part
  double log_density(double x) const {
    return event * x - hazard_at_zero * std::exp(x) - 0.5 * precision * (x - mean) * (x - mean);
  }
};

Conditional conditional_of(const Model& m, const Chain& c, const SweepTables& f, int a) {
  const RowView row = row_of(m.a, a);
  double own = 0.0, relatives = 0.0;
  for (int64_t e = 0; e < row.size; ++e) {
    if (row.col[e] == a)
      own += row.val[e];
    else
      relatives += row.val[e] * c.b[m.cfg.neff + row.col[e]];
  }
  Conditional k;
  k.precision = own / c.vara;
  k.mean = -relatives / own;
  const int i = m.rec.loc[a];
  if (i > 0) {
    k.event = m.rec.event[i];
    k.hazard_at_zero = f.cur.h[f.tix[i]] * std::exp(f.log_rr[i] - c.b[m.cfg.neff + a]);
  }
  return k;
}

// The conditional's distribution function on a fine grid over its bulk.
struct GridCdf {
  double lo, step;
  std::vector<double> cdf;
  GridCdf(const Conditional& k, double lo, double hi, int n) : lo(lo), step((hi - lo) / n) {
    std::vector<double> logd(n + 1);
    for (int t = 0; t <= n; ++t) logd[t] = k.log_density(lo + t * step);
    const double top = *std::max_element(logd.begin(), logd.end());
    cdf.assign(n + 1, 0.0);
    for (int t = 1; t <= n; ++t)
      cdf[t] = cdf[t - 1] + 0.5 * step * (std::exp(logd[t - 1] - top) + std::exp(logd[t] - top));
    for (double& v : cdf) v /= cdf[n];
  }
  double at(double x) const {
    const double pos = (x - lo) / step;
    if (pos <= 0) return 0.0;
    const size_t t = static_cast<size_t>(pos);
    if (t + 1 >= cdf.size()) return 1.0;
    return cdf[t] + (pos - t) * (cdf[t + 1] - cdf[t]);
  }
  // The inverse, for draws from the conditional itself.
  double inverse(double u) const {
    const size_t t = std::upper_bound(cdf.begin(), cdf.end(), u) - cdf.begin();
    if (t == 0) return lo;
    if (t >= cdf.size()) return lo + (cdf.size() - 1) * step;
    return lo + (t - 1 + (u - cdf[t - 1]) / (cdf[t] - cdf[t - 1])) * step;
  }
};

TEST(NewtonAnimal, OneStepFromItsConditionalStaysInIt) {
  struct Case {
    int animal;
    double log_risk_shift;    // added to the record's risk: a weaker or stronger record
    double curvature_factor;  // the curvature burn-in left, times this
    const char* what;
  };
  const Case cases[] = {
      {3, 0.0, 1.0, "an event, the curvature where the animal stood"},
      {3, 2.0, 1.0, "an event with a strong record (a skewed conditional)"},
      {3, 2.0, 0.2, "the same with the curvature far too small"},
      {3, 2.0, 5.0, "the same with the curvature far too large"},
      {4, 1.5, 1.0, "a censored record"},
      {5, -1.0, 3.0, "an event with a weak record and too large a curvature"},
      {6, 0.0, 1.0, "no record: an exact Gaussian draw"},
  };
  constexpr int kDraws = 20000;
  constexpr double kKsCritical = 1.949;  // P(sqrt(n) D > 1.949) = 0.001
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    const Model m = family();
    Chain c;
    auto fault = legacy::start_chain(m, c);
    ASSERT_FALSE(fault) << describe(*fault);
    c.vara = 0.6;
    // Relatives away from 0, so that the prior's mean is not.
    for (int a = 1; a <= 6; ++a) c.b[m.cfg.neff + a] = 0.3 * a - 1.0;
    SweepTables f;
    prepare_tables(m, c, f);
    const int i = m.rec.loc[t.animal];
    if (i > 0) {
      f.log_rr[i] += t.log_risk_shift;
      c.rr[i] = std::exp(f.log_rr[i]);
    }
    Widths w = fixed_widths(m.cfg);
    set_animal_curvatures(m, c, f, w);
    for (double& v : w.animal_curvature) v *= t.curvature_factor;
    const Conditional k = conditional_of(m, c, f, t.animal);
    const double spread = 1.0 / std::sqrt(k.precision + k.hazard_at_zero + 1e-9);
    const GridCdf grid(k, k.mean - 12 * spread - 3, k.mean + 12 * spread + 3, 200000);

    const int g = m.cfg.neff + t.animal;
    Stream start_draws(5, t.animal), steps(6, t.animal);
    std::vector<double> after(kDraws);
    int taken = 0;
    const double x_first = c.b[g];
    for (double& x : after) {
      // A draw of the conditional, then one step from it.
      c.b[g] = grid.inverse(start_draws.uniform());
      if (i > 0) {
        f.log_rr[i] = std::log(k.hazard_at_zero / f.cur.h[f.tix[i]]) + c.b[g];
        c.rr[i] = std::exp(f.log_rr[i]);
      }
      const double before = c.b[g];
      double change = 0.0;
      taken += newton_update_animal(m, c, f, w, t.animal, steps, change);
      x = c.b[g];
      // The change of x'A^-1 x it reports: the pedigree's part of the log
      // density is -x'A^-1 x / (2 vara) = -P (x - m)^2 / 2 + constant.
      const double expected = c.vara * k.precision *
                              ((x - k.mean) * (x - k.mean) - (before - k.mean) * (before - k.mean));
      ASSERT_NEAR(change, expected, 1e-9 * (1.0 + std::fabs(expected)));
      if (i > 0) {
        ASSERT_NEAR(std::log(c.rr[i]), f.log_rr[i], 1e-12);
      }
    }
    c.b[g] = x_first;
    std::sort(after.begin(), after.end());
    double d = 0.0;
    for (int n = 0; n < kDraws; ++n) {
      const double p = grid.at(after[n]);
      d = std::max({d, p - static_cast<double>(n) / kDraws, (n + 1.0) / kDraws - p});
    }
    EXPECT_LT(std::sqrt(static_cast<double>(kDraws)) * d, kKsCritical);
    if (i == 0) {
      EXPECT_EQ(taken, kDraws) << "an exact draw is always taken";
    }
    if (t.curvature_factor == 1.0) {
      EXPECT_GT(taken, 0.8 * kDraws) << "a near-exact draw";
    }
  }
}

}  // namespace
}  // namespace pwsurv
