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

// Of coefficient e (1..nfixeq the fixed levels, then the covariates) at b.
double coefficient_prior(const Model& m, int e, double b);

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
