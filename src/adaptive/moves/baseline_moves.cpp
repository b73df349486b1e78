#include "adaptive/moves/baseline_moves.h"

#include <cmath>

#include "adaptive/prior_terms.h"

namespace pwsurv {

namespace {

// The terms of the data log-likelihood that depend on rho and lambda:
// sum over records of d (log rho + rho log lambda + (rho - 1) log t) - rr H(t),
// d being the event code as the likelihood weighs it; `hazard` is the sum of
// rr H(t) over the records.
double shape_loglik(const RecordTotals& t, double rho, double lambda, double hazard) {
  return t.events * (std::log(rho) + rho * std::log(lambda)) + (rho - 1.0) * t.events_log_t -
         hazard;
}

}  // namespace

bool shape_move(const Model& m, Chain& c, SweepTables& f, const RecordTotals& t,
                const BaselineMoves& b) {
  const double rho = c.rho, lambda = c.lambda;
  const double rho_new = rho + b.shape.width * (c.stream.uniform() - 0.5);
  if (rho_new <= 0.0 || !(rho_new <= f.rho_ceiling)) return false;
  const double lambda_new = lambda_following(t, rho, lambda, rho_new);
  if (!(lambda_new > 0.0) || !std::isfinite(lambda_new)) return false;
  proposed_time_powers(f, rho_new);
  baseline_with_slots(f, rho_new, lambda_new, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow_new,
                      f.prop);
  // rr H summed over the records at the current baseline (0) and the proposed one (1).
  const Lanes<2> hazard = over_records<2>(m, f, [&](int64_t lo, int64_t hi) {
    Lanes<2> part;
    for (int64_t i = lo; i < hi; ++i) {
      part[0] += c.rr[i] * f.cur.h[f.tix[i]];
      part[1] += c.rr[i] * f.prop.h[f.tix[i]];
    }
    return part;
  });
  const double ratio = shape_loglik(t, rho_new, lambda_new, hazard[1]) -
                       shape_loglik(t, rho, lambda, hazard[0]) +
                       // The Jacobian lambda' rho / (lambda rho') of the move, times the prior
                       // ratio lambda / lambda' of the flat prior on log lambda.
                       (std::log(rho) - std::log(rho_new)) +
                       // The model's prior over the flat ones.
                       (rho_prior(m.priors, rho_new) + lambda_prior(m.priors, lambda_new)) -
                       (rho_prior(m.priors, rho) + lambda_prior(m.priors, lambda));
  if (!(std::log(c.stream.uniform()) < ratio)) return false;
  adopt_shape(c, f, rho_new, lambda_new);
  return true;
}

// lambda^rho times e^d and every level of the first random effect less d:
// every record's hazard stays the same, so only the levels' prior enters the
// ratio (lambda's step of d / rho in log lambda is Jacobian and prior at once).
bool location_move(const Model& m, Chain& c, SweepTables& f, const BaselineMoves& b) {
  const Config& cfg = m.cfg;
  if (cfg.nran == 0) return false;
  const double d = b.location.width * (c.stream.uniform() - 0.5);
  const int first = cfg.nfixeq + cfg.ncov + 1, levels = cfg.nlev[cfg.nfix + 1];
  double prior = 0.0;
  for (int l = first; l < first + levels; ++l)
    prior += (c.b[l] * c.b[l] - (c.b[l] - d) * (c.b[l] - d)) / (2.0 * c.varr[1]);
  // With rho near 0 the step of lambda can leave the doubles: no such move.
  const double lambda_new = c.lambda * std::exp(d / c.rho);
  if (!(lambda_new > 0.0) || !std::isfinite(lambda_new)) return false;
  // lambda's Jacobian e^(d/rho) cancels against its flat prior's ratio
  // e^(-d/rho); the model's prior enters over it.
  const double ratio =
      prior + (lambda_prior(m.priors, lambda_new) - lambda_prior(m.priors, c.lambda));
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
  refresh_baseline(m, c, f);
  f.log_tl_lambda = -1.0;
  return true;
}

}  // namespace pwsurv
