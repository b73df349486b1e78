/*
 * Gives chin a quadratic form in the chain's current b divided by nu, the level or animal count
 * less 2; the first failed draw returns a fault.
 */
#include "legacy/variance.h"

#include <string>

namespace pwsurv::legacy {

std::optional<Fault> draw_varr(const Model& m, Chain& c, KissState& kiss) {
  const Config& cfg = m.cfg;
  // Random levels follow the fixed-level and covariate equations in b: with nfixeq 3, ncov 2 and 4
  // levels, effect 1 is b[6..9] and first moves on to 9.
  int first = cfg.nfixeq + cfg.ncov;
  for (int k = 1; k <= cfg.nran; ++k) {
    const int levels = cfg.nlev[cfg.nfix + k];
    double s = 0.0;
    for (int j = first + 1; j <= first + levels; ++j) s = c.b[j] * c.b[j] + s;
    const double nu = static_cast<double>(static_cast<float>(levels) - 2.0f);
    if (!chin(s / nu, nu, c.seed, kiss, c.varr[k]))
      return stuck_variance("random effect " + std::to_string(k), s / nu, nu);
    first += levels;
  }
  return std::nullopt;
}

std::optional<Fault> draw_vara(const Model& m, Chain& c, KissState& kiss) {
  const Config& cfg = m.cfg;
  double s = 0.0;
  for (int64_t a = 1; a < cfg.nanim + 1; ++a) {
    RowView row = row_of(m.a, a);
    // Animals follow the neff effect equations in b, hence the offset on both factors.
    const double ba = c.b[cfg.neff + a];
    for (int64_t e = 0; e < row.size; ++e) {
      double x = row.val[e];
      s = (x * ba) * c.b[cfg.neff + row.col[e]] + s;
    }
  }
  const double nu = static_cast<double>(static_cast<float>(cfg.nanim) - 2.0f);
  if (!chin(s / nu, nu, c.seed, kiss, c.vara)) return stuck_variance("the animals", s / nu, nu);
  return std::nullopt;
}

}  // namespace pwsurv::legacy
