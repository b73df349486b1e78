// Drawing a data set: the pedigree, genetic values, effects, records,
// event and censoring times, and the time-dependent links, in a fixed order
// of draws from one generator.
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "sampler/change_points.h"
#include "simulate_parts.h"

namespace pwsurv::simulate {

namespace {

// The fraction censored when censoring times are Exp(mu) cut at the end of
// follow-up, averaged over the drawn event times.
double expected_censored(const std::vector<double>& times, double mu, double follow_up) {
  double kept = 0;
  for (double t : times)
    if (follow_up <= 0 || t <= follow_up) kept += std::exp(-mu * t);
  return 1.0 - kept / static_cast<double>(times.size());
}

// The censoring rate mu that censors the requested fraction on average over
// the drawn event times (0 when follow-up alone censors that much already).
double solve_censoring_rate(const std::vector<double>& times, double target, double follow_up) {
  if (times.empty() || expected_censored(times, 0.0, follow_up) >= target) return 0.0;
  double mean = 0;
  for (double t : times) mean += t;
  mean /= static_cast<double>(times.size());
  double lo = 0.0, hi = 1.0 / mean;
  for (int i = 0; i < 2000 && expected_censored(times, hi, follow_up) < target; ++i) hi *= 2.0;
  for (int i = 0; i < 200; ++i) {
    double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    if (expected_censored(times, mid, follow_up) < target)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

// The parts of one record's linear predictor.
struct Predictor {
  double genetic = 0, fixed = 0, cov = 0, random = 0;
  double sum() const { return genetic + fixed + cov + random; }
};

bool time_fits(double t) { return std::ceil(t) <= static_cast<double>(kMaxTime); }

// A drawn event time beyond the largest time pwsurv reads: which of the
// options the user gave is to blame. Each given option of the baseline, the
// effects and the variances is put back to its default in turn, keeping the
// others, and the record's time redrawn from the same exponential draw `e`;
// the options whose default brings the time within range are named. When no
// single one does, all the given ones are (or all candidates, when none was
// given).
Problem blame_long_time(const Options& o, const Truth& truth, const Record& r, const Predictor& eta,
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
  return Problem{where, "a drawn time exceeds " + std::to_string(kMaxTime) +
                            ", the largest time pwsurv reads: " + hints};
}

}  // namespace

std::vector<int64_t> starting_change_points(const std::vector<Record>& records, int nchg) {
  // The sampler's own rule, on the drawn times (each within 32 bits).
  std::vector<int32_t> time, event;
  for (const Record& r : records) {
    time.push_back(static_cast<int32_t>(r.time));
    event.push_back(r.event);
  }
  const std::vector<int32_t> start = pwsurv::starting_change_points(time, event, nchg);
  return std::vector<int64_t>(start.begin(), start.end());
}

namespace {

// The stages of a draw, each taking the one generator in turn: the order of
// the stages, and of the draws within each, fixes every number of a data set.

// The pedigree: a block of founders, then offspring of earlier sire
// candidates and earlier females. Sires and dams are disjoint sets.
void draw_pedigree(const Options& o, Rng& rng, Dataset& d) {
  const int nanim = o.animals;
  const int founders = std::max(2, static_cast<int>(std::lround(kFounderShare * nanim)));
  std::vector<int> sires, dams;
  d.pedigree.reserve(nanim);
  for (int j = 1; j <= nanim; ++j) {
    int sire = 0, dam = 0;
    if (j > founders) {
      sire = sires[rng.level(static_cast<int>(sires.size())) - 1];
      dam = dams[rng.level(static_cast<int>(dams.size())) - 1];
    }
    double u_sex = rng.uniform(), u_sire = rng.uniform();
    // The first two founders are a sire and a dam, so every offspring has both.
    bool male = j == 1 || (j != 2 && u_sex < 0.5);
    if (male && (j == 1 || u_sire < kSireShare)) sires.push_back(j);
    if (!male) dams.push_back(j);
    d.pedigree.push_back({j, sire, dam});
  }
}

// Genetic values down the pedigree (no inbreeding).
void draw_genetic_values(const Options& o, Rng& rng, Dataset& d) {
  Truth& truth = d.truth;
  const int nanim = o.animals;
  truth.vara = o.vara;
  truth.genetic.assign(nanim + 1, 0.0);
  for (const PedigreeRow& p : d.pedigree) {
    if (p.sire == 0)
      truth.genetic[p.animal] = std::sqrt(o.vara) * rng.normal();
    else
      truth.genetic[p.animal] = 0.5 * (truth.genetic[p.sire] + truth.genetic[p.dam]) +
                                std::sqrt(0.5 * o.vara) * rng.normal();
  }
}

// The effects: fixed and covariate effects as stated, random levels drawn.
void draw_effects(const Options& o, Rng& rng, Truth& truth) {
  const int nran = static_cast<int>(o.random_levels.size());
  truth.fixed = fixed_effects_of(o);
  truth.cov = covariate_effects_of(o);
  truth.cov.insert(truth.cov.begin(), 0.0);
  truth.varr = varr_of(o);
  truth.varr.insert(truth.varr.begin(), 0.0);
  truth.random.assign(nran + 1, {});
  for (int k = 1; k <= nran; ++k) {
    truth.random[k].assign(o.random_levels[k - 1] + 1, 0.0);
    for (int l = 1; l <= o.random_levels[k - 1]; ++l)
      truth.random[k][l] = std::sqrt(truth.varr[k]) * rng.normal();
  }
}

// Records on the last R animals, with their levels and covariate values; eta
// is each record's linear predictor, `parts` the same by source.
void draw_records(const Options& o, Rng& rng, Dataset& d, std::vector<double>& eta,
                  std::vector<Predictor>& parts) {
  const Truth& truth = d.truth;
  const int nanim = o.animals;
  const int nfix = static_cast<int>(o.fixed_levels.size());
  const int nran = static_cast<int>(o.random_levels.size());
  d.records.resize(o.records);
  eta.assign(o.records, 0.0);
  parts.assign(o.records, Predictor{});
  for (int i = 0; i < o.records; ++i) {
    Record& r = d.records[i];
    r.animal = nanim - o.records + 1 + i;
    for (int e = 1; e <= nfix; ++e) r.fixed.push_back(rng.level(o.fixed_levels[e - 1]));
    for (int c = 1; c <= o.covariates; ++c) r.cov.push_back(round3(rng.normal()));
    for (int k = 1; k <= nran; ++k) r.random.push_back(rng.level(o.random_levels[k - 1]));
    // Summed in this order, term by term, so that the draws stay as they were.
    double x = truth.genetic[r.animal];
    for (int e = 1; e <= nfix; ++e) x += truth.fixed[e][r.fixed[e - 1]];
    for (int c = 1; c <= o.covariates; ++c) x += truth.cov[c] * r.cov[c - 1];
    for (int k = 1; k <= nran; ++k) x += truth.random[k][r.random[k - 1]];
    eta[i] = x;
    Predictor& p = parts[i];
    p.genetic = truth.genetic[r.animal];
    for (int e = 1; e <= nfix; ++e) p.fixed += truth.fixed[e][r.fixed[e - 1]];
    for (int c = 1; c <= o.covariates; ++c) p.cov += truth.cov[c] * r.cov[c - 1];
    for (int k = 1; k <= nran; ++k) p.random += truth.random[k][r.random[k - 1]];
  }
}

// Event times by inversion: H0(T) exp(eta) = E with E ~ Exp(1).
void draw_event_times(const Options& o, Rng& rng, const Truth& truth,
                      const std::vector<double>& eta, std::vector<double>& event_time,
                      std::vector<double>& exp_draw) {
  event_time.assign(o.records, 0.0);
  exp_draw.assign(o.records, 0.0);
  for (int i = 0; i < o.records; ++i) {
    exp_draw[i] = rng.exponential();
    event_time[i] = invert_cumulative_hazard(truth.base, exp_draw[i] * std::exp(-eta[i]));
  }
}

// Censoring times independent of the event times: exponential at the rate
// that censors the requested fraction on average, cut at the end of
// follow-up. The kept times must be ones pwsurv reads.
std::optional<Problem> draw_censoring(const Options& o, Rng& rng, Dataset& d,
                                      const std::vector<double>& event_time,
                                      const std::vector<double>& exp_draw,
                                      const std::vector<Predictor>& parts) {
  const Truth& truth = d.truth;
  d.censoring_rate = solve_censoring_rate(event_time, o.censoring, o.follow_up);
  for (int i = 0; i < o.records; ++i) {
    double c = rng.exponential();
    c = d.censoring_rate > 0 ? c / d.censoring_rate : std::numeric_limits<double>::infinity();
    if (o.follow_up > 0) c = std::min(c, o.follow_up);
    Record& r = d.records[i];
    r.event = event_time[i] <= c ? 1 : 0;
    double kept = std::ceil(std::min(event_time[i], c));
    if (!time_fits(kept)) return blame_long_time(o, truth, r, parts[i], exp_draw[i]);
    r.time = std::max<int64_t>(1, static_cast<int64_t>(kept));
  }

  return std::nullopt;
}

// pwsurv must be able to start and move its change points.
std::optional<Problem> check_change_point_room(const Options& o, Dataset& d) {
  const int nchg = o.change_points;
  const std::vector<double> change(d.truth.base.tau.begin() + 2, d.truth.base.tau.end());
  if (d.events < nchg + 1)
    return Problem{"change points",
                   std::to_string(d.events) + " observed events for " + std::to_string(nchg) +
                       " change points; expected at least " + std::to_string(nchg + 1) +
                       " (lower --censoring or add --records)"};
  d.start_change = starting_change_points(d.records, nchg);
  // Each change point must lie more than kChangePointRoom units above its
  // lower neighbour (time 0 for the first) and below its upper neighbour (the
  // largest data time for the last).
  auto room = [&](const std::string& which,
                  const std::vector<double>& points) -> std::optional<Problem> {
    std::vector<std::pair<double, std::string>> bounds = {{0.0, "time 0"}};
    for (double t : points) bounds.push_back({t, which + " " + format_g17(t)});
    bounds.push_back(
        {static_cast<double>(d.max_time), "the largest data time " + std::to_string(d.max_time)});
    for (size_t k = 1; k < bounds.size(); ++k) {
      if (bounds[k].first - bounds[k - 1].first > kChangePointRoom) continue;
      std::string hint = "stretch the time scale with a smaller --lambda, spread --change-times";
      if (o.follow_up > 0) hint += ", lengthen --follow-up";
      if (o.censoring > 0 && (k + 1 == bounds.size() || which != "true change time"))
        hint += ", lower --censoring";
      hint += " or use fewer --change-points";
      return Problem{"change points",
                     bounds[k - 1].second + " and " + bounds[k].second + " are not more than " +
                         std::to_string(kChangePointRoom) +
                         " time units apart in increasing order, which leaves pwsurv's "
                         "change-point sampler no room; " +
                         hint};
    }
    return std::nullopt;
  };
  if (auto p = room("true change time", change)) return *p;
  if (auto p = room("pwsurv's starting change point",
                    std::vector<double>(d.start_change.begin(), d.start_change.end())))
    return *p;

  return std::nullopt;
}

// Time-dependent records: links only, drawn last so they leave the rest of
// the data set unchanged.
void draw_timedep(const Options& o, Rng& rng, Dataset& d) {
  if (has_timedep(o)) {
    const int ntdf = static_cast<int>(o.td_fixed.size());
    const int ntdc = o.td_covariates;
    const int ntdr = static_cast<int>(o.td_random.size());
    const int n = timedep_records(o);
    d.timedep.reserve(n);
    for (int i = 0; i < n; ++i) {
      int record = rng.level(o.records);
      int e = rng.level(ntdf + ntdc + ntdr);
      int count = e <= ntdf          ? o.td_fixed[e - 1]
                  : e <= ntdf + ntdc ? ntdc
                                     : o.td_random[e - ntdf - ntdc - 1];
      d.timedep.push_back({record, e, rng.level(count)});
    }
    std::stable_sort(d.timedep.begin(), d.timedep.end(),
                     [](const TimedepRow& a, const TimedepRow& b) {
                       return std::tie(a.record, a.effect) < std::tie(b.record, b.effect);
                     });
  }
}

}  // namespace

std::variant<Dataset, Problem> simulate(const Options& o) {
  if (auto p = check_options(o)) return *p;
  Dataset d;
  d.options = o;
  d.truth.base = baseline_of(o);
  Rng rng(o.seed);
  draw_pedigree(o, rng, d);
  draw_genetic_values(o, rng, d);
  draw_effects(o, rng, d.truth);
  std::vector<double> eta, event_time, exp_draw;
  std::vector<Predictor> parts;
  draw_records(o, rng, d, eta, parts);
  draw_event_times(o, rng, d.truth, eta, event_time, exp_draw);
  if (auto p = draw_censoring(o, rng, d, event_time, exp_draw, parts)) return *p;
  // Summaries.
  for (const Record& r : d.records) {
    d.events += r.event;
    d.max_time = std::max(d.max_time, r.time);
  }
  d.censored_fraction = 1.0 - static_cast<double>(d.events) / o.records;

  if (auto p = check_change_point_room(o, d)) return *p;
  draw_timedep(o, rng, d);
  return d;
}

}  // namespace pwsurv::simulate
