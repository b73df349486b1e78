#include "adaptive/moves/ridge.h"

#include <algorithm>
#include <cmath>

#include "adaptive/moves/frailty.h"
#include "adaptive/prior_terms.h"

namespace pwsurv {

namespace {

// The multipliers' proposed values and log steps per piece (0 for piece 1,
// and for every piece when they stay), and `ratio` with each step's
// Jacobian added in piece order.
double follow_multipliers(const Config& cfg, const Chain& c, RidgeMoves& r,
                          const std::vector<double>* slopes, double animal_step, double ratio) {
  r.rhop_new.assign(c.rhop.begin(), c.rhop.end());
  r.rhop_step.assign(cfg.nchg + 2, 0.0);
  if (slopes != nullptr)
    for (int k = 2; k <= cfg.nchg + 1; ++k) {
      const double step = (*slopes)[k] * animal_step;
      r.rhop_step[k] = step;
      r.rhop_new[k] = c.rhop[k] * std::exp(step);
      ratio += step;
    }
  return ratio;
}

// Each record's share of the linear predictor from the scaled coefficients:
// per block of records, each row's elements in the block (a row lists its
// records in order), the rows in order.
void form_fixed_part(const Model& m, const Chain& c, const SweepTables& f, RidgeMoves& r) {
  const Config& cfg = m.cfg;
  const int scaled = cfg.nfixeq + cfg.ncov;
  each_record(m, f, [&](int64_t lo, int64_t hi) {
    std::fill(r.fixed_part.begin() + lo, r.fixed_part.begin() + hi, 0.0);
    for (int e = 1; e <= scaled; ++e) {
      const RowView row = row_of(m.a, cfg.nanim + e);
      const int32_t* end = row.col + row.size;
      for (const int32_t* at = std::lower_bound(row.col, end, lo); at != end && *at < hi; ++at)
        r.fixed_part[*at] += row.val[at - row.col] * c.b[e];
    }
  });
}

// The change in an animal's value: the mapped value's, or the scaled one's.
struct AnimalChange {
  const double* x;       // the animals' values, 1..nanim
  const double* mapped;  // their mapped values, or null when they are scaled
  double factor;         // e^a
  double operator()(int animal) const {
    return mapped ? mapped[animal] - x[animal] : (factor - 1.0) * x[animal];
  }
};

// The data log-likelihood's change over the records (the multipliers' event
// terms included), with r.risk_new set to each record's e^shift - 1:
// rr' H' - rr H = H' rr (e^shift - 1) + (H' - H) rr, exact when H' = H.
double records_change(const Model& m, const Chain& c, const SweepTables& f, RidgeMoves& r,
                      const Baseline& after, const AnimalChange& animal, double coef_factor) {
  r.risk_new.resize(m.cfg.ndat + 1);
  return over_records<1>(m, f, [&](int64_t lo, int64_t hi) {
    Lanes<1> part;
    for (int64_t i = lo; i < hi; ++i) {
      const double shift = animal(m.rec.iden[i]) + (coef_factor - 1.0) * r.fixed_part[i];
      const double change = std::expm1(shift);
      const uint32_t u = f.tix[i];
      const double h = f.cur.h[u], h_new = after.h[u];
      r.risk_new[i] = change;
      part[0] += m.rec.event[i] * (shift + r.rhop_step[f.cur.piece[u]]) -
                 (h_new * c.rr[i] * change + (h_new - h) * c.rr[i]);
    }
    return part;
  })[0];
}

// One proposal's values: the steps and factors, and rho and lambda before
// and after (the same when the baseline stays).
struct RidgeProposal {
  double animal_step, coef_step;      // a and r
  double animal_factor, coef_factor;  // e^a and e^r
  double rho, lambda, rho_new, lambda_new;
  bool baseline;    // rho and lambda move (and the fast tables' proposal holds them)
  bool moves_rhop;  // the multipliers follow
};

RidgeProposal propose(const Chain& c, const RecordTotals& t, double animal_step, double coef_step,
                      bool moves_rhop) {
  RidgeProposal p{};
  p.animal_step = animal_step;
  p.coef_step = coef_step;
  p.moves_rhop = moves_rhop;
  p.baseline = coef_step != 0.0 || moves_rhop;
  p.animal_factor = std::exp(animal_step);
  p.coef_factor = std::exp(coef_step);
  p.rho = c.rho;
  p.lambda = c.lambda;
  p.rho_new = p.rho * p.coef_factor;
  p.lambda_new = p.baseline ? lambda_following(t, p.rho, p.lambda, p.rho_new) : p.lambda;
  return p;
}

// The proposed baseline into the fast tables' proposal (f.prop), and the
// log ratio's terms in rho and lambda, with the coefficients' Jacobian.
double propose_baseline(const Model& m, const Chain& c, SweepTables& f, const RecordTotals& t,
                        const RidgeMoves& r, const RidgeProposal& p) {
  proposed_time_powers(f, p.rho_new);
  baseline_with_slots(f, p.rho_new, p.lambda_new, c.tau.data(), r.rhop_new.data(), m.cfg.nchg,
                      f.tpow_new, f.prop);
  const int scaled = m.cfg.nfixeq + m.cfg.ncov;
  return t.events * (std::log(p.rho_new / p.rho) + p.rho_new * std::log(p.lambda_new) -
                     p.rho * std::log(p.lambda)) +
         // lambda's Jacobian lambda' / lambda cancels against its prior ratio.
         (p.rho_new - p.rho) * t.events_log_t + scaled * p.coef_step;
}

// The model's priors over the flat ones (adaptive/prior_terms.h), from the
// chain's values to the proposal's: vara, and when the baseline moves rho,
// lambda, the coefficients and the multipliers that follow.
double prior_change(const Model& m, const Chain& c, const RidgeMoves& r, const RidgeProposal& p) {
  const Priors& pr = m.priors;
  double change = 0.0;
  if (!pr.vara.flat)
    change += vara_prior(pr, c.vara * (p.animal_factor * p.animal_factor)) - vara_prior(pr, c.vara);
  if (!p.baseline) return change;
  change += rho_prior(pr, p.rho_new) - rho_prior(pr, p.rho);
  change += lambda_prior(pr, p.lambda_new) - lambda_prior(pr, p.lambda);
  if (p.moves_rhop && !pr.log_multiplier.flat)
    for (int k = 2; k <= m.cfg.nchg + 1; ++k)
      change += multiplier_prior(pr, r.rhop_new[k]) - multiplier_prior(pr, c.rhop[k]);
  if (!coefficients_flat(pr))
    for (int e = 1; e <= m.cfg.nfixeq + m.cfg.ncov; ++e)
      change += coefficient_prior(m, e, c.b[e] * p.coef_factor) - coefficient_prior(m, e, c.b[e]);
  return change;
}

// The records' risks, the animals' values, vara, and when the baseline
// moves the coefficients, multipliers, rho and lambda, all at the proposal.
void adopt_ridge(const Model& m, Chain& c, SweepTables& f, RidgeMoves& r,
                 const AnimalChange& animal, const RidgeProposal& p) {
  const Config& cfg = m.cfg;
  each_record(m, f, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      c.rr[i] += c.rr[i] * r.risk_new[i];
      f.log_rr[i] += animal(m.rec.iden[i]) + (p.coef_factor - 1.0) * r.fixed_part[i];
      r.fixed_part[i] *= p.coef_factor;
    }
  });
  blocked_for(f.workers, cfg.neff + 1, cfg.neff + cfg.nanim + 1, [&](int64_t lo, int64_t hi) {
    if (animal.mapped)
      for (int64_t g = lo; g < hi; ++g) c.b[g] = animal.mapped[g - cfg.neff];
    else
      for (int64_t g = lo; g < hi; ++g) c.b[g] *= animal.factor;
  });
  c.vara *= animal.factor * animal.factor;
  if (!p.baseline) return;
  for (int e = 1; e <= cfg.nfixeq + cfg.ncov; ++e) c.b[e] *= p.coef_factor;
  if (p.moves_rhop)
    for (int k = 2; k <= cfg.nchg + 1; ++k) c.rhop[k] = r.rhop_new[k];
  adopt_shape(c, f, p.rho_new, p.lambda_new);
}

// x'A^-1 x after the move, for the moves after this one and vara's draw
// (SweepTables::animal_quad): formed in full by the mapped move, else scaled
// with the values when known.
void keep_animal_quad(SweepTables& f, const FrailtyMoves* frailty, const RidgeProposal& p,
                      bool taken) {
  if (frailty != nullptr) {
    f.animal_quad = taken ? frailty->quad_new : frailty->quad_now;
    f.animal_quad_known = true;
  } else if (taken && f.animal_quad_known) {
    f.animal_quad *= p.animal_factor * p.animal_factor;
  }
}

}  // namespace

void start_ridge_round(RidgeMoves& r) { r.fixed_part_ready = false; }

bool ridge_move(const Model& m, Chain& c, SweepTables& f, const RecordTotals& t, RidgeMoves& r,
                double animal_step, double coef_step, FrailtyMoves* frailty) {
  const Config& cfg = m.cfg;
  const bool moves_rhop = frailty != nullptr && cfg.nchg > 0 &&
                          frailty->rhop_slope.size() == static_cast<size_t>(cfg.nchg + 2);
  double ratio = follow_multipliers(cfg, c, r, moves_rhop ? &frailty->rhop_slope : nullptr,
                                    animal_step, 2.0 * animal_step);
  const RidgeProposal p = propose(c, t, animal_step, coef_step, moves_rhop);
  if (!(p.lambda_new > 0.0) || !std::isfinite(p.lambda_new) || !(p.rho_new <= f.rho_ceiling))
    return false;
  if (frailty != nullptr) {
    if (!frailty_map_ready(cfg, *frailty)) return false;
    ratio += map_animals(m, c, f, *frailty, p.animal_factor);
    ratio += mapped_prior_change(m, c, f, *frailty, animal_step, p.animal_factor);
  }
  const AnimalChange animal{c.b.data() + cfg.neff,
                            frailty != nullptr ? frailty->animal_new.data() : nullptr,
                            p.animal_factor};
  r.fixed_part.resize(cfg.ndat + 1);
  if (p.baseline && !r.fixed_part_ready) form_fixed_part(m, c, f, r);
  if (p.baseline) {
    r.fixed_part_ready = true;
    ratio += propose_baseline(m, c, f, t, r, p);
  }
  ratio += records_change(m, c, f, r, p.baseline ? f.prop : f.cur, animal, p.coef_factor);
  ratio += prior_change(m, c, r, p);
  const bool taken = std::log(c.stream.uniform()) < ratio;
  keep_animal_quad(f, frailty, p, taken);
  if (!taken) return false;
  adopt_ridge(m, c, f, r, animal, p);
  return true;
}

bool scale_move(const Model& m, Chain& c, SweepTables& f, const RecordTotals& t, RidgeMoves& r) {
  const double step = r.scale.width * (c.stream.uniform() - 0.5);
  return ridge_move(m, c, f, t, r, step, 0.0);
}

bool ratio_move(const Model& m, Chain& c, SweepTables& f, const RecordTotals& t, RidgeMoves& r) {
  const double step = r.ratio.width * (c.stream.uniform() - 0.5);
  return ridge_move(m, c, f, t, r, 0.0, step);
}

}  // namespace pwsurv
