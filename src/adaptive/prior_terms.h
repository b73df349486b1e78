// The priors' terms in pwsurv-adaptive's moves. Every move is built on the
// flat priors (flat on rho, on log lambda, on each multiplier, on the fixed
// levels and coefficients and on the variances), with its Jacobian taken in
// those coordinates; the model's priors (model/priors.h) enter each one as
// the log of their density over the flat one's, in the same coordinates:
// added to a Metropolis-Hastings move's log ratio, and, after a draw that is
// exact under the flat priors, taken as a second Metropolis-Hastings stage
// with the change of that log as its ratio (a draw from the flat priors'
// conditional is then a proposal that the second stage corrects).
#pragma once

#include <cmath>

#include "model/model.h"

namespace pwsurv {

// Of rho, lambda and the multipliers rhop(2..nchg+1): log rho's normal less
// log rho (rho's own density over a flat one), log lambda's normal (the flat
// one on log lambda is the moves' own), and per multiplier its log's normal
// less its log.
double baseline_prior(const Priors& p, double rho, double lambda, const double* rhop, int nchg);
// Its parts alone.
inline double rho_prior(const Priors& p, double rho) {
  if (p.log_rho.flat) return 0.0;
  const double l = std::log(rho);
  return log_density(p.log_rho, l) - l;
}
inline double lambda_prior(const Priors& p, double lambda) {
  return p.log_lambda.flat ? 0.0 : log_density(p.log_lambda, std::log(lambda));
}
inline double multiplier_prior(const Priors& p, double rhop) {
  if (p.log_multiplier.flat) return 0.0;
  const double l = std::log(rhop);
  return log_density(p.log_multiplier, l) - l;
}

// Of coefficient e (1..nfixeq the fixed levels, then the covariates) at b,
// and the precision of its normal (0 when flat).
double coefficient_prior(const Model& m, int e, double b);
const NormalPrior& coefficient_group(const Model& m, int e);
inline double coefficient_precision(const Model& m, int e) {
  const NormalPrior& p = coefficient_group(m, e);
  return p.flat ? 0.0 : 1.0 / (p.sd * p.sd);
}

// Of the genetic variance at v.
inline double vara_prior(const Priors& p, double v) { return log_density(p.vara, v); }

// Whether the coefficients (fixed levels and covariates) all have flat priors.
inline bool coefficients_flat(const Priors& p) { return p.fixed.flat && p.covariate.flat; }

// The second stage of a draw that is exact under the flat priors: takes it
// with probability min(1, e^change), from a uniform of `u`; with
// `flat` (no prior enters) it is taken without drawing.
template <class Uniform>
bool prior_stage(bool flat, double change, Uniform&& u) {
  if (flat) return true;
  return change >= 0.0 || std::log(u()) < change;
}

// A variance's draw from its full conditional given `sum` (the sum of
// squares of `count` values) under prior `p`: scale and degrees of freedom
// of its scaled inverse chi-square. The flat prior's are pwsurv's: nu =
// count - 2 (formed in single precision), scale sum / nu.
struct VarianceDraw {
  double scale = 0.0, nu = 0.0;
};
VarianceDraw variance_draw(const VariancePrior& p, double sum, int count);

}  // namespace pwsurv
