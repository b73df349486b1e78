#include "adaptive/moves/coefficients.h"

#include <cmath>

#include "adaptive/prior_terms.h"

namespace pwsurv {

void start_coefficient_moves(const Model& m, CoefficientMoves& cm) {
  cm = CoefficientMoves{};
  cm.shift.assign(m.cfg.nfixeq + m.cfg.ncov + 1, AnimalShift{});
}

// Coefficient e (a fixed level or a covariate) proposed from the Gaussian
// that matches the curvature of its conditional log-likelihood at the current
// value, centred one Newton step away: b' ~ N(b + g(b) / I(b), 1 / I(b)), with
//   g(b) = sum x (d - rr H),   I(b) = sum x^2 rr H
// over the coefficient's records. The conditional is close to Gaussian, so
// the draw is nearly independent of the current value and nearly always taken;
// the Hastings ratio needs g and I at b' as well, formed in the same pass as
// the likelihood. The coefficient's normal prior, when it has one, adds its
// slope and precision to g and I, and its ratio to the likelihood's.
bool newton_move(const Model& m, Chain& c, SweepTables& f, CoefficientMoves& cm, int e) {
  const RowView row = row_of(m.a, m.cfg.nanim + e);
  if (row.size == 0) return false;
  // g (0) and I (1) at b.
  const Lanes<2> at_b = blocked_sum<Lanes<2>>(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
    Lanes<2> part;
    for (int64_t k = lo; k < hi; ++k) {
      const int i = row.col[k];
      const double x = row.val[k], risk = c.rr[i] * f.cur.h[f.tix[i]];
      part[0] += x * (m.rec.event[i] - risk);
      part[1] += x * x * risk;
    }
    return part;
  });
  // The coefficient's normal prior (none when flat) adds its slope and
  // precision, at b and at b'.
  const NormalPrior& prior = coefficient_group(m, e);
  const double precision = coefficient_precision(m, e);
  const double b = c.b[e];
  const double g = prior.flat ? at_b[0] : at_b[0] - precision * (b - prior.mean);
  const double info = at_b[1] + precision;
  if (!(info > 0.0)) return false;
  const double centre = b + g / info;
  const double b_new = centre + c.stream.normal() / std::sqrt(info);
  cm.risk_new.resize(row.size);
  // A record whose x is 1 (a fixed level's) has its risk times this.
  const double unit_factor = std::exp(b_new - b);
  // The log-likelihood ratio (0), g (1) and I (2) at b'.
  const Lanes<3> at_new =
      blocked_sum<Lanes<3>>(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
        Lanes<3> part;
        for (int64_t k = lo; k < hi; ++k) {
          const int i = row.col[k];
          const double x = row.val[k], h = f.cur.h[f.tix[i]];
          const double rr = c.rr[i] * (x == 1.0 ? unit_factor : std::exp(x * (b_new - b)));
          cm.risk_new[k] = rr;
          part[0] += m.rec.event[i] * x * (b_new - b) - (rr - c.rr[i]) * h;
          part[1] += x * (m.rec.event[i] - rr * h);
          part[2] += x * x * rr * h;
        }
        return part;
      });
  const double ll =
      prior.flat ? at_new[0] : at_new[0] + log_density(prior, b_new) - log_density(prior, b);
  const double g_new = prior.flat ? at_new[1] : at_new[1] - precision * (b_new - prior.mean);
  const double info_new = at_new[2] + precision;
  if (!(info_new > 0.0)) return false;
  const double back = b_new + g_new / info_new;
  // log N(b; back, 1/info_new) - log N(b_new; centre, 1/info)
  const double hastings = 0.5 * (std::log(info_new) - std::log(info)) -
                          0.5 * info_new * (b - back) * (b - back) +
                          0.5 * info * (b_new - centre) * (b_new - centre);
  if (!(std::log(c.stream.uniform()) < ll + hastings)) return false;
  c.b[e] = b_new;
  blocked_for(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
    for (int64_t k = lo; k < hi; ++k) {
      const int i = row.col[k];
      c.rr[i] = cm.risk_new[k];
      f.log_rr[i] += row.val[k] * (b_new - b);
    }
  });
  return true;
}

// Coefficient e with the animals of its records. A change d x in a record's
// linear predictor would be taken up by its animal's value in the share
// g = w / (w + A^kk / vara), w = rr H the record's information: the move adds
// d to the coefficient and takes d g x from each such animal, so the records'
// predictors change by d x (1 - g) only. The shares are set from the chain's
// state in burn-in and frozen with the widths, so the move is a fixed shift
// (Jacobian 1); the pedigree prior changes by
//   -(-2 d s'A^-1 a + d^2 s'A^-1 s) / (2 vara),  s the shares.
void set_shift_direction(const Model& m, const Chain& c, const SweepTables& f, CoefficientMoves& cm,
                         int e) {
  const Config& cfg = m.cfg;
  const RowView row = row_of(m.a, cfg.nanim + e);
  AnimalShift& s = cm.shift[e];
  s.share.resize(row.size);
  cm.dense.resize(cfg.nanim + 1, 0.0);
  for (int64_t k = 0; k < row.size; ++k) {
    const int i = row.col[k], animal = m.rec.iden[i];
    const double w = c.rr[i] * f.cur.h[f.tix[i]];
    const RowView relatives = row_of(m.a, animal);
    const int64_t diag = f.diagonal[animal];
    const double own = diag >= 0 ? relatives.val[diag] : 1.0;
    s.share[k] = row.val[k] * w / (w + own / c.vara);
    for (int64_t r = 0; r < relatives.size; ++r) {
      const int other = relatives.col[r];
      if (cm.dense[other] == 0.0) cm.touched.push_back(other);
      cm.dense[other] += relatives.val[r] * s.share[k];
    }
  }
  s.prior_quad = 0.0;
  for (int64_t k = 0; k < row.size; ++k)
    s.prior_quad += s.share[k] * cm.dense[m.rec.iden[row.col[k]]];
  s.prior_at.clear();
  s.prior_value.clear();
  for (int other : cm.touched) {
    if (cm.dense[other] != 0.0) {
      s.prior_at.push_back(other);
      s.prior_value.push_back(cm.dense[other]);
    }
    cm.dense[other] = 0.0;
  }
  cm.touched.clear();
}

bool shift_move(const Model& m, Chain& c, SweepTables& f, CoefficientMoves& cm, int e) {
  const Config& cfg = m.cfg;
  const RowView row = row_of(m.a, cfg.nanim + e);
  AnimalShift& s = cm.shift[e];
  if (row.size == 0 || s.share.size() != static_cast<size_t>(row.size)) return false;
  const double d = s.move.width * (c.stream.uniform() - 0.5);
  cm.risk_new.resize(row.size);
  const double ll = blocked_sum<Lanes<1>>(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
    Lanes<1> part;
    for (int64_t k = lo; k < hi; ++k) {
      const int i = row.col[k];
      const double step = d * (row.val[k] - s.share[k]);
      const double change = std::expm1(step);
      cm.risk_new[k] = change;
      part[0] += m.rec.event[i] * step - f.cur.h[f.tix[i]] * c.rr[i] * change;
    }
    return part;
  })[0];
  // s'A^-1 a
  const double along = blocked_sum<Lanes<1>>(
      f.workers, 0, static_cast<int64_t>(s.prior_at.size()), [&](int64_t lo, int64_t hi) {
        Lanes<1> part;
        for (int64_t p = lo; p < hi; ++p)
          part[0] += s.prior_value[p] * c.b[cfg.neff + s.prior_at[p]];
        return part;
      })[0];
  double ratio = ll + (2.0 * d * along - d * d * s.prior_quad) / (2.0 * c.vara);
  if (!coefficient_group(m, e).flat)
    ratio += coefficient_prior(m, e, c.b[e] + d) - coefficient_prior(m, e, c.b[e]);
  if (!(std::log(c.stream.uniform()) < ratio)) return false;
  if (f.animal_quad_known) f.animal_quad += d * d * s.prior_quad - 2.0 * d * along;
  c.b[e] += d;
  // One record per animal: the row's animals are all different.
  blocked_for(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
    for (int64_t k = lo; k < hi; ++k) {
      const int i = row.col[k];
      c.b[cfg.neff + m.rec.iden[i]] -= d * s.share[k];
      c.rr[i] += c.rr[i] * cm.risk_new[k];
      f.log_rr[i] += d * (row.val[k] - s.share[k]);
    }
  });
  return true;
}

}  // namespace pwsurv
