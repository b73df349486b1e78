// Drawing a data set: the pedigree, genetic values, effects, records,
// event and censoring times, and the time-dependent links, in a fixed order
// of draws from one generator.
#include <algorithm>
#include <cmath>
#include <limits>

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

// The censoring times' Exp(1) draws, one per record, taken from the
// generator before the rate that scales them is known.
std::vector<double> draw_censoring_draws(const Options& o, Rng& rng) {
  std::vector<double> c(o.records);
  for (double& x : c) x = rng.exponential();
  return c;
}

// The censoring time of a record from its Exp(1) draw: exponential at rate
// `rate` (none at rate 0), cut at the end of follow-up.
double censoring_time(const Options& o, double draw, double rate) {
  double c = rate > 0 ? draw / rate : std::numeric_limits<double>::infinity();
  if (o.follow_up > 0) c = std::min(c, o.follow_up);
  return c;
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

// Censoring times independent of the event times: exponential at the rate
// that censors the requested fraction on average, cut at the end of
// follow-up. The kept times must be ones pwsurv reads. `plain_time` is each
// record's event time without its time-dependent terms (the same as
// `event_time` when there are none).
std::optional<Fault> draw_censoring(const Options& o, const std::vector<double>& censor_draw,
                                    Dataset& d, const std::vector<double>& event_time,
                                    const std::vector<double>& plain_time,
                                    const std::vector<double>& exp_draw,
                                    const std::vector<Predictor>& parts) {
  const Truth& truth = d.truth;
  d.censoring_rate = solve_censoring_rate(event_time, o.censoring, o.follow_up);
  for (int i = 0; i < o.records; ++i) {
    const double c = censoring_time(o, censor_draw[i], d.censoring_rate);
    Record& r = d.records[i];
    r.event = event_time[i] <= c ? 1 : 0;
    double kept = std::ceil(std::min(event_time[i], c));
    if (!time_fits(kept)) {
      if (event_time[i] != plain_time[i] && time_fits(std::ceil(std::min(plain_time[i], c))))
        return blame_timedep(o);
      return blame_long_time(o, truth, r, parts[i], exp_draw[i]);
    }
    r.time = std::max<int64_t>(1, static_cast<int64_t>(kept));
  }

  return std::nullopt;
}

// pwsurv must be able to start and move its change points.
std::optional<NoRoom> check_change_point_room(const Options& o, Dataset& d) {
  const int nchg = o.change_points;
  const std::vector<double> change(d.truth.base.tau.begin() + 2, d.truth.base.tau.end());
  if (d.events < nchg + 1)
    return NoRoom{std::to_string(d.events) + " observed events for " + std::to_string(nchg) +
                      " change points; expected at least " + std::to_string(nchg + 1),
                  o.follow_up > 0 ? " (lower --censoring, lengthen --follow-up or add --records)"
                                  : " (lower --censoring or add --records)"};
  d.start_change = starting_change_points(d.records, nchg);
  // Each change point must lie more than kChangePointRoom units above its
  // lower neighbour (time 0 for the first) and below its upper neighbour (the
  // largest data time for the last).
  auto room = [&](const std::string& which,
                  const std::vector<double>& points) -> std::optional<NoRoom> {
    std::vector<std::pair<double, std::string>> bounds = {{0.0, "time 0"}};
    for (double t : points) bounds.push_back({t, which + " " + format_g17(t)});
    bounds.push_back(
        {static_cast<double>(d.max_time), "the largest data time " + std::to_string(d.max_time)});
    for (size_t k = 1; k < bounds.size(); ++k) {
      if (bounds[k].first - bounds[k - 1].first > kChangePointRoom) continue;
      std::string hint = "; stretch the time scale with a smaller --lambda, spread --change-times";
      if (o.follow_up > 0) hint += ", lengthen --follow-up";
      if (o.censoring > 0 && (k + 1 == bounds.size() || which != "true change time"))
        hint += ", lower --censoring";
      hint += " or use fewer --change-points";
      return NoRoom{bounds[k - 1].second + " and " + bounds[k].second + " are not more than " +
                        std::to_string(kChangePointRoom) +
                        " time units apart in increasing order, which leaves pwsurv's "
                        "change-point sampler no room",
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

// ------------------------------------------------- time-dependent effects
//
// Each record starts with a value of every time-dependent effect at time 0:
// a class effect's level drawn uniformly, a covariate's value N(0, 1)
// rounded to 3 decimals. The values change at whole times of 2 or more (1 is
// the start in tdep.txt): at every given change time, and at random times
// that come at each whole time with the chance td_change_chance, apart for
// each record and effect. At a change a class effect takes one of its other
// levels, uniformly; a covariate a new value. A class effect of one level
// never changes. These draws take a generator of their own, so that every
// other draw of a data set stays as it is without time-dependent effects.

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

struct TimedepShape {
  int ntdf = 0, ntdc = 0, ntdr = 0;
  std::vector<int> levels;  // per effect 0..ne-1: the level count (0 for a covariate)

  explicit TimedepShape(const Options& o)
      : ntdf(static_cast<int>(o.td_fixed.size())),
        ntdc(o.td_covariates),
        ntdr(static_cast<int>(o.td_random.size())) {
    levels = o.td_fixed;
    levels.insert(levels.end(), ntdc, 0);
    levels.insert(levels.end(), o.td_random.begin(), o.td_random.end());
  }
  int effects() const { return ntdf + ntdc + ntdr; }
  bool covariate(int j) const { return j >= ntdf && j < ntdf + ntdc; }
  bool changes(int j) const { return covariate(j) || levels[j] >= 2; }

  // Effect j's term in the log hazard at value v.
  double term(const Truth& t, int j, double v) const {
    if (j < ntdf) return t.td_fixed[j + 1][static_cast<int>(v)];
    if (j < ntdf + ntdc) return t.td_cov[j - ntdf + 1] * v;
    return t.td_random[j - ntdf - ntdc + 1][static_cast<int>(v)];
  }
  // All the effects' terms, summed in effect order.
  double sum(const Truth& t, const std::vector<double>& value) const {
    double x = 0;
    for (int j = 0; j < effects(); ++j) x += term(t, j, value[j]);
    return x;
  }
  double start_value(Rng& rng, int j) const {
    return covariate(j) ? round3(rng.normal()) : rng.level(levels[j]);
  }
  double new_value(Rng& rng, int j, double now) const {
    if (covariate(j)) return round3(rng.normal());
    int l = rng.level(levels[j] - 1);
    return l >= static_cast<int>(now) ? l + 1 : l;
  }
};

// The time-dependent truth: the effects as stated, the random levels drawn.
void draw_timedep_effects(const Options& o, Rng& rng, Truth& truth) {
  truth.td_fixed = td_fixed_effects_of(o);
  truth.td_cov = td_covariate_effects_of(o);
  truth.td_cov.insert(truth.td_cov.begin(), 0.0);
  truth.td_varr = td_varr_of(o);
  truth.td_varr.insert(truth.td_varr.begin(), 0.0);
  const int ntdr = static_cast<int>(o.td_random.size());
  truth.td_random.assign(ntdr + 1, {});
  for (int k = 1; k <= ntdr; ++k) {
    truth.td_random[k].assign(o.td_random[k - 1] + 1, 0.0);
    for (int l = 1; l <= o.td_random[k - 1]; ++l)
      truth.td_random[k][l] = std::sqrt(truth.td_varr[k]) * rng.normal();
  }
}

// The next random change after whole time t: t plus a geometric gap.
int64_t next_change(Rng& rng, double chance, int64_t t) {
  if (chance >= 1) return t + 1;
  const double gap = std::ceil(rng.exponential() / -std::log1p(-chance));
  return gap < static_cast<double>(kMaxTime) ? t + static_cast<int64_t>(gap) : kNever;
}

// Each record's values and its event time drawn together: the hazard is
// h0(t) exp(eta + the time-dependent terms), the terms constant between
// changes, and the time solves H(T) = E with E the record's Exp(1) draw.
// H is summed stretch by stretch, each stretch adding exp(eta + its terms)
// times the baseline's cumulative hazard across it, so that the baseline's
// pieces and the record's stretches are inverted together. Only the changes
// before the time are drawn; a stretch starts only where the terms change,
// so that with terms of 0 the time is the one drawn without them. The rows
// go to `rows` (when given) in the order drawn. The records drawn are the
// first event_time.size().
void draw_timedep_times(const Options& o, Rng& rng, const Truth& truth, double chance,
                        const std::vector<double>& eta, const std::vector<double>& exp_draw,
                        std::vector<double>& event_time, std::vector<TimedepRow>* rows) {
  const Baseline& base = truth.base;
  const TimedepShape shape(o);
  const int ne = shape.effects();
  const std::vector<int64_t>& given = o.td_change_times;
  std::vector<double> value(ne);
  std::vector<int64_t> next(ne);
  const int records = static_cast<int>(event_time.size());
  if (rows) rows->reserve(static_cast<size_t>(records) * ne);
  for (int i = 0; i < records; ++i) {
    const int record = i + 1;
    for (int j = 0; j < ne; ++j) {
      value[j] = shape.start_value(rng, j);
      if (rows) rows->push_back({record, j + 1, 0, value[j]});
      next[j] = shape.changes(j) && chance > 0 ? next_change(rng, chance, 1) : kNever;
    }
    size_t next_given = 0;
    double term = shape.sum(truth, value);
    double left = exp_draw[i];  // the hazard still to go, from time `from`
    double h0_from = 0;         // H0(from)
    for (;;) {
      int64_t at = next_given < given.size() ? given[next_given] : kNever;
      for (int j = 0; j < ne; ++j) at = std::min(at, next[j]);
      // Beyond the largest time pwsurv reads the changes matter no more: a
      // time there is refused whatever they are.
      if (at > kMaxTime) at = kNever;
      const double need = left * std::exp(-(eta[i] + term));  // in the baseline's units
      if (at == kNever) {
        event_time[i] = invert_cumulative_hazard(base, h0_from + need);
        break;
      }
      const double h0_at = cumulative_hazard(base, static_cast<double>(at));
      if (need <= h0_at - h0_from) {
        event_time[i] = invert_cumulative_hazard(base, h0_from + need);
        break;
      }
      const bool all = next_given < given.size() && given[next_given] == at;
      if (all) ++next_given;
      for (int j = 0; j < ne; ++j) {
        if (!shape.changes(j) || (!all && next[j] != at)) continue;
        value[j] = shape.new_value(rng, j, value[j]);
        if (rows) rows->push_back({record, j + 1, at, value[j]});
        if (next[j] == at) next[j] = next_change(rng, chance, at);
      }
      const double now = shape.sum(truth, value);
      if (now != term) {
        left = std::max(0.0, left - std::exp(eta[i] + term) * (h0_at - h0_from));
        h0_from = h0_at;
        term = now;
      }
    }
  }
}

// The mean count, over the records, of the whole times from 2 to one below
// their time, with these event times and censored as the records' will be.
double mean_change_slots(const Options& o, const std::vector<double>& time,
                         const std::vector<double>& censor_draw) {
  const double rate = solve_censoring_rate(time, o.censoring, o.follow_up);
  double slots = 0;
  for (size_t i = 0; i < time.size(); ++i) {
    const double kept = std::ceil(std::min(time[i], censoring_time(o, censor_draw[i], rate)));
    slots += std::max(0.0, std::min(kept, static_cast<double>(kMaxTime)) - 2.0);
  }
  return slots / static_cast<double>(time.size());
}

// The chance of a random change at each whole time that gives td_changes_of()
// changes per record and effect on average. The random changes fall on the
// whole times from 2 to one below a record's time, so the chance is the
// changes asked for over the mean count of such times; that count depends on
// the chance itself through the times (the more often the values change,
// the less a record's hazard stays far from the mean). It is found by trial
// draws on the first kChanceTrialRecords records, with a generator of their
// own, restarted for each trial so that the trials differ in the chance only:
// first with every record holding one value of each effect throughout (drawn
// as its values are: a class effect's levels are equally likely at every
// time, a covariate is N(0, 1)), then with the changes at the chance the
// last trial gave, until it moves by less than a quarter percent.
constexpr int kChanceTrialRecords = 20000;

double timedep_change_chance(const Options& o, const Truth& truth, const std::vector<double>& eta,
                             const std::vector<double>& exp_draw,
                             const std::vector<double>& censor_draw) {
  const double changes = td_changes_of(o);
  if (!(changes > 0)) return 0.0;
  const int n = std::min(o.records, kChanceTrialRecords);
  const std::vector<double> trial_eta(eta.begin(), eta.begin() + n);
  const std::vector<double> trial_exp(exp_draw.begin(), exp_draw.begin() + n);
  const std::vector<double> trial_censor(censor_draw.begin(), censor_draw.begin() + n);
  auto chance_for = [&](const std::vector<double>& time) {
    const double slots = mean_change_slots(o, time, trial_censor);
    return slots > changes ? changes / slots : 1.0;
  };
  const uint64_t trial_seed = o.seed + 2 * 0x9E3779B97F4A7C15ULL;
  const TimedepShape shape(o);
  std::vector<double> value(shape.effects()), time(n);
  {
    Rng rng(trial_seed);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < shape.effects(); ++j) value[j] = shape.start_value(rng, j);
      time[i] = invert_cumulative_hazard(
          truth.base, trial_exp[i] * std::exp(-(trial_eta[i] + shape.sum(truth, value))));
    }
  }
  double chance = chance_for(time);
  for (int trial = 0; trial < 20; ++trial) {
    Rng rng(trial_seed);
    draw_timedep_times(o, rng, truth, chance, trial_eta, trial_exp, time, nullptr);
    const double next = chance_for(time);
    const bool settled = std::abs(next - chance) <= 0.0025 * chance;
    chance = next;
    if (settled) break;
  }
  return chance;
}

// Keeps the rows that start before their record's time, each record's in
// the order of effect and time (they were drawn in the order of time).
void trim_timedep(Dataset& d) {
  std::vector<TimedepRow>& rows = d.timedep;
  size_t kept = 0;
  for (size_t begin = 0; begin < rows.size();) {
    size_t end = begin;
    const int record = rows[begin].record;
    const size_t first = kept;
    for (; end < rows.size() && rows[end].record == record; ++end)
      if (rows[end].from < d.records[record - 1].time) rows[kept++] = rows[end];
    std::stable_sort(rows.begin() + first, rows.begin() + kept,
                     [](const TimedepRow& a, const TimedepRow& b) { return a.effect < b.effect; });
    begin = end;
  }
  rows.resize(kept);
}

}  // namespace

std::variant<Dataset, Fault> draw_dataset(const Options& o, std::optional<NoRoom>& no_room) {
  no_room.reset();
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
  const std::vector<double> censor_draw = draw_censoring_draws(o, rng);
  std::vector<double> plain_time;
  if (has_timedep(o)) {
    Rng td_rng(o.seed + 0x9E3779B97F4A7C15ULL);
    draw_timedep_effects(o, td_rng, d.truth);
    d.td_change_chance = timedep_change_chance(o, d.truth, eta, exp_draw, censor_draw);
    plain_time = event_time;
    draw_timedep_times(o, td_rng, d.truth, d.td_change_chance, eta, exp_draw, event_time,
                       &d.timedep);
  }
  if (auto p = draw_censoring(o, censor_draw, d, event_time,
                              has_timedep(o) ? plain_time : event_time, exp_draw, parts))
    return *p;
  // Summaries.
  for (const Record& r : d.records) {
    d.events += r.event;
    d.max_time = std::max(d.max_time, r.time);
  }
  d.censored_fraction = 1.0 - static_cast<double>(d.events) / o.records;

  if ((no_room = check_change_point_room(o, d))) return Fault{"change points", 0, no_room->text()};
  trim_timedep(d);
  if (static_cast<int64_t>(d.timedep.size()) > kOpenCount)
    return Fault{"tdep.txt", 0,
                 std::to_string(d.timedep.size()) + " lines drawn; at most " +
                     std::to_string(kOpenCount) + " can be numbered (ask for fewer changes)"};
  return d;
}

std::variant<Dataset, Fault> simulate(const Options& o) {
  std::optional<NoRoom> no_room;
  std::variant<Dataset, Fault> drawn = draw_dataset(o, no_room);
  if (no_room) return blame_no_room(o, *no_room);
  return drawn;
}

}  // namespace pwsurv::simulate
