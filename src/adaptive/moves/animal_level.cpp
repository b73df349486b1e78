/*
 * Shifts all animals' values by one common step and offsets it in lambda, so no likelihood is
 * evaluated. start_animal_level stores the row sums of A^-1 that the draw needs, so it must run
 * first; an accepted draw then updates values, risks, lambda and the quadratic form together.
 */
#include "adaptive/moves/animal_level.h"

#include <cmath>

#include "adaptive/prior_terms.h"

namespace pwsurv {

void start_animal_level(const Model& m, AnimalLevel& a) {
  a = AnimalLevel{};
  a.row_sum.assign(m.cfg.nanim + 1, 0.0);
  for (int k = 1; k <= m.cfg.nanim; ++k) {
    const RowView row = row_of(m.a, k);
    for (int64_t e = 0; e < row.size; ++e) a.row_sum[k] += row.val[e];
    a.row_total += a.row_sum[k];
  }
}

bool animal_level_draw(const Model& m, Chain& c, SweepTables& f, const AnimalLevel& a) {
  const Config& cfg = m.cfg;
  if (!(a.row_total > 0.0)) return false;
  const double* x = c.b.data() + cfg.neff;
  const double along =
      blocked_sum<Lanes<1>>(f.workers, 1, cfg.nanim + 1, [&](int64_t lo, int64_t hi) {
        Lanes<1> part;
        for (int64_t k = lo; k < hi; ++k) part[0] += a.row_sum[k] * x[k];
        return part;
      })[0];
  // The prior's exponent holds (2 d along + d^2 row_total) / vara; completing the square gives
  // this mean and variance. With along 2, row_total 4 and vara 1: mean -0.5, variance 0.25.
  const double d = -along / a.row_total + c.stream.normal() * std::sqrt(c.vara / a.row_total);
  const double lambda_new = c.lambda * std::exp(-d / c.rho);
  // Both rejections precede the first write, so false leaves the chain's values and the tables
  // unchanged.
  if (!(lambda_new > 0.0) || !std::isfinite(lambda_new) || !std::isfinite(d)) return false;
  // Exact under a flat prior on log lambda: the model's prior is a second stage.
  if (!prior_stage(m.priors.log_lambda.flat,
                   lambda_prior(m.priors, lambda_new) - lambda_prior(m.priors, c.lambda),
                   [&] { return c.stream.uniform(); }))
    return false;
  if (f.animal_quad_known) f.animal_quad += d * (2.0 * along + d * a.row_total);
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
  refresh_baseline(m, c, f);
  // Lambda is positive, so no lambda equals this.
  f.log_tl_lambda = -1.0;
  return true;
}

}  // namespace pwsurv
