// The variance draws and the change-point admissibility check, shared by the
// straightforward and the fast sampler.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "parallel/blocks.h"
#include "sampler/chain.h"
#include "sampler/draws.h"

namespace pwsurv {

namespace {

Fault stuck_variance(const std::string& what, double s, double nu) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "scale %.17g with %.17g degrees of freedom", s, nu);
  return Fault{"", 0,
               "the variance of " + what + " cannot be drawn: " + buf +
                   " (both must be positive and finite); the chain stops",
               FaultKind::numerical};
}

// One variance with scale s and nu degrees of freedom.
template <class Kind>
bool draw_variance(double s, double nu, Chain& c, KissState& kiss, double& x) {
  if constexpr (is_legacy<Kind>) {
    return chin(s, nu, c.seed, kiss, x);
  } else {
    if (!(s > 0) || !(nu > 0) || !std::isfinite(s) || !std::isfinite(nu)) return false;
    x = c.stream.scaled_inv_chi_square(s, nu);
    return true;
  }
}

}  // namespace

template <class Kind>
std::optional<Fault> draw_varr(const Model& m, Chain& c, KissState& kiss) {
  const Config& cfg = m.cfg;
  int first = cfg.nfixeq + cfg.ncov;
  for (int k = 1; k <= cfg.nran; ++k) {
    const int levels = cfg.nlev[cfg.nfix + k];
    double s = 0.0;
    for (int j = first + 1; j <= first + levels; ++j) s = c.b[j] * c.b[j] + s;
    const double nu = static_cast<double>(static_cast<float>(levels) - 2.0f);
    if (!draw_variance<Kind>(s / nu, nu, c, kiss, c.varr[k]))
      return stuck_variance("random effect " + std::to_string(k), s / nu, nu);
    first += levels;
  }
  return std::nullopt;
}

namespace {

// pwsurv-adaptive fetches the relatives' values of the animal this many
// ahead while it sums over one animal's row.
constexpr int64_t kAhead = 8;

// a'A^-1 a over the animals lo..hi-1, row by row in list order.
template <class Kind>
double quadratic_over(const Model& m, const Chain& c, int64_t lo, int64_t hi) {
  const Config& cfg = m.cfg;
  const bool ahead = !is_legacy<Kind> && cfg.nanim >= kPrefetchFrom;
  double s = 0.0;
  for (int64_t a = lo; a < hi; ++a) {
    if (ahead && a + kAhead < hi) prefetch_columns(m.a, a + kAhead, c.b.data() + cfg.neff);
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

double animal_quadratic_form(const Model& m, const Chain& c, Workers* workers) {
  return blocked_sum<double>(workers, 1, m.cfg.nanim + 1, [&](int64_t lo, int64_t hi) {
    return quadratic_over<Exact>(m, c, lo, hi);
  });
}

template <class Kind>
std::optional<Fault> draw_vara(const Model& m, Chain& c, KissState& kiss, Workers* workers,
                               const double* quadratic) {
  const Config& cfg = m.cfg;
  // pwsurv's sum over all the animals in order, pwsurv-adaptive's in blocks
  // of animals (unless it is given).
  double s;
  if constexpr (is_legacy<Kind>)
    s = quadratic_over<Kind>(m, c, 1, cfg.nanim + 1);
  else
    s = quadratic ? *quadratic : animal_quadratic_form(m, c, workers);
  const double nu = static_cast<double>(static_cast<float>(cfg.nanim) - 2.0f);
  if (!draw_variance<Kind>(s / nu, nu, c, kiss, c.vara))
    return stuck_variance("the animals", s / nu, nu);
  return std::nullopt;
}

template std::optional<Fault> draw_varr<Legacy>(const Model&, Chain&, KissState&);
template std::optional<Fault> draw_varr<Exact>(const Model&, Chain&, KissState&);
template std::optional<Fault> draw_vara<Legacy>(const Model&, Chain&, KissState&, Workers*,
                                                const double*);
template std::optional<Fault> draw_vara<Exact>(const Model&, Chain&, KissState&, Workers*,
                                               const double*);

bool tau_can_move(Chain& c, const Widths& w, int k) {
  const int64_t step = w.tau[k] - 1;  // the largest step a proposal can take
  const int64_t at = c.tau[k];
  const int64_t low = std::max<int64_t>({at - step, 0, int64_t{c.tau[k - 1]} + 51});
  const int64_t high = std::min<int64_t>(at + step, int64_t{c.tau[k + 1]} - 51);
  if (low <= high) return true;
  if (!c.tau_stuck_warned[k]) {
    c.tau_stuck_warned[k] = 1;
    c.warnings.push_back("change point " + std::to_string(k) + " at " + std::to_string(at) +
                         " has no admissible move: its window is " + std::to_string(c.tau[k - 1]) +
                         " + 50 .. " + std::to_string(c.tau[k + 1]) +
                         " - 50 (exclusive); it stays where it is until it has one");
  }
  return false;
}

}  // namespace pwsurv
