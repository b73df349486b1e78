/*
 * Proposes a change of the animals' variance together with their values, and learns how log rho
 * should follow it. Per-animal weights, kept in FrailtyMoves between calls, define a map that
 * carries each value from its approximate conditional at the old variance to the one at the new.
 * The map's values land in animal_new, which the prior ratio then reads, so the map must run
 * first. Separately, running sums over the chain's draws give the regression slopes that
 * frailty_move uses.
 */
#include "adaptive/moves/frailty.h"

#include <cmath>

namespace pwsurv {

// With x the animal's value, its record's log-likelihood is event x - w e^x, w the hazard at x =
// 0. Its slope there is event - w (the gap) and its curvature -w, so neither depends on the
// animal's current value.
void set_shrink_weights(const Model& m, const Chain& c, const SweepTables& f, FrailtyMoves& fr) {
  const Config& cfg = m.cfg;
  fr.shrink_weight.assign(cfg.nanim + 1, 0.0);
  fr.shrink_gap.assign(cfg.nanim + 1, 0.0);
  fr.shrink_q.assign(cfg.nanim + 1, 1.0);
  for (int a = 1; a <= cfg.nanim; ++a) {
    const int64_t diag = f.diagonal[a];
    if (diag >= 0) fr.shrink_q[a] = row_of(m.a, a).val[diag];
    const int i = m.rec.loc[a];
    // With weight and gap left at 0, v is vara / q and the map just multiplies the value by
    // `factor`.
    if (i == 0) continue;
    const double w = f.cur.h[f.tix[i]] * std::exp(f.log_rr[i] - c.b[cfg.neff + a]);
    fr.shrink_weight[a] = w;
    fr.shrink_gap[a] = m.rec.event[i] - w;
  }
}

bool frailty_move(const Model& m, Chain& c, SweepTables& f, const RecordTotals& t, RidgeMoves& r,
                  FrailtyMoves& fr, bool set_weights) {
  if (fr.shrink_weight.empty() || set_weights) set_shrink_weights(m, c, f, fr);
  // A step of log sqrt(vara), symmetric about 0; slope * step is the regression's matching step of
  // log rho.
  const double step = fr.move.width * (c.stream.uniform() - 0.5);
  return ridge_move(m, c, f, t, r, step, fr.slope * step, &fr);
}

bool frailty_map_ready(const Config& cfg, const FrailtyMoves& fr) {
  return fr.shrink_weight.size() == static_cast<size_t>(cfg.nanim + 1);
}

// Returns the log Jacobian. Each value keeps its standardized distance from the approximate mean v
// gap. With q = 2, w = 2, gap = -1 and vara going from 1 to 2, v goes from 1/4 to 1/3 and the mean
// from -0.25 to -0.33. The same weights must serve both directions, or the map is not its own
// inverse at 1 / factor.
double map_animals(const Model& m, const Chain& c, const SweepTables& f, FrailtyMoves& fr,
                   double factor) {
  const Config& cfg = m.cfg;
  const double* x = c.b.data() + cfg.neff;
  const double vara = c.vara, vara_new = vara * factor * factor;
  fr.animal_new.resize(cfg.nanim + 1);
  // The logs of the products of v' / v over runs of animals (one log per
  // run, not per animal), each run ended before its product can leave the
  // doubles.
  return blocked_sum<Lanes<1>>(f.workers, 1, cfg.nanim + 1, [&](int64_t lo, int64_t hi) {
    Lanes<1> part;
    double product = 1.0;
    for (int64_t a = lo; a < hi; ++a) {
      const double q = fr.shrink_q[a], w = fr.shrink_weight[a], gap = fr.shrink_gap[a];
      const double v = 1.0 / (q / vara + w), v_new = 1.0 / (q / vara_new + w);
      const double spread = std::sqrt(v_new / v);
      fr.animal_new[a] = v_new * gap + spread * (x[a] - v * gap);
      product *= v_new / v;
      if (!(product > 1e-150 && product < 1e150)) {
        part[0] += 0.5 * std::log(product);
        product = 1.0;
      }
    }
    part[0] += 0.5 * std::log(product);
    return part;
  })[0];
}

// The term -nanim step is the normal density's scale change, so `factor` must equal e^step.
double mapped_prior_change(const Model& m, const Chain& c, const SweepTables& f, FrailtyMoves& fr,
                           double step, double factor) {
  const Config& cfg = m.cfg;
  const double* x = c.b.data() + cfg.neff;
  const double vara = c.vara, vara_new = vara * factor * factor;
  // x'A^-1 x at the new values, row by row, and at the current ones too
  // unless it is known (SweepTables::animal_quad).
  const bool ahead = cfg.nanim >= kPrefetchFrom;
  const bool known = f.animal_quad_known;
  const double* next_x = fr.animal_new.data();
  Lanes<2> quad = blocked_sum<Lanes<2>>(f.workers, 1, cfg.nanim + 1, [&](int64_t lo, int64_t hi) {
    Lanes<2> part;
    for (int64_t a = lo; a < hi; ++a) {
      if (ahead && a + kAnimalsAhead < hi) {
        if (!known) prefetch_columns(m.a, a + kAnimalsAhead, x);
        prefetch_columns(m.a, a + kAnimalsAhead, next_x);
      }
      const RowView row = row_of(m.a, static_cast<int>(a));
      double now = 0.0, next = 0.0;
      if (known) {
        for (int64_t k = 0; k < row.size; ++k) next += row.val[k] * next_x[row.col[k]];
      } else {
        for (int64_t k = 0; k < row.size; ++k) {
          now += row.val[k] * x[row.col[k]];
          next += row.val[k] * next_x[row.col[k]];
        }
      }
      part[0] += x[a] * now;
      part[1] += next_x[a] * next;
    }
    return part;
  });
  // The pass left this lane at zero when the current quadratic form was known.
  if (known) quad[0] = f.animal_quad;
  fr.quad_now = quad[0];
  fr.quad_new = quad[1];
  return -cfg.nanim * step - quad[1] / (2.0 * vara_new) + quad[0] / (2.0 * vara);
}

void learn_frailty_slope(const Model& m, const Chain& c, FrailtyMoves& fr) {
  const double x = 0.5 * std::log(c.vara), y = std::log(c.rho);
  FrailtySums& s = fr.sums;
  s.n += 1.0;
  s.x += x;
  s.y += y;
  s.xx += x * x;
  s.xy += x * y;
  s.y_rhop.resize(m.cfg.nchg + 2, 0.0);
  s.xy_rhop.resize(m.cfg.nchg + 2, 0.0);
  for (int k = 2; k <= m.cfg.nchg + 1; ++k) {
    const double yk = std::log(c.rhop[k]);
    s.y_rhop[k] += yk;
    s.xy_rhop[k] += x * yk;
  }
}

void update_frailty_slope(FrailtyMoves& fr, int batches) {
  FrailtySums& s = fr.sums;
  // With too few draws, or a variance that did not vary, the earlier slopes stay.
  if (s.n >= 2.0 * kTuningBatch) {
    const double sxx = s.xx - s.x * s.x / s.n, sxy = s.xy - s.x * s.y / s.n;
    if (sxx > 0.0) {
      fr.slope = sxy / sxx;
      fr.rhop_slope.assign(s.y_rhop.size(), 0.0);
      for (size_t k = 2; k < s.y_rhop.size(); ++k)
        fr.rhop_slope[k] = (s.xy_rhop[k] - s.x * s.y_rhop[k] / s.n) / sxx;
    }
  }
  // Sums restart at batch counts 0, 1, 2, 4, 8 and so on, so early draws drop out of later slopes.
  if ((batches & (batches - 1)) == 0) s = FrailtySums{};
}

}  // namespace pwsurv
