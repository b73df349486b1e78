#include "adaptive/joint.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "adaptive/change_point_block.h"
#include "adaptive/tuning.h"
#include "parallel/blocks.h"

namespace pwsurv {

namespace {

constexpr int kBatch = kTuningBatch;
constexpr double kTarget = kTargetAcceptance;
// The animals whose relatives' values are fetched into cache ahead of a sum
// over their rows of A^-1 (on a large pedigree the relatives lie anywhere).
constexpr int64_t kAnimalsAhead = 8;

// The moves' sums over records and store rows run in blocks on the chain's
// threads (f.workers), their partial sums added in block order
// (parallel/blocks.h): the same on any number of threads.
template <int N, class Part>
Lanes<N> over_records(const Model& m, const FastState& f, Part&& part) {
  return blocked_sum<Lanes<N>>(f.workers, 1, m.cfg.ndat + 1, part);
}
template <class Body>
void each_record(const Model& m, const FastState& f, Body&& body) {
  blocked_for(f.workers, 1, m.cfg.ndat + 1, body);
}

// t^rho' for every distinct time, into f.tpow_new (as e^(rho' log t)).
void proposed_time_powers(FastState& f, double rho_new) {
  blocked_for(f.workers, 0, static_cast<int64_t>(f.times.size()), [&](int64_t lo, int64_t hi) {
    for (int64_t u = lo; u < hi; ++u) f.tpow_new[u] = std::exp(rho_new * f.log_times[u]);
  });
}

// Takes a proposed rho and lambda whose baseline (with t^rho) the fast tables
// hold as their proposal.
void adopt_shape(Chain& c, FastState& f, double rho_new, double lambda_new) {
  c.rho = rho_new;
  c.lambda = lambda_new;
  std::swap(f.tpow, f.tpow_new);
  std::swap(f.cur, f.prop);
  f.log_tl_lambda = -1.0;
}

// The terms of the data log-likelihood that depend on rho and lambda:
// sum over records of d (log rho + rho log lambda + (rho - 1) log t) - rr H(t),
// d being the event code as the likelihood weighs it; `hazard` is the sum of
// rr H(t) over the records.
double shape_loglik(const JointMoves& j, double rho, double lambda, double hazard) {
  return j.events * (std::log(rho) + rho * std::log(lambda)) + (rho - 1.0) * j.events_log_t -
         hazard;
}

bool shape_move(const Model& m, Chain& c, FastState& f, JointMoves& j) {
  const double rho = c.rho, lambda = c.lambda;
  const double rho_new = rho + j.shape.width * (c.stream.uniform() - 0.5);
  if (rho_new <= 0.0 || !(rho_new <= f.rho_ceiling)) return false;
  const double lambda_new = std::exp(rho / rho_new * (std::log(lambda) + j.log_tref) - j.log_tref);
  if (!(lambda_new > 0.0) || !std::isfinite(lambda_new)) return false;
  proposed_time_powers(f, rho_new);
  fast_baseline(f, rho_new, lambda_new, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow_new, f.prop);
  // rr H summed over the records at the current baseline (0) and the proposed one (1).
  const Lanes<2> hazard = over_records<2>(m, f, [&](int64_t lo, int64_t hi) {
    Lanes<2> part;
    for (int64_t i = lo; i < hi; ++i) {
      part[0] += c.rr[i] * f.cur.h[f.tix[i]];
      part[1] += c.rr[i] * f.prop.h[f.tix[i]];
    }
    return part;
  });
  const double ratio = shape_loglik(j, rho_new, lambda_new, hazard[1]) -
                       shape_loglik(j, rho, lambda, hazard[0]) +
                       // The Jacobian lambda' rho / (lambda rho') of the move, times the prior
                       // ratio lambda / lambda' of the flat prior on log lambda.
                       (std::log(rho) - std::log(rho_new));
  if (!(std::log(c.stream.uniform()) < ratio)) return false;
  adopt_shape(c, f, rho_new, lambda_new);
  return true;
}

// The general ridge move: every animal's genetic value times e^a with vara
// times e^2a, and rho and every fixed level and covariate coefficient times
// e^r with lambda following as in the shape move. The animals' values relative
// to their spread, a / sqrt(vara), stay where they are, so the pedigree prior
// cancels against the animals' Jacobian; what is left is the likelihood, vara's
// Jacobian e^2a (its prior is flat), and for the coefficients e^(rK) (lambda's
// Jacobian lambda' / lambda cancels against its prior), K the number of scaled
// coefficients (their priors are flat too).
//   scale:   a = step, r = 0: vara travels its posterior width in one move,
//            where one-at-a-time draws of weakly informed animals creep;
//   ratio:   a = 0, r = step: the effects keep their size relative to the
//            spread of log time (b / rho), the ridge along which they grow
//            with rho;
//   frailty: a = step, r = kappa step: a wider spread of the animals' values
//            goes with steeper conditional hazards and larger effects;
//            kappa is the slope of log rho on log sqrt(vara), learned in
//            burn-in. It moves with Shrinkage (below) besides.
//
// With Shrinkage, each multiplier rhop(k) follows as well, times
// e^(kappa_k a), kappa_k the slope of its log on log sqrt(vara) learned in
// burn-in: the events of piece k gain kappa_k a in their log hazard, and the
// flat prior on rhop(k) gives the Jacobian e^(kappa_k a). And each animal's
// value x goes to the same place in an approximate conditional at the new
// vara instead of being scaled:
//   x' = m' + sqrt(v' / v) (x - m),  v = 1 / (q / vara + w),  m = v (e - w),
// q the animal's own element of A^-1, e its record's event code and w its
// record's rr H e^-x as set in burn-in (both 0 without a record): the
// Gaussian of the record's log-likelihood e x - w e^x at x = 0 times the
// animal's own prior (its relatives left out). q, e and w stay put, so the
// move by -a from the proposal maps every value back; the values' Jacobian
// is the product of the sqrt(v' / v), and the pedigree prior
// -n/2 log vara - x'A^-1 x / (2 vara) no longer cancels and enters the ratio
// in full. An animal without a record scales with sqrt(vara) as before; one
// whose record tells much stays nearly where it is; between them, the part
// of a value that the record explains grows like vara.
struct Shrinkage {
  const std::vector<double>* rhop_slope;  // 2..nchg+1
};

bool ridge_move(const Model& m, Chain& c, FastState& f, JointMoves& j, double animal_step,
                double coef_step, const Shrinkage* shrink = nullptr) {
  const Config& cfg = m.cfg;
  const int scaled = cfg.nfixeq + cfg.ncov;
  const bool moves_rhop = shrink != nullptr && cfg.nchg > 0 &&
                          shrink->rhop_slope->size() == static_cast<size_t>(cfg.nchg + 2);
  // The multipliers' log steps per piece (0 for piece 1, and for every piece
  // when they stay).
  j.rhop_new.assign(c.rhop.begin(), c.rhop.end());
  j.rhop_step.assign(cfg.nchg + 2, 0.0);
  double ratio = 2.0 * animal_step;
  if (moves_rhop)
    for (int k = 2; k <= cfg.nchg + 1; ++k) {
      const double step = (*shrink->rhop_slope)[k] * animal_step;
      j.rhop_step[k] = step;
      j.rhop_new[k] = c.rhop[k] * std::exp(step);
      ratio += step;
    }
  const bool baseline = coef_step != 0.0 || moves_rhop;
  const double animal_factor = std::exp(animal_step), coef_factor = std::exp(coef_step);
  const double rho = c.rho, lambda = c.lambda;
  const double rho_new = rho * coef_factor;
  const double lambda_new =
      baseline ? std::exp(rho / rho_new * (std::log(lambda) + j.log_tref) - j.log_tref) : lambda;
  if (!(lambda_new > 0.0) || !std::isfinite(lambda_new) || !(rho_new <= f.rho_ceiling))
    return false;
  const double* x = c.b.data() + cfg.neff;  // the animals' values, 1..nanim
  const bool mapped = shrink != nullptr;
  if (mapped) {
    if (j.shrink_weight.size() != static_cast<size_t>(cfg.nanim + 1)) return false;
    const double vara = c.vara, vara_new = vara * animal_factor * animal_factor;
    j.animal_new.resize(cfg.nanim + 1);
    // The new values, and the log of their Jacobian: the logs of the
    // products of v' / v over runs of animals (one log per run, not per
    // animal), each run ended before its product can leave the doubles.
    ratio += blocked_sum<Lanes<1>>(f.workers, 1, cfg.nanim + 1, [&](int64_t lo, int64_t hi) {
      Lanes<1> part;
      double product = 1.0;
      for (int64_t a = lo; a < hi; ++a) {
        const double q = j.shrink_q[a], w = j.shrink_weight[a], gap = j.shrink_gap[a];
        const double v = 1.0 / (q / vara + w), v_new = 1.0 / (q / vara_new + w);
        const double spread = std::sqrt(v_new / v);
        j.animal_new[a] = v_new * gap + spread * (x[a] - v * gap);
        product *= v_new / v;
        if (!(product > 1e-150 && product < 1e150)) {
          part[0] += 0.5 * std::log(product);
          product = 1.0;
        }
      }
      part[0] += 0.5 * std::log(product);
      return part;
    })[0];
    // x'A^-1 x at the new values, row by row, and at the current ones too
    // unless it is known (FastState::animal_quad).
    const bool ahead = cfg.nanim >= kPrefetchFrom;
    const bool known = f.animal_quad_known;
    Lanes<2> quad =
        blocked_sum<Lanes<2>>(f.workers, 1, cfg.nanim + 1, [&](int64_t lo, int64_t hi) {
          Lanes<2> part;
          for (int64_t a = lo; a < hi; ++a) {
            if (ahead && a + kAnimalsAhead < hi) {
              if (!known) prefetch_columns(m.a, a + kAnimalsAhead, x);
              prefetch_columns(m.a, a + kAnimalsAhead, j.animal_new.data());
            }
            const RowView row = row_of(m.a, static_cast<int>(a));
            double now = 0.0, next = 0.0;
            if (known) {
              for (int64_t k = 0; k < row.size; ++k) next += row.val[k] * j.animal_new[row.col[k]];
            } else {
              for (int64_t k = 0; k < row.size; ++k) {
                now += row.val[k] * x[row.col[k]];
                next += row.val[k] * j.animal_new[row.col[k]];
              }
            }
            part[0] += x[a] * now;
            part[1] += j.animal_new[a] * next;
          }
          return part;
        });
    if (known) quad[0] = f.animal_quad;
    ratio += -cfg.nanim * animal_step - quad[1] / (2.0 * vara_new) + quad[0] / (2.0 * vara);
    j.quad_now = quad[0];
    j.quad_new = quad[1];
  }
  // The change in an animal's value: the mapped value's, or the scaled one's.
  const auto animal_shift = [&](int animal) {
    return mapped ? j.animal_new[animal] - x[animal] : (animal_factor - 1.0) * x[animal];
  };
  const Baseline* after = &f.cur;
  // Each record's share of the linear predictor from the scaled coefficients
  // (read only when they change): per block of records, each row's elements
  // in the block (a row lists its records in order), the rows in order. It
  // is formed once per round of joint moves and kept while only these moves
  // change the coefficients (each times the same factor, as it is).
  j.fixed_part.resize(cfg.ndat + 1);
  if (baseline && !j.fixed_part_ready) each_record(m, f, [&](int64_t lo, int64_t hi) {
    std::fill(j.fixed_part.begin() + lo, j.fixed_part.begin() + hi, 0.0);
    for (int e = 1; e <= scaled; ++e) {
      const RowView row = row_of(m.a, cfg.nanim + e);
      const int32_t* end = row.col + row.size;
      for (const int32_t* at = std::lower_bound(row.col, end, lo); at != end && *at < hi; ++at)
        j.fixed_part[*at] += row.val[at - row.col] * c.b[e];
    }
  });
  if (baseline) j.fixed_part_ready = true;
  if (baseline) {
    proposed_time_powers(f, rho_new);
    fast_baseline(f, rho_new, lambda_new, c.tau.data(), j.rhop_new.data(), cfg.nchg, f.tpow_new,
                  f.prop);
    after = &f.prop;
    ratio += j.events * (std::log(rho_new / rho) + rho_new * std::log(lambda_new) -
                         rho * std::log(lambda)) +
             // lambda's Jacobian lambda' / lambda cancels against its prior ratio.
             (rho_new - rho) * j.events_log_t + scaled * coef_step;
  }
  // rr' H' - rr H = H' rr (e^shift - 1) + (H' - H) rr, exact when H' = H.
  j.risk_new.resize(cfg.ndat + 1);
  ratio += over_records<1>(m, f, [&](int64_t lo, int64_t hi) {
    Lanes<1> part;
    for (int64_t i = lo; i < hi; ++i) {
      const double shift = animal_shift(m.rec.iden[i]) + (coef_factor - 1.0) * j.fixed_part[i];
      const double change = std::expm1(shift);
      const uint32_t u = f.tix[i];
      const double h = f.cur.h[u], h_new = after->h[u];
      j.risk_new[i] = change;
      part[0] += m.rec.event[i] * (shift + j.rhop_step[f.cur.piece[u]]) -
                 (h_new * c.rr[i] * change + (h_new - h) * c.rr[i]);
    }
    return part;
  })[0];
  const bool taken = std::log(c.stream.uniform()) < ratio;
  // The animals' quadratic form, formed in full here, for the moves after
  // this one and vara's draw (FastState::animal_quad).
  if (mapped) {
    f.animal_quad = taken ? j.quad_new : j.quad_now;
    f.animal_quad_known = true;
  } else if (taken && f.animal_quad_known) {
    f.animal_quad *= animal_factor * animal_factor;
  }
  if (!taken) return false;
  each_record(m, f, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      c.rr[i] += c.rr[i] * j.risk_new[i];
      f.log_rr[i] += animal_shift(m.rec.iden[i]) + (coef_factor - 1.0) * j.fixed_part[i];
      j.fixed_part[i] *= coef_factor;
    }
  });
  blocked_for(f.workers, cfg.neff + 1, cfg.neff + cfg.nanim + 1, [&](int64_t lo, int64_t hi) {
    if (mapped)
      for (int64_t g = lo; g < hi; ++g) c.b[g] = j.animal_new[g - cfg.neff];
    else
      for (int64_t g = lo; g < hi; ++g) c.b[g] *= animal_factor;
  });
  c.vara *= animal_factor * animal_factor;
  if (baseline) {
    for (int e = 1; e <= scaled; ++e) c.b[e] *= coef_factor;
    if (moves_rhop)
      for (int k = 2; k <= cfg.nchg + 1; ++k) c.rhop[k] = j.rhop_new[k];
    adopt_shape(c, f, rho_new, lambda_new);
  }
  return true;
}

// The frailty move's q, w and e - w per animal (w its record's rr H e^-x,
// e its event code; both 0 without a record), w from the chain's state: set
// in burn-in, frozen with the widths.
void set_shrink_weights(const Model& m, const Chain& c, const FastState& f, JointMoves& j) {
  const Config& cfg = m.cfg;
  j.shrink_weight.assign(cfg.nanim + 1, 0.0);
  j.shrink_gap.assign(cfg.nanim + 1, 0.0);
  j.shrink_q.assign(cfg.nanim + 1, 1.0);
  for (int a = 1; a <= cfg.nanim; ++a) {
    const int64_t diag = f.diagonal[a];
    if (diag >= 0) j.shrink_q[a] = row_of(m.a, a).val[diag];
    const int i = m.rec.loc[a];
    if (i == 0) continue;
    const double w = f.cur.h[f.tix[i]] * std::exp(f.log_rr[i] - c.b[cfg.neff + a]);
    j.shrink_weight[a] = w;
    j.shrink_gap[a] = m.rec.event[i] - w;
  }
}

// lambda^rho times e^d and every level of the first random effect less d:
// every record's hazard stays the same, so only the levels' prior enters the
// ratio (lambda's step of d / rho in log lambda is Jacobian and prior at once).
bool location_move(const Model& m, Chain& c, FastState& f, JointMoves& j) {
  const Config& cfg = m.cfg;
  if (cfg.nran == 0) return false;
  const double d = j.location.width * (c.stream.uniform() - 0.5);
  const int first = cfg.nfixeq + cfg.ncov + 1, levels = cfg.nlev[cfg.nfix + 1];
  double prior = 0.0;
  for (int l = first; l < first + levels; ++l)
    prior += (c.b[l] * c.b[l] - (c.b[l] - d) * (c.b[l] - d)) / (2.0 * c.varr[1]);
  // lambda's Jacobian e^(d/rho) cancels against its prior ratio e^(-d/rho).
  const double ratio = prior;
  // With rho near 0 the step of lambda can leave the doubles: no such move.
  const double lambda_new = c.lambda * std::exp(d / c.rho);
  if (!(lambda_new > 0.0) || !std::isfinite(lambda_new)) return false;
  if (!(std::log(c.stream.uniform()) < ratio)) return false;
  c.lambda = lambda_new;
  for (int l = first; l < first + levels; ++l) c.b[l] -= d;
  const double factor = std::exp(-d);
  each_record(m, f, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      c.rr[i] *= factor;
      f.log_rr[i] -= d;
    }
  });
  fast_baseline(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), cfg.nchg, f.tpow, f.cur);
  f.log_tl_lambda = -1.0;
  return true;
}

// Every animal's value + d and lambda^rho times e^-d (lambda e^(-d/rho), a
// step of log lambda whose Jacobian cancels against its prior): every
// record's hazard stays the same, so only the pedigree prior sees d, and it
// makes d Gaussian: with r = A^-1 1 (each animal's row sum) and R = 1'A^-1 1,
//   x'A^-1 x changes by 2 d r'x + d^2 R,  so  d ~ N(-r'x / R, vara / R),
// drawn exactly. The animals' level trades against the baseline's scale (and
// through it every record's hazard), which one-at-a-time draws of the
// animals move only slowly: together they would all have to step the same way.
bool animal_level_draw(const Model& m, Chain& c, FastState& f, JointMoves& j) {
  const Config& cfg = m.cfg;
  if (!(j.animal_row_total > 0.0)) return false;
  const double* x = c.b.data() + cfg.neff;
  const double along = blocked_sum<Lanes<1>>(f.workers, 1, cfg.nanim + 1, [&](int64_t lo, int64_t hi) {
    Lanes<1> part;
    for (int64_t a = lo; a < hi; ++a) part[0] += j.animal_row_sum[a] * x[a];
    return part;
  })[0];
  const double d = -along / j.animal_row_total +
                   c.stream.normal() * std::sqrt(c.vara / j.animal_row_total);
  const double lambda_new = c.lambda * std::exp(-d / c.rho);
  if (!(lambda_new > 0.0) || !std::isfinite(lambda_new) || !std::isfinite(d)) return false;
  if (f.animal_quad_known) f.animal_quad += d * (2.0 * along + d * j.animal_row_total);
  blocked_for(f.workers, cfg.neff + 1, cfg.neff + cfg.nanim + 1, [&](int64_t lo, int64_t hi) {
    for (int64_t g = lo; g < hi; ++g) c.b[g] += d;
  });
  const double factor = std::exp(d);
  each_record(m, f, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      c.rr[i] *= factor;
      f.log_rr[i] += d;
    }
  });
  c.lambda = lambda_new;
  fast_baseline(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), cfg.nchg, f.tpow, f.cur);
  f.log_tl_lambda = -1.0;
  return true;
}

// The levels of fixed effect k against the baseline scale: every
// non-reference level + d, lambda^rho e^-d (lambda e^(-d/rho), whose Jacobian
// cancels against its prior). Records at a non-reference level keep their hazard; those at
// the reference level have it times e^-d, and only their terms change.
bool contrast_move(const Model& m, Chain& c, FastState& f, JointMoves& j, int k) {
  const Config& cfg = m.cfg;
  int first = 1;
  for (int e = 1; e < k; ++e) first += cfg.neq[e];
  const int count = cfg.neq[k];
  if (count <= 0) return false;
  const double d = j.contrast[k].width * (c.stream.uniform() - 0.5);
  const double scale_less_one = std::expm1(-d);
  const double lambda_new = c.lambda * std::exp(-d / c.rho);
  // (Checked before the records are marked: a move given up here must not
  // leave marks for the next fixed effect's move.)
  if (!(lambda_new > 0.0) || !std::isfinite(lambda_new)) return false;
  // The levels' rows share no record: each is marked in blocks of its own.
  for (int l = first; l < first + count; ++l) {
    const RowView row = row_of(m.a, cfg.nanim + l);
    blocked_for(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
      for (int64_t e = lo; e < hi; ++e) j.marked[row.col[e]] = 1;
    });
  }
  // lambda's Jacobian e^(-d/rho) cancels against its prior ratio e^(d/rho).
  const double ratio = over_records<1>(m, f, [&](int64_t lo, int64_t hi) {
    Lanes<1> part;
    for (int64_t i = lo; i < hi; ++i)
      if (!j.marked[i])
        part[0] += m.rec.event[i] * (-d) - c.rr[i] * f.cur.h[f.tix[i]] * scale_less_one;
    return part;
  })[0];
  const bool taken = std::log(c.stream.uniform()) < ratio;
  const double factor = std::exp(d);
  each_record(m, f, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      if (taken && j.marked[i]) {
        c.rr[i] *= factor;
        f.log_rr[i] += d;
      }
      j.marked[i] = 0;
    }
  });
  if (taken) {
    for (int l = first; l < first + count; ++l) c.b[l] += d;
    c.lambda = lambda_new;
    fast_baseline(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), cfg.nchg, f.tpow,
                     f.cur);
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
// events has no proper conditional: then nothing is drawn.
bool level_draw(const Model& m, Chain& c, FastState& f, JointMoves& j, int k) {
  const Config& cfg = m.cfg;
  const int first = j.first_level[k];
  const int count = cfg.neq[k];
  if (count <= 0) return false;
  // Per level (0 the reference, then first..first+count-1): events (0) and
  // rr H (1) at the current thetas.
  j.level_sums.assign(2 * (count + 1), 0.0);
  for (int l = 0; l < count; ++l) {
    const RowView row = row_of(m.a, cfg.nanim + first + l);
    const Lanes<2> sums = blocked_sum<Lanes<2>>(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
      Lanes<2> part;
      for (int64_t e = lo; e < hi; ++e) {
        const int i = row.col[e];
        j.marked[i] = 1;
        part[0] += m.rec.event[i];
        part[1] += c.rr[i] * f.cur.h[f.tix[i]];
      }
      return part;
    });
    j.level_sums[2 * (l + 1)] = sums[0];
    j.level_sums[2 * (l + 1) + 1] = sums[1];
  }
  const Lanes<2> reference = over_records<2>(m, f, [&](int64_t lo, int64_t hi) {
    Lanes<2> part;
    for (int64_t i = lo; i < hi; ++i) {
      if (!j.marked[i]) {
        part[0] += m.rec.event[i];
        part[1] += c.rr[i] * f.cur.h[f.tix[i]];
      }
      j.marked[i] = 0;
    }
    return part;
  });
  j.level_sums[0] = reference[0];
  j.level_sums[1] = reference[1];
  for (int l = 0; l <= count; ++l)
    if (!(j.level_sums[2 * l] > 0.0) || !(j.level_sums[2 * l + 1] > 0.0)) return false;
  // Each level's step of theta: the log of a Gamma(D, S) draw at the current
  // theta's scale.
  j.level_steps.assign(count + 1, 0.0);
  for (int l = 0; l <= count; ++l) {
    j.level_steps[l] = std::log(c.stream.gamma(j.level_sums[2 * l]) / j.level_sums[2 * l + 1]);
    if (!std::isfinite(j.level_steps[l])) return false;
  }
  const double lambda_new = c.lambda * std::exp(j.level_steps[0] / c.rho);
  if (!(lambda_new > 0.0) || !std::isfinite(lambda_new)) return false;
  for (int l = 1; l <= count; ++l) {
    const double d = j.level_steps[l] - j.level_steps[0];
    const double factor = std::exp(d);
    const RowView row = row_of(m.a, cfg.nanim + first + l - 1);
    blocked_for(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
      for (int64_t e = lo; e < hi; ++e) {
        const int i = row.col[e];
        c.rr[i] *= factor;
        f.log_rr[i] += d;
      }
    });
    c.b[first + l - 1] += d;
  }
  c.lambda = lambda_new;
  fast_baseline(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), cfg.nchg, f.tpow, f.cur);
  f.log_tl_lambda = -1.0;
  return true;
}

// Coefficient e (a fixed level or a covariate) proposed from the Gaussian
// that matches the curvature of its conditional log-likelihood at the current
// value, centred one Newton step away: b' ~ N(b + g(b) / I(b), 1 / I(b)), with
//   g(b) = sum x (d - rr H),   I(b) = sum x^2 rr H
// over the coefficient's records. The conditional is close to Gaussian, so
// the draw is nearly independent of the current value and nearly always taken;
// the Hastings ratio needs g and I at b' as well, formed in the same pass as
// the likelihood. The coefficient's prior is flat.
bool newton_move(const Model& m, Chain& c, FastState& f, JointMoves& j, int e) {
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
  const double g = at_b[0], info = at_b[1];
  if (!(info > 0.0)) return false;
  const double b = c.b[e];
  const double centre = b + g / info;
  const double b_new = centre + c.stream.normal() / std::sqrt(info);
  j.risk_new.resize(row.size);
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
          j.risk_new[k] = rr;
          part[0] += m.rec.event[i] * x * (b_new - b) - (rr - c.rr[i]) * h;
          part[1] += x * (m.rec.event[i] - rr * h);
          part[2] += x * x * rr * h;
        }
        return part;
      });
  const double ll = at_new[0], g_new = at_new[1], info_new = at_new[2];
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
      c.rr[i] = j.risk_new[k];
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
void set_shift_direction(const Model& m, const Chain& c, const FastState& f, JointMoves& j, int e) {
  const Config& cfg = m.cfg;
  const RowView row = row_of(m.a, cfg.nanim + e);
  AnimalShift& s = j.shift[e];
  s.share.resize(row.size);
  j.dense.resize(cfg.nanim + 1, 0.0);
  for (int64_t k = 0; k < row.size; ++k) {
    const int i = row.col[k], animal = m.rec.iden[i];
    const double w = c.rr[i] * f.cur.h[f.tix[i]];
    const RowView relatives = row_of(m.a, animal);
    const int64_t diag = f.diagonal[animal];
    const double own = diag >= 0 ? relatives.val[diag] : 1.0;
    s.share[k] = row.val[k] * w / (w + own / c.vara);
    for (int64_t r = 0; r < relatives.size; ++r) {
      const int other = relatives.col[r];
      if (j.dense[other] == 0.0) j.touched.push_back(other);
      j.dense[other] += relatives.val[r] * s.share[k];
    }
  }
  s.prior_quad = 0.0;
  for (int64_t k = 0; k < row.size; ++k)
    s.prior_quad += s.share[k] * j.dense[m.rec.iden[row.col[k]]];
  s.prior_at.clear();
  s.prior_value.clear();
  for (int other : j.touched) {
    if (j.dense[other] != 0.0) {
      s.prior_at.push_back(other);
      s.prior_value.push_back(j.dense[other]);
    }
    j.dense[other] = 0.0;
  }
  j.touched.clear();
}

bool shift_move(const Model& m, Chain& c, FastState& f, JointMoves& j, int e) {
  const Config& cfg = m.cfg;
  const RowView row = row_of(m.a, cfg.nanim + e);
  AnimalShift& s = j.shift[e];
  if (row.size == 0 || s.share.size() != static_cast<size_t>(row.size)) return false;
  const double d = s.move.width * (c.stream.uniform() - 0.5);
  j.risk_new.resize(row.size);
  const double ll = blocked_sum<Lanes<1>>(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
    Lanes<1> part;
    for (int64_t k = lo; k < hi; ++k) {
      const int i = row.col[k];
      const double step = d * (row.val[k] - s.share[k]);
      const double change = std::expm1(step);
      j.risk_new[k] = change;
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
  const double ratio = ll + (2.0 * d * along - d * d * s.prior_quad) / (2.0 * c.vara);
  if (!(std::log(c.stream.uniform()) < ratio)) return false;
  if (f.animal_quad_known) f.animal_quad += d * d * s.prior_quad - 2.0 * d * along;
  c.b[e] += d;
  // One record per animal: the row's animals are all different.
  blocked_for(f.workers, 0, row.size, [&](int64_t lo, int64_t hi) {
    for (int64_t k = lo; k < hi; ++k) {
      const int i = row.col[k];
      c.b[cfg.neff + m.rec.iden[i]] -= d * s.share[k];
      c.rr[i] += c.rr[i] * j.risk_new[k];
      f.log_rr[i] += d * (row.val[k] - s.share[k]);
    }
  });
  return true;
}

// Change point k drawn from its conditional over the admissible whole-number
// positions (more than 50 above the change point below and 50 below the one
// above) within `reach` of where it stands, then accepted with probability
// min(1, Z(p) / Z(p')), Z(x) the conditional mass within reach of x: a
// Metropolis-Hastings step whose proposal is the local conditional. With s1
// and s2 the scales of the pieces below and above k, and per distinct time t
// the event weights E_t and the summed risks R_t, the log-likelihood at position p is, up to a
// constant,
//   sum over t <= p of (a_t - b_t)  -  (s1 - s2) p^rho R(>p),
//   a_t = E_t log rhop(k-1) - R_t s1 t^rho,  b_t = E_t log rhop(k) - R_t s2 t^rho,
// R(>p) the risks summed over every time later than p: one pass over the
// positions within twice the reach. It is linear in the R_t, so it holds as
// well with the signed risks of time-dependent stretches (+r at a stretch's
// end, -r at its start; change_point_block.h).
bool change_point_draw(const Model& m, Chain& c, FastState& f, JointMoves& j, int k, int reach) {
  // The window's bounds in 64 bits, as the admissibility check forms them:
  // a change point near the largest time must not wrap around.
  const int64_t first64 = std::max<int64_t>(int64_t{c.tau[k - 1]} + 51, 0);
  const int64_t last64 = int64_t{c.tau[k + 1]} - 51;
  const int64_t at64 = c.tau[k];
  if (first64 > last64 || at64 < first64 || at64 > last64) return false;
  const int32_t at = c.tau[k];
  const int32_t from = static_cast<int32_t>(std::max(first64, at64 - 2 * int64_t{reach}));
  const int32_t to = static_cast<int32_t>(std::min(last64, at64 + 2 * int64_t{reach}));
  const TimedepTable& td = f.td;
  const size_t nt = td.sorted;  // the sorted distinct times (no slots)
  change_point_events(m, f, j);
  // The relative risks summed per position of the window (from, to] and
  // over the records after it: per block of records, then the blocks added
  // in order. In j.risk, block b's sums at b * (span + 1): the window's
  // positions from + 1 .. to, then the records after `to`. A record with
  // time-dependent stretches is left to its stretches, added after.
  const int64_t span = int64_t{to} - from;
  const Blocks blocks = blocks_of(1, m.cfg.ndat + 1);
  j.risk.assign((span + 1) * (blocks.count + 1), 0.0);
  const int32_t* slotted = td.any() ? f.tix.data() : nullptr;
  for_blocks(f.workers, blocks, [&](int b, int64_t lo, int64_t hi) {
    double* sums = j.risk.data() + (span + 1) * b;
    for (int64_t i = lo; i < hi; ++i) {
      if (slotted && static_cast<size_t>(slotted[i]) >= nt) continue;
      const int32_t t = m.rec.time[i];
      if (t > to)
        sums[span] += c.rr[i];
      else if (t > from)
        sums[t - from - 1] += c.rr[i];
    }
  });
  double* risk_at = j.risk.data() + (span + 1) * blocks.count;  // the blocks' total
  for (int b = 0; b < blocks.count; ++b)
    for (int64_t p = 0; p <= span; ++p) risk_at[p] += j.risk[(span + 1) * b + p];
  // Each stretch (s, e] of risk r: +r at e and -r at s (change_point_block.h).
  const auto add_at = [&](int32_t u, double r) {
    const double t = f.times[u];
    if (t > to)
      risk_at[span] += r;
    else if (t > from)
      risk_at[static_cast<int64_t>(t) - from - 1] += r;
  };
  for (size_t s = 0; s < td.from.size(); ++s) {
    const double r = c.rr[td.record[td.slot[s]]] * td.risk[s];
    add_at(td.to[s], r);
    if (td.from[s] >= 0) add_at(td.from[s], -r);
  }
  const double lp = std::pow(c.lambda, c.rho);
  const double s1 = lp * c.rhop[k - 1], s2 = lp * c.rhop[k];
  const double log1 = std::log(c.rhop[k - 1]), log2 = std::log(c.rhop[k]);
  // The first distinct time after `from`, and the risks after it.
  size_t u = std::upper_bound(f.times.begin(), f.times.begin() + nt, static_cast<double>(from)) -
             f.times.begin();
  double later = 0.0;
  for (int64_t p = 0; p <= span; ++p) later += risk_at[p];
  double below = 0.0;  // sum of a_t - b_t over from < t <= p
  std::vector<double>& ll = j.weights;
  ll.resize(to - from + 1);
  double top = -std::numeric_limits<double>::infinity();
  for (int32_t p = from; p <= to; ++p) {
    for (; u < nt && f.times[u] <= p; ++u) {
      const double risk = risk_at[static_cast<int64_t>(f.times[u]) - from - 1];
      below += j.events_at[u] * (log1 - log2) - risk * (s1 - s2) * f.tpow[u];
      later -= risk;
    }
    ll[p - from] = below - (s1 - s2) * std::pow(static_cast<double>(p), c.rho) * later;
    top = std::max(top, ll[p - from]);
  }
  if (!std::isfinite(top)) return false;
  for (double& w : ll) w = std::exp(w - top);
  auto mass = [&](int32_t x) {  // Z(x)
    double z = 0.0;
    const int64_t lo = std::max<int64_t>(from, int64_t{x} - reach);
    const int64_t hi = std::min<int64_t>(to, int64_t{x} + reach);
    for (int64_t p = lo; p <= hi; ++p) z += ll[p - from];
    return z;
  };
  const double here = mass(at);
  double pick = here * c.stream.uniform();
  const int32_t lo = static_cast<int32_t>(std::max<int64_t>(from, int64_t{at} - reach));
  const int32_t hi = static_cast<int32_t>(std::min<int64_t>(to, int64_t{at} + reach));
  int32_t chosen = hi;
  for (int32_t p = lo; p <= hi; ++p) {
    pick -= ll[p - from];
    if (pick < 0.0) {
      chosen = p;
      break;
    }
  }
  if (chosen == at) return false;
  if (!(c.stream.uniform() * mass(chosen) < here)) return false;
  c.tau[k] = chosen;
  fast_baseline(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow,
                   f.cur);
  return true;
}

void count(MoveWidth& move, bool taken, bool tuning) {
  if (tuning)
    move.taken += taken;
  else
    move.total += taken;
}

void retune(MoveWidth& move, double gain) {
  move.width *= std::exp(gain * (static_cast<double>(move.taken) / kBatch - kTarget));
  move.taken = 0;
}

// The slope of log rho on log sqrt(vara) over the later part of burn-in: the
// sums restart whenever the number of batches reaches a power of two, so they
// cover the last half or more of the batches so far.
void learn_frailty_slope(const Model& m, const Chain& c, JointMoves& j) {
  const double x = 0.5 * std::log(c.vara), y = std::log(c.rho);
  FrailtySums& s = j.frailty_sums;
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

void update_frailty_slope(JointMoves& j) {
  FrailtySums& s = j.frailty_sums;
  if (s.n >= 2.0 * kBatch) {
    const double sxx = s.xx - s.x * s.x / s.n, sxy = s.xy - s.x * s.y / s.n;
    if (sxx > 0.0) {
      j.frailty_slope = sxy / sxx;
      j.rhop_slope.assign(s.y_rhop.size(), 0.0);
      for (size_t k = 2; k < s.y_rhop.size(); ++k)
        j.rhop_slope[k] = (s.xy_rhop[k] - s.x * s.y_rhop[k] / s.n) / sxx;
    }
  }
  if ((j.batches & (j.batches - 1)) == 0) s = FrailtySums{};
}

}  // namespace

void start_joint_moves(const Model& m, JointMoves& j) {
  j = JointMoves{};
  double sum = 0.0;
  int events = 0;
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    if (m.rec.event[i] != 1) continue;
    sum += std::log(static_cast<double>(m.rec.time[i]));
    ++events;
  }
  j.log_tref = events > 0 ? sum / events : 0.0;
  // A^-1 1 and 1'A^-1 1, for the animals' level draw.
  j.animal_row_sum.assign(m.cfg.nanim + 1, 0.0);
  for (int a = 1; a <= m.cfg.nanim; ++a) {
    const RowView row = row_of(m.a, a);
    for (int64_t e = 0; e < row.size; ++e) j.animal_row_sum[a] += row.val[e];
    j.animal_row_total += j.animal_row_sum[a];
  }
  j.contrast.assign(m.cfg.nfix + 1, MoveWidth{0.1});
  j.shift.assign(m.cfg.nfixeq + m.cfg.ncov + 1, AnimalShift{});
  j.marked.assign(m.cfg.ndat + 1, 0);
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    j.events += m.rec.event[i];
    j.events_log_t += m.rec.event[i] * std::log(static_cast<double>(m.rec.time[i]));
  }
  // Each fixed effect's first equation, each equation's fixed effect, and
  // whether every level of the effect (its reference among them) has events:
  // the level draw needs them all.
  const Config& cfg = m.cfg;
  j.first_level.assign(cfg.nfix + 1, 0);
  j.effect_of.assign(cfg.nfixeq + 1, 0);
  j.level_draw_ok.assign(cfg.nfix + 1, 0);
  for (int k = 1, first = 1; k <= cfg.nfix; first += cfg.neq[k], ++k) {
    j.first_level[k] = first;
    double in_rows = 0.0;
    bool every = cfg.neq[k] > 0;
    for (int e = first; e < first + cfg.neq[k]; ++e) {
      j.effect_of[e] = k;
      const RowView row = row_of(m.a, cfg.nanim + e);
      double events = 0.0;
      for (int64_t r = 0; r < row.size; ++r) events += m.rec.event[row.col[r]];
      every = every && events > 0.0;
      in_rows += events;
    }
    j.level_draw_ok[k] = every && j.events - in_rows > 0.0;
  }
}

void joint_moves(const Model& m, Chain& c, FastState& f, JointMoves& j, const Widths& w,
                 bool tuning) {
  const auto on = [&j](JointMove kind) { return (j.enabled & kind) != 0; };
  j.fixed_part_ready = false;
  const int coefficients = m.cfg.nfixeq + m.cfg.ncov;
  // A fixed effect whose levels the level draw takes needs neither the
  // contrast move nor Newton draws: the draw is exact along both.
  const auto level_drawn = [&](int k) { return on(kLevelDraw) && j.level_draw_ok[k]; };
  // Which coefficients this round draws from their conditional: a fixed
  // effect's levels by the level draw where it can be made, else by Newton
  // draws, as the covariates.
  f.drawn_elsewhere.assign(coefficients + 1, 0);
  for (int e = 1; e <= coefficients; ++e) f.drawn_elsewhere[e] = on(kNewtonMove);
  for (int k = 1; k <= m.cfg.nfix; ++k)
    if (level_drawn(k))
      for (int e = j.first_level[k]; e < j.first_level[k] + m.cfg.neq[k]; ++e)
        f.drawn_elsewhere[e] = 1;
  if (on(kShapeMove)) count(j.shape, shape_move(m, c, f, j), tuning);
  if (on(kCollapsedShapeMove)) {
    const double rho_new = c.rho + j.collapsed_shape.width * (c.stream.uniform() - 0.5);
    count(j.collapsed_shape, collapsed_shape_move(m, c, f, j, rho_new), tuning);
  }
  if (on(kLocationMove)) count(j.location, location_move(m, c, f, j), tuning);
  if (on(kScaleMove)) {
    const double scale_step = j.scale.width * (c.stream.uniform() - 0.5);
    count(j.scale, ridge_move(m, c, f, j, scale_step, 0.0), tuning);
  }
  if (on(kRatioMove)) {
    const double ratio_step = j.ratio.width * (c.stream.uniform() - 0.5);
    count(j.ratio, ridge_move(m, c, f, j, 0.0, ratio_step), tuning);
  }
  if (on(kFrailtyMove)) {
    if (j.shrink_weight.empty() || (tuning && j.in_batch == 0)) set_shrink_weights(m, c, f, j);
    const double step = j.frailty.width * (c.stream.uniform() - 0.5);
    const Shrinkage follow{&j.rhop_slope};
    count(j.frailty, ridge_move(m, c, f, j, step, j.frailty_slope * step, &follow), tuning);
  }
  if (on(kAnimalLevelDraw) && animal_level_draw(m, c, f, j) && !tuning) ++j.animal_level_total;
  for (int k = 1; k <= m.cfg.nfix; ++k) {
    if (level_drawn(k)) {
      if (level_draw(m, c, f, j, k) && !tuning) ++j.level_total;
    } else if (on(kContrastMove)) {
      count(j.contrast[k], contrast_move(m, c, f, j, k), tuning);
    }
  }
  if (on(kNewtonMove))
    for (int e = 1; e <= coefficients; ++e)
      if (e > m.cfg.nfixeq || !level_drawn(j.effect_of[e]))
        if (newton_move(m, c, f, j, e) && !tuning) ++j.newton_total;
  if (on(kShiftMove))
    for (int e = 1; e <= coefficients; ++e) {
      if (j.shift[e].share.empty() || (tuning && j.in_batch == 0))
        set_shift_direction(m, c, f, j, e);
      count(j.shift[e].move, shift_move(m, c, f, j, e), tuning);
    }
  if ((on(kChangePointBlockMove) || on(kRelocationMove)) && j.block_countdown-- == 0) {
    j.block_countdown = kBlockEvery - 1;
    if (on(kChangePointBlockMove))
      for (int k = 2; k <= m.cfg.nchg + 1; ++k)
        if (change_point_block(m, c, f, j, k) && !tuning) ++j.block_total;
    if (on(kRelocationMove) && change_point_relocation(m, c, f, j) && !tuning)
      ++j.relocation_total;
  }
  if (on(kScalesDraw) && scales_draw(m, c, f, j) && !tuning) ++j.scales_total;
  if (on(kChangePointMove))
    for (int k = 2; k <= m.cfg.nchg + 1; ++k)
      if (w.tau[k] > 1 && change_point_draw(m, c, f, j, k, 2 * w.tau[k]) && !tuning)
        ++j.change_point_total;
  if (!tuning) return;
  learn_frailty_slope(m, c, j);
  if (++j.in_batch < kBatch) return;
  j.in_batch = 0;
  const double gain = 2.0 / std::sqrt(static_cast<double>(++j.batches));
  for (MoveWidth* move :
       {&j.shape, &j.collapsed_shape, &j.scale, &j.location, &j.ratio, &j.frailty})
    retune(*move, gain);
  for (int k = 1; k <= m.cfg.nfix; ++k) retune(j.contrast[k], gain);
  for (int e = 1; e <= coefficients; ++e) retune(j.shift[e].move, gain);
  update_frailty_slope(j);
}

}  // namespace pwsurv
