// The priors of pwsurv-adaptive's model: one per group of parameters, each
// proper and weakly informative by default, or flat (improper, as pwsurv's)
// where asked for.
//
//   group        what it is a prior on             default
//   rho          log rho                            normal(0.25, 0.5)
//   lambda       log lambda (1/lambda the baseline's
//                characteristic time, in days)      normal(-7, 1)
//   multiplier   log of each piece's multiplier     normal(0, 1)
//   fixed        each fixed level (its log hazard
//                ratio to the reference level)      normal(0, 2)
//   covariate    each covariate's coefficient       normal(0, 2)
//   timedep      each time-dependent fixed level
//                and covariate coefficient          normal(0, 2)
//   vara         the genetic variance               scaled-inv-chi2(2, 0.3)
//   varr         each random effect's variance      scaled-inv-chi2(2, 0.3)
//   tdvarr       each time-dependent random
//                effect's variance                  scaled-inv-chi2(2, 0.3)
//
// The change points are uniform over the whole-number positions that keep
// more than 50 from each other, from 0 and from the largest time (a finite
// set: proper), or (`changepoints below N`) those at N or below; the
// random levels and the animals have their normal priors given their
// variances. A prior file names the groups it changes, one per
// line (`group kind values...`, `#` to the end of a line a comment); every
// other group keeps its default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "textio/fault.h"

namespace pwsurv {

// A normal prior on a value (or its log): flat when `flat`.
struct NormalPrior {
  bool flat = true;
  double mean = 0.0, sd = 1.0;
};

// A variance's scaled inverse chi-square prior with nu degrees of belief and
// prior value s2: density proportional to v^-(nu/2 + 1) e^(-nu s2 / (2 v)).
// Flat (on the variance, as pwsurv's) when `flat`.
struct VariancePrior {
  bool flat = true;
  double nu = 0.0, s2 = 0.0;
};

// The change points' prior: uniform over the whole-number positions more
// than 50 apart, from 0 and from the largest time (the data's range), and
// with `below` > 0 at `below` or lower: a prior that does not depend on the
// data (for simulation-based calibration, and for a belief that changes of
// hazard come early).
struct ChangePointPrior {
  int64_t below = 0;
};

struct Priors {
  NormalPrior log_rho, log_lambda, log_multiplier;
  NormalPrior fixed, covariate, timedep;
  VariancePrior vara, varr, tdvarr;
  ChangePointPrior changepoints;
};

// The largest position the change points' prior admits (beside the data's
// own bounds): `below`, or no bound.
inline int64_t change_point_ceiling(const Priors& p) {
  return p.changepoints.below > 0 ? p.changepoints.below : INT64_MAX;
}

// Every group flat: pwsurv's priors (improper), which Priors{} holds.
Priors flat_priors();
// pwsurv-adaptive's defaults (the table above).
Priors default_priors();

// Whether any group is flat.
bool any_flat(const Priors& p);
// The flat groups' names, "rho, vara and varr" (empty when none).
std::string flat_groups(const Priors& p);
// Whether the posterior may have a tail without end in rho and vara, along
// which the genetic values take up the records' times: when the prior of
// either is flat.
inline bool tail_without_end(const Priors& p) { return p.log_rho.flat || p.vara.flat; }
// Whether every group of the baseline (rho, lambda, multipliers) is flat.
bool baseline_flat(const Priors& p);

// A prior file's text (from `file`, named in faults by its lines): the
// groups it names set over `start`. A fault names the line, the field and
// what it expected.
std::variant<Priors, Fault> parse_priors(std::string_view text, const std::string& file,
                                         const Priors& start = default_priors());

// The priors as a prior file states them, one line per group in the order
// above (parse_priors reads them back exactly: the values in shortest
// round-trip form).
std::string priors_text(const Priors& p);

// Log densities up to a constant (0 when flat): of a normal prior at x, and
// of a variance prior at v (> 0).
double log_density(const NormalPrior& p, double x);
double log_density(const VariancePrior& p, double v);

}  // namespace pwsurv
