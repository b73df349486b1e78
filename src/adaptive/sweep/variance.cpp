// pwsurv-adaptive's variance draws: each exactly from its scaled inverse
// chi-square (its prior's, adaptive/prior_terms.h), drawn from the chain's
// stream.
#include <cmath>
#include <string>

#include "adaptive/prior_terms.h"
#include "adaptive/sweep/sweep.h"
#include "parallel/blocks.h"

namespace pwsurv {

namespace {

// One variance with scale s and nu degrees of freedom.
bool draw_variance(double s, double nu, Chain& c, double& x) {
  if (!(s > 0) || !(nu > 0) || !std::isfinite(s) || !std::isfinite(nu)) return false;
  x = c.stream.scaled_inv_chi_square(s, nu);
  return true;
}

// The relatives' values of the animal this many ahead are fetched while the
// sum runs over one animal's row.
constexpr int64_t kQuadraticAhead = 8;

// a'A^-1 a over the animals lo..hi-1, row by row in list order.
double quadratic_over(const Model& m, const Chain& c, int64_t lo, int64_t hi) {
  const Config& cfg = m.cfg;
  const bool ahead = cfg.nanim >= kPrefetchFrom;
  double s = 0.0;
  for (int64_t a = lo; a < hi; ++a) {
    if (ahead && a + kQuadraticAhead < hi)
      prefetch_columns(m.a, a + kQuadraticAhead, c.b.data() + cfg.neff);
    RowView row = row_of(m.a, a);
    const double ba = c.b[cfg.neff + a];
    for (int64_t e = 0; e < row.size; ++e) {
      double x = row.val[e];
      s = (x * ba) * c.b[cfg.neff + row.col[e]] + s;
    }
  }
  return s;
}

}  // namespace

std::optional<Fault> draw_varr(const Model& m, Chain& c) {
  const Config& cfg = m.cfg;
  int first = cfg.nfixeq + cfg.ncov;
  for (int k = 1; k <= cfg.nran; ++k) {
    const int levels = cfg.nlev[cfg.nfix + k];
    double s = 0.0;
    for (int j = first + 1; j <= first + levels; ++j) s = c.b[j] * c.b[j] + s;
    const VarianceDraw v = variance_draw(m.priors.varr, s, levels);
    if (!draw_variance(v.scale, v.nu, c, c.varr[k]))
      return stuck_variance("random effect " + std::to_string(k), v.scale, v.nu);
    first += levels;
  }
  return std::nullopt;
}

double animal_quadratic_form(const Model& m, const Chain& c, Workers* workers) {
  return blocked_sum<double>(workers, 1, m.cfg.nanim + 1,
                             [&](int64_t lo, int64_t hi) { return quadratic_over(m, c, lo, hi); });
}

std::optional<Fault> draw_vara(const Model& m, Chain& c, Workers* workers,
                               const double* quadratic) {
  const Config& cfg = m.cfg;
  const double s = quadratic ? *quadratic : animal_quadratic_form(m, c, workers);
  const VarianceDraw v = variance_draw(m.priors.vara, s, cfg.nanim);
  if (!draw_variance(v.scale, v.nu, c, c.vara)) return stuck_variance("the animals", v.scale, v.nu);
  return std::nullopt;
}

}  // namespace pwsurv
