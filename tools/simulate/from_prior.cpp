// The truth drawn from the priors (--from-prior): the prior file read, and
// every value of the truth drawn by a generator seeded from --seed, in a
// fixed order, into the options that then describe the data set.
#include <algorithm>
#include <cmath>

#include "model/priors.h"
#include "simulate_parts.h"
#include "textio/files.h"

namespace pwsurv::simulate {

namespace {

// The generator of the prior draws: its own stream from --seed, so that the
// data set's draws keep their order.
constexpr uint64_t kPriorStream = 0xD1B54A32D192ED03ULL;

// How many times the change times are drawn again before the request is
// refused.
constexpr int kChangeTimeTries = 20;

// The change times keep more than this from 0 and from each other, as the
// sampler's change points do.
constexpr int64_t kChangeTimeGap = 50;

// The groups the request draws from; a flat one among them is refused.
std::optional<Fault> check_proper(const Options& o, const Priors& p) {
  int64_t td_levels = o.td_covariates;
  for (int l : o.td_fixed) td_levels += l - 1;
  const std::pair<const char*, bool> needed[] = {
      {"rho", p.log_rho.flat},
      {"lambda", p.log_lambda.flat},
      {"multiplier", o.change_points > 0 && p.log_multiplier.flat},
      {"fixed", fixed_equations(o) > 0 && p.fixed.flat},
      {"covariate", o.covariates > 0 && p.covariate.flat},
      {"timedep", td_levels > 0 && p.timedep.flat},
      {"vara", p.vara.flat},
      {"varr", !o.random_levels.empty() && p.varr.flat},
      {"tdvarr", !o.td_random.empty() && p.tdvarr.flat},
  };
  for (const auto& [group, flat] : needed)
    if (flat)
      return Fault{"--from-prior", 0,
                   std::string("the prior of group '") + group +
                       "' is flat, and a truth cannot be drawn from a flat prior; expected a "
                       "proper prior for it (leave the group out of the prior file for its "
                       "default)"};
  return std::nullopt;
}

double draw_normal(Rng& rng, const NormalPrior& p) { return p.mean + p.sd * rng.normal(); }

// nu s2 / X with X ~ chi-square(nu) = 2 Gamma(nu / 2).
double draw_variance(Rng& rng, const VariancePrior& p) {
  return p.nu * p.s2 / (2.0 * portable::gamma(rng, 0.5 * p.nu));
}

// Levels 2.. of each class effect, in order.
std::vector<double> draw_levels(Rng& rng, const NormalPrior& p, const std::vector<int>& levels) {
  std::vector<double> v;
  for (int l : levels)
    for (int k = 2; k <= l; ++k) v.push_back(draw_normal(rng, p));
  return v;
}

}  // namespace

int64_t prior_change_time_bound(double rho, double lambda) {
  const double t = std::pow(-std::log(0.1), 1.0 / rho) / lambda;
  if (!(t < static_cast<double>(kMaxTime))) return kMaxTime;
  return static_cast<int64_t>(std::floor(t));
}

std::variant<Priors, Fault> priors_of(const Options& o) {
  if (o.prior_file.empty()) return default_priors();
  // As pwsurv-adaptive's --priors flat: refused below, naming the first group.
  if (o.prior_file == "flat") return flat_priors();
  TextSource src;
  if (auto f = load_text_file(o.prior_file, src)) return *f;
  return parse_priors(without_byte_order_mark(src.text), o.prior_file);
}

std::variant<Options, Fault> truth_from_prior(const Options& o, const Priors& p) {
  if (auto f = check_proper(o, p)) return *f;
  Options d = o;
  Rng rng(o.seed ^ kPriorStream);
  d.rho = std::exp(draw_normal(rng, p.log_rho));
  d.lambda = std::exp(draw_normal(rng, p.log_lambda));
  d.multipliers.clear();
  for (int k = 0; k < o.change_points; ++k)
    d.multipliers.push_back(std::exp(draw_normal(rng, p.log_multiplier)));
  d.fixed_effects = draw_levels(rng, p.fixed, o.fixed_levels);
  d.covariate_effects.clear();
  for (int c = 0; c < o.covariates; ++c)
    d.covariate_effects.push_back(draw_normal(rng, p.covariate));
  d.td_fixed_effects = draw_levels(rng, p.timedep, o.td_fixed);
  d.td_covariate_effects.clear();
  for (int c = 0; c < o.td_covariates; ++c)
    d.td_covariate_effects.push_back(draw_normal(rng, p.timedep));
  d.vara = draw_variance(rng, p.vara);
  d.varr.clear();
  for (size_t k = 0; k < o.random_levels.size(); ++k) d.varr.push_back(draw_variance(rng, p.varr));
  d.td_varr.clear();
  for (size_t k = 0; k < o.td_random.size(); ++k) d.td_varr.push_back(draw_variance(rng, p.tdvarr));

  // The change times: whole numbers uniform over [gap + 1, T], T the 0.9
  // quantile of the Weibull baseline of the drawn rho and lambda, each more
  // than the gap from the others (drawn again when not).
  d.change_times.clear();
  const int nchg = o.change_points;
  if (nchg == 0) return d;
  // A prior with its own bound on the change points (changepoints below N)
  // is drawn from as it stands; the data must then reach more than 50 above
  // it, so that the sampler's window is the prior's (check_change_point_room).
  const int64_t top =
      p.changepoints.below > 0 ? p.changepoints.below : prior_change_time_bound(d.rho, d.lambda);
  d.change_point_ceiling = p.changepoints.below;
  const int64_t span = top - kChangeTimeGap;  // positions gap+1 .. top
  if (span >= 1) {
    for (int tries = 0; tries < kChangeTimeTries; ++tries) {
      std::vector<double> t;
      for (int k = 0; k < nchg; ++k)
        t.push_back(static_cast<double>(kChangeTimeGap + rng.level(static_cast<int>(span))));
      std::sort(t.begin(), t.end());
      bool apart = true;
      for (size_t k = 1; k < t.size(); ++k) apart = apart && t[k] - t[k - 1] > kChangeTimeGap;
      if (apart) {
        d.change_times = t;
        return d;
      }
    }
  }
  return Fault{"change points", 0,
               std::to_string(nchg) + " change times more than " + std::to_string(kChangeTimeGap) +
                   " apart do not fit in " + std::to_string(kChangeTimeGap + 1) + ".." +
                   std::to_string(top) +
                   " (up to the 0.9 quantile of the baseline drawn from the priors, rho " +
                   format_short(d.rho) + ", lambda " + format_short(d.lambda) +
                   "); try another --seed, or fewer --change-points"};
}

}  // namespace pwsurv::simulate
