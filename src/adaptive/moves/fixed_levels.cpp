#include "adaptive/moves/fixed_levels.h"

#include <cmath>

#include "adaptive/prior_terms.h"

namespace pwsurv {

void start_fixed_levels(const Model& m, double events, FixedLevels& l) {
  const Config& cfg = m.cfg;
  l = FixedLevels{};
  l.contrast.assign(cfg.nfix + 1, tuned_from(0.1));
  l.marked.assign(cfg.ndat + 1, 0);
  // Each fixed effect's first equation, each equation's fixed effect, and
  // whether every level of the effect (its reference among them) has events:
  // the level draw needs them all.
  l.first_level.assign(cfg.nfix + 1, 0);
  l.effect_of.assign(cfg.nfixeq + 1, 0);
  l.level_draw_ok.assign(cfg.nfix + 1, 0);
  for (int k = 1, first = 1; k <= cfg.nfix; first += cfg.neq[k], ++k) {
    l.first_level[k] = first;
    double in_rows = 0.0;
    bool every = cfg.neq[k] > 0;
    for (int e = first; e < first + cfg.neq[k]; ++e) {
      l.effect_of[e] = k;
      const RowView row = row_of(m.a, cfg.nanim + e);
      double level_events = 0.0;
      for (int64_t r = 0; r < row.size; ++r) level_events += m.rec.event[row.col[r]];
      every = every && level_events > 0.0;
      in_rows += level_events;
    }
    l.level_draw_ok[k] = every && events - in_rows > 0.0;
  }
}

// The levels of fixed effect k against the baseline scale: every
// non-reference level + d, lambda^rho e^-d (lambda e^(-d/rho), whose Jacobian
// cancels against its prior). Records at a non-reference level keep their hazard; those at
// the reference level have it times e^-d, and only their terms change.
bool contrast_move(const Model& m, Chain& c, SweepTables& f, FixedLevels& l, int k) {
  const Config& cfg = m.cfg;
  int first = 1;
  for (int e = 1; e < k; ++e) first += cfg.neq[e];
  const int count = cfg.neq[k];
  if (count <= 0) return false;
  const double d = l.contrast[k].width * (c.stream.uniform() - 0.5);
  const double scale_less_one = std::expm1(-d);
  const double lambda_new = c.lambda * std::exp(-d / c.rho);
  // (Checked before the records are marked: a move given up here must not
  // leave marks for the next fixed effect's move.)
  if (!(lambda_new > 0.0) || !std::isfinite(lambda_new)) return false;
  // The levels' rows share no record: each is marked in blocks of its own.
  for (int v = first; v < first + count; ++v) {
    const RowView row = row_of(m.a, cfg.nanim + v);
    blocked_for(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
      for (int64_t e = lo; e < hi; ++e) l.marked[row.col[e]] = 1;
    });
  }
  // lambda's Jacobian e^(-d/rho) cancels against its flat prior's ratio
  // e^(d/rho); the model's priors enter over the flat ones.
  double prior = 0.0;
  if (!m.priors.log_lambda.flat || !m.priors.fixed.flat) {
    prior = lambda_prior(m.priors, lambda_new) - lambda_prior(m.priors, c.lambda);
    for (int v = first; v < first + count; ++v)
      prior += coefficient_prior(m, v, c.b[v] + d) - coefficient_prior(m, v, c.b[v]);
  }
  const double ratio =
      prior + over_records<1>(m, f, [&](int64_t lo, int64_t hi) {
        Lanes<1> part;
        for (int64_t i = lo; i < hi; ++i)
          if (!l.marked[i])
            part[0] += m.rec.event[i] * (-d) - c.rr[i] * f.cur.h[f.tix[i]] * scale_less_one;
        return part;
      })[0];
  const bool taken = std::log(c.stream.uniform()) < ratio;
  const double factor = std::exp(d);
  each_record(m, f, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      if (taken && l.marked[i]) {
        c.rr[i] *= factor;
        f.log_rr[i] += d;
      }
      l.marked[i] = 0;
    }
  });
  if (taken) {
    for (int v = first; v < first + count; ++v) c.b[v] += d;
    c.lambda = lambda_new;
    refresh_baseline(m, c, f);
    f.log_tl_lambda = -1.0;
  }
  return taken;
}

// Fixed effect k's levels drawn jointly with the baseline scale, exactly.
// With theta_1 = rho log lambda for the records at the reference level and
// theta_l = rho log lambda + b_l for those at level l, each level's records
// depend on its own theta alone, by theta D_l - e^theta S_l (D_l their
// events, S_l their rr H less e^theta), and every theta has a flat prior
// (lambda's is flat in log lambda, the levels' are flat): given the rest, the
// thetas are independent and each e^theta_l is a Gamma(D_l, S_l) draw. lambda
// follows from theta_1, each level from theta_l - theta_1. A level without
// events has no proper conditional: then nothing is drawn. The model's
// priors on lambda and the levels take the draw as a second stage
// (adaptive/prior_terms.h).
bool level_draw(const Model& m, Chain& c, SweepTables& f, FixedLevels& l, int k) {
  const Config& cfg = m.cfg;
  const int first = l.first_level[k];
  const int count = cfg.neq[k];
  if (count <= 0) return false;
  // Per level (0 the reference, then first..first+count-1): events (0) and
  // rr H (1) at the current thetas.
  l.level_sums.assign(2 * (count + 1), 0.0);
  for (int v = 0; v < count; ++v) {
    const RowView row = row_of(m.a, cfg.nanim + first + v);
    const Lanes<2> sums =
        blocked_sum<Lanes<2>>(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
          Lanes<2> part;
          for (int64_t e = lo; e < hi; ++e) {
            const int i = row.col[e];
            l.marked[i] = 1;
            part[0] += m.rec.event[i];
            part[1] += c.rr[i] * f.cur.h[f.tix[i]];
          }
          return part;
        });
    l.level_sums[2 * (v + 1)] = sums[0];
    l.level_sums[2 * (v + 1) + 1] = sums[1];
  }
  const Lanes<2> reference = over_records<2>(m, f, [&](int64_t lo, int64_t hi) {
    Lanes<2> part;
    for (int64_t i = lo; i < hi; ++i) {
      if (!l.marked[i]) {
        part[0] += m.rec.event[i];
        part[1] += c.rr[i] * f.cur.h[f.tix[i]];
      }
      l.marked[i] = 0;
    }
    return part;
  });
  l.level_sums[0] = reference[0];
  l.level_sums[1] = reference[1];
  for (int v = 0; v <= count; ++v)
    if (!(l.level_sums[2 * v] > 0.0) || !(l.level_sums[2 * v + 1] > 0.0)) return false;
  // Each level's step of theta: the log of a Gamma(D, S) draw at the current
  // theta's scale.
  l.level_steps.assign(count + 1, 0.0);
  for (int v = 0; v <= count; ++v) {
    l.level_steps[v] = std::log(c.stream.gamma(l.level_sums[2 * v]) / l.level_sums[2 * v + 1]);
    if (!std::isfinite(l.level_steps[v])) return false;
  }
  const double lambda_new = c.lambda * std::exp(l.level_steps[0] / c.rho);
  if (!(lambda_new > 0.0) || !std::isfinite(lambda_new)) return false;
  // Exact under the flat priors: the model's are a second stage.
  const bool flat = m.priors.log_lambda.flat && m.priors.fixed.flat;
  double change = 0.0;
  if (!flat) {
    change = lambda_prior(m.priors, lambda_new) - lambda_prior(m.priors, c.lambda);
    for (int v = 1; v <= count; ++v) {
      const int e = first + v - 1;
      const double b_new = c.b[e] + (l.level_steps[v] - l.level_steps[0]);
      change += coefficient_prior(m, e, b_new) - coefficient_prior(m, e, c.b[e]);
    }
  }
  if (!prior_stage(flat, change, [&] { return c.stream.uniform(); })) return false;
  for (int v = 1; v <= count; ++v) {
    const double d = l.level_steps[v] - l.level_steps[0];
    const double factor = std::exp(d);
    const RowView row = row_of(m.a, cfg.nanim + first + v - 1);
    blocked_for(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
      for (int64_t e = lo; e < hi; ++e) {
        const int i = row.col[e];
        c.rr[i] *= factor;
        f.log_rr[i] += d;
      }
    });
    c.b[first + v - 1] += d;
  }
  c.lambda = lambda_new;
  refresh_baseline(m, c, f);
  f.log_tl_lambda = -1.0;
  return true;
}

}  // namespace pwsurv
