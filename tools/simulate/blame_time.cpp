// A drawn time beyond the largest that pwsurv reads, blamed on the options
// that made it so.
#include <cmath>

#include "draw_parts.h"

namespace pwsurv::simulate {

// A drawn event time beyond the largest time pwsurv reads: which of the
// options the user gave is to blame. Each given option of the baseline, the
// effects and the variances is put back to its default in turn, keeping the
// others, and the record's time redrawn from the same exponential draw `e`;
// the options whose default brings the time within range are named. When no
// single one does, all the given ones are (or all candidates, when none was
// given).
Fault blame_long_time(const Options& o, const Truth& truth, const Record& r, const Predictor& eta,
                      double e) {
  const Options defaults;
  struct Candidate {
    const char* option;
    bool given;
    std::string hint;
    double time;  // the record's time with this option at its default
  };
  auto with_baseline = [&](Options changed) {
    return invert_cumulative_hazard(baseline_of(changed), e * std::exp(-eta.sum()));
  };
  auto with_predictor = [&](Predictor p) {
    return invert_cumulative_hazard(truth.base, e * std::exp(-p.sum()));
  };
  std::vector<Candidate> candidates;
  {
    Options c = o;
    c.rho = defaults.rho;
    candidates.push_back({"--rho", o.rho != defaults.rho,
                          "a Weibull shape of " + format_short(o.rho) +
                              " makes the baseline hazard rise too slowly (raise --rho)",
                          with_baseline(c)});
  }
  {
    Options c = o;
    c.lambda = defaults.lambda;
    candidates.push_back({"--lambda", o.lambda != defaults.lambda,
                          "a Weibull scale of " + format_short(o.lambda) +
                              " makes the baseline hazard too small (raise --lambda)",
                          with_baseline(c)});
  }
  {
    Options c = o;
    c.multipliers.clear();
    candidates.push_back({"--multipliers", !o.multipliers.empty(),
                          "hazard multipliers this small stretch the later pieces of the baseline "
                          "(raise --multipliers)",
                          with_baseline(c)});
  }
  {
    Options c = o;
    c.change_times.clear();
    candidates.push_back({"--change-times", !o.change_times.empty(),
                          "these change times leave the baseline with too little hazard (move "
                          "--change-times)",
                          with_baseline(c)});
  }
  {
    Options c = o;
    c.fixed_effects.clear();
    const std::vector<std::vector<double>> f = fixed_effects_of(c);
    Predictor p = eta;
    p.fixed = 0;
    for (size_t k = 0; k < r.fixed.size(); ++k) p.fixed += f[k + 1][r.fixed[k]];
    candidates.push_back({"--fixed-effects", !o.fixed_effects.empty(),
                          "fixed effects this far below 0 lengthen the times too much (use smaller "
                          "--fixed-effects)",
                          with_predictor(p)});
  }
  {
    Options c = o;
    c.covariate_effects.clear();
    const std::vector<double> b = covariate_effects_of(c);
    Predictor p = eta;
    p.cov = 0;
    for (size_t k = 0; k < r.cov.size(); ++k) p.cov += b[k] * r.cov[k];
    candidates.push_back({"--covariate-effects", !o.covariate_effects.empty(),
                          "covariate effects this large lengthen the times too much (use smaller "
                          "--covariate-effects)",
                          with_predictor(p)});
  }
  {
    Predictor p = eta;
    if (o.vara > 0) p.genetic *= std::sqrt(defaults.vara / o.vara);
    candidates.push_back({"--vara", o.vara != defaults.vara,
                          "an additive genetic variance of " + format_short(o.vara) +
                              " gives genetic values that lengthen the times too much (use a "
                              "smaller --vara)",
                          with_predictor(p)});
  }
  {
    Options c = o;
    c.varr.clear();
    const std::vector<double> v = varr_of(c);
    Predictor p = eta;
    p.random = 0;
    for (size_t k = 0; k < r.random.size(); ++k) {
      const double value = truth.random[k + 1][r.random[k]];
      p.random += truth.varr[k + 1] > 0 ? value * std::sqrt(v[k] / truth.varr[k + 1]) : value;
    }
    candidates.push_back({"--varr", !o.varr.empty(),
                          "random-effect variances this large give random effects that lengthen "
                          "the times too much (use smaller --varr)",
                          with_predictor(p)});
  }

  std::vector<const Candidate*> named;
  for (const Candidate& c : candidates)
    if (c.given && time_fits(c.time)) named.push_back(&c);
  if (named.empty())
    for (const Candidate& c : candidates)
      if (c.given) named.push_back(&c);
  if (named.empty())
    for (const Candidate& c : candidates) named.push_back(&c);
  std::string where, hints;
  for (const Candidate* c : named) {
    where += (where.empty() ? "" : ", ") + std::string(c->option);
    hints += (hints.empty() ? "" : "; ") + c->hint;
  }
  return Fault{where, 0,
               "a drawn time exceeds " + std::to_string(kMaxTime) +
                   ", the largest time pwsurv reads: " + hints};
}

// A drawn time beyond the largest pwsurv reads while the record's time
// without its time-dependent terms is within it: the time-dependent effects
// the user gave are to blame (all three when none was given).
Fault blame_timedep(const Options& o) {
  struct Suspect {
    const char* option;
    bool given;
    const char* what;
  };
  const Suspect suspects[] = {
      {"--td-fixed-effects", !o.td_fixed_effects.empty(),
       "time-dependent fixed effects this far below 0"},
      {"--td-covariate-effects", !o.td_covariate_effects.empty(),
       "time-dependent covariate effects this large"},
      {"--td-varr", !o.td_varr.empty(), "time-dependent random-effect variances this large"}};
  const bool any = o.td_fixed_effects.size() + o.td_covariate_effects.size() + o.td_varr.size() > 0;
  std::string where, what;
  for (const Suspect& s : suspects)
    if (s.given || !any) {
      where += (where.empty() ? "" : ", ") + std::string(s.option);
      what += (what.empty() ? "" : " or ") + std::string(s.what);
    }
  return Fault{where, 0,
               "a drawn time exceeds " + std::to_string(kMaxTime) +
                   ", the largest time pwsurv reads: " + what +
                   " lengthen the times too much (use smaller ones)"};
}

}  // namespace pwsurv::simulate
