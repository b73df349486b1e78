/*
 * Sums the priors' log terms, piece 1's multiplier taking no part, and combines a variance's prior
 * with its sum of squares.
 */
#include "adaptive/prior_terms.h"

#include <cmath>

namespace pwsurv {

double baseline_prior(const Priors& p, double rho, double lambda, const double* rhop, int nchg) {
  double out = rho_prior(p, rho) + lambda_prior(p, lambda);
  for (int k = 2; k <= nchg + 1; ++k) out += multiplier_prior(p, rhop[k]);
  return out;
}

const NormalPrior& coefficient_group(const Model& m, int e) {
  return e <= m.cfg.nfixeq ? m.priors.fixed : m.priors.covariate;
}

double coefficient_prior(const Model& m, int e, double b) {
  return log_density(coefficient_group(m, e), b);
}

VarianceDraw variance_draw(const VariancePrior& p, double sum, int count) {
  if (p.flat) {
    const double nu = static_cast<double>(static_cast<float>(count) - 2.0f);
    return {sum / nu, nu};
  }
  // The prior counts as p.nu further values of mean square p.s2: sum 20, count 12, p.nu 4 and p.s2
  // 1 give nu 16 and scale 24 / 16 = 1.5.
  const double nu = count + p.nu;
  return {(sum + p.nu * p.s2) / nu, nu};
}

}  // namespace pwsurv
