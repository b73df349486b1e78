// What each option of pwsurv-simulate stands for: the counts of effects and
// equations, and the truth's values with the defaults filled in.
#include <algorithm>

#include "simulate_parts.h"

namespace pwsurv::simulate {

int64_t fixed_equations(const Options& o) {
  int64_t n = 0;
  for (int l : o.fixed_levels) n += l - 1;
  return n;
}

int64_t random_equations(const Options& o) {
  int64_t n = 0;
  for (int l : o.random_levels) n += l;
  return n;
}

bool has_timedep(const Options& o) {
  return !o.td_fixed.empty() || o.td_covariates > 0 || !o.td_random.empty();
}

int timedep_effects(const Options& o) {
  return static_cast<int>(o.td_fixed.size() + o.td_random.size()) + o.td_covariates;
}

// The time-dependent effects whose values can change: covariates, and class
// effects of two levels or more.
int changing_effects(const Options& o) {
  int n = o.td_covariates;
  for (const auto* list : {&o.td_fixed, &o.td_random})
    for (int l : *list) n += l >= 2;
  return n;
}

double td_changes_of(const Options& o) {
  if (o.td_changes) return *o.td_changes;
  if (o.td_records < 0 || changing_effects(o) == 0) return 0.0;
  // The lines beyond the one per record and effect from the start.
  const double start = static_cast<double>(o.records) * timedep_effects(o);
  return std::max(0.0,
                  (o.td_records - start) / (static_cast<double>(o.records) * changing_effects(o)));
}

// The truth's values for each option, defaults filled in.
std::vector<double> multipliers_of(const Options& o) {
  if (!o.multipliers.empty()) return o.multipliers;
  std::vector<double> m;
  for (int k = 0; k < o.change_points; ++k) m.push_back(k % 2 == 0 ? 1.6 : 0.8);
  return m;
}

std::vector<double> covariate_effects_of(const Options& o) {
  if (o.covariate_effects.size() == 1)
    return std::vector<double>(o.covariates, o.covariate_effects[0]);
  if (!o.covariate_effects.empty()) return o.covariate_effects;
  std::vector<double> b;
  for (int c = 0; c < o.covariates; ++c) b.push_back(c % 2 == 0 ? 0.3 : -0.2);
  return b;
}

namespace {

// One value for each of `n` effects: as given (one each, or one for all), or
// by default `fill(k)` for effect k = 0..n-1.
template <class Fill>
std::vector<double> per_effect(const std::vector<double>& given, size_t n, Fill fill) {
  if (given.size() == 1) return std::vector<double>(n, given[0]);
  if (!given.empty()) return given;
  std::vector<double> v;
  for (size_t k = 0; k < n; ++k) v.push_back(fill(k));
  return v;
}

double alternating_effect(size_t c) { return c % 2 == 0 ? 0.3 : -0.2; }
double default_variance(size_t) { return 0.2; }

// f[e][L] for L = 1..levels, level 1 being the reference (0). By default the
// levels of effect e spread evenly over [0, 0.6], upwards for odd e and
// downwards for even e.
std::vector<std::vector<double>> class_effects(const std::vector<int>& levels_of,
                                               const std::vector<double>& given) {
  std::vector<std::vector<double>> f(levels_of.size() + 1);
  size_t next = 0;
  for (size_t e = 1; e <= levels_of.size(); ++e) {
    int levels = levels_of[e - 1];
    f[e].assign(levels + 1, 0.0);
    for (int l = 2; l <= levels; ++l) {
      if (!given.empty()) {
        f[e][l] = given[next++];
      } else {
        double sign = e % 2 == 1 ? 1.0 : -1.0;
        f[e][l] = sign * 0.6 * (l - 1) / (levels - 1);
      }
    }
  }
  return f;
}

}  // namespace

int64_t reference_free_levels(const std::vector<int>& levels) {
  int64_t n = 0;
  for (int l : levels) n += l - 1;
  return n;
}

std::vector<double> varr_of(const Options& o) {
  return per_effect(o.varr, o.random_levels.size(), default_variance);
}

std::vector<std::vector<double>> fixed_effects_of(const Options& o) {
  return class_effects(o.fixed_levels, o.fixed_effects);
}

std::vector<std::vector<double>> td_fixed_effects_of(const Options& o) {
  return class_effects(o.td_fixed, o.td_fixed_effects);
}

std::vector<double> td_covariate_effects_of(const Options& o) {
  return per_effect(o.td_covariate_effects, o.td_covariates, alternating_effect);
}

std::vector<double> td_varr_of(const Options& o) {
  return per_effect(o.td_varr, o.td_random.size(), default_variance);
}

}  // namespace pwsurv::simulate
