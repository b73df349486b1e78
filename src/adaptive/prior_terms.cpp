#include "adaptive/prior_terms.h"

#include <cmath>

namespace pwsurv {

double baseline_prior(const Priors& p, double rho, double lambda, const double* rhop, int nchg) {
  double out = 0.0;
  if (!p.log_rho.flat) {
    const double l = std::log(rho);
    out += log_density(p.log_rho, l) - l;
  }
  if (!p.log_lambda.flat) out += log_density(p.log_lambda, std::log(lambda));
  if (!p.log_multiplier.flat)
    for (int k = 2; k <= nchg + 1; ++k) {
      const double l = std::log(rhop[k]);
      out += log_density(p.log_multiplier, l) - l;
    }
  return out;
}

double coefficient_prior(const Model& m, int e, double b) {
  return log_density(e <= m.cfg.nfixeq ? m.priors.fixed : m.priors.covariate, b);
}

VarianceDraw variance_draw(const VariancePrior& p, double sum, int count) {
  if (p.flat) {
    const double nu = static_cast<double>(static_cast<float>(count) - 2.0f);
    return {sum / nu, nu};
  }
  const double nu = count + p.nu;
  return {(sum + p.nu * p.s2) / nu, nu};
}

}  // namespace pwsurv
