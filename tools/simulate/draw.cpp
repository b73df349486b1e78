// Drawing a data set: the pedigree, genetic values, effects, records,
// event and censoring times, and the time-dependent links, in a fixed order
// of draws from one generator.
#include <algorithm>
#include <cmath>
#include <limits>

#include "draw_parts.h"
#include "sampler/change_points.h"

namespace pwsurv::simulate {

// The fraction censored when censoring times are Exp(mu) cut at the end of
// follow-up, averaged over the drawn event times.
namespace {

double expected_censored(const std::vector<double>& times, double mu, double follow_up) {
  double kept = 0;
  for (double t : times)
    if (follow_up <= 0 || t <= follow_up) kept += std::exp(-mu * t);
  return 1.0 - kept / static_cast<double>(times.size());
}

}  // namespace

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

bool time_fits(double t) { return std::ceil(t) <= static_cast<double>(kMaxTime); }

// The censoring time of a record from its Exp(1) draw: exponential at rate
// `rate` (none at rate 0), cut at the end of follow-up.
double censoring_time(const Options& o, double draw, double rate) {
  double c = rate > 0 ? draw / rate : std::numeric_limits<double>::infinity();
  if (o.follow_up > 0) c = std::min(c, o.follow_up);
  return c;
}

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
  if (o.change_point_ceiling > 0 && d.max_time - 51 < o.change_point_ceiling)
    return NoRoom{"the largest data time " + std::to_string(d.max_time) +
                      " is not more than 50 above the change points' prior bound " +
                      std::to_string(o.change_point_ceiling) +
                      ", so the sampler's window would be narrower than the prior",
                  "; try another --seed, or a lower bound in the prior file"};
  if (auto p = room("pwsurv's starting change point",
                    std::vector<double>(d.start_change.begin(), d.start_change.end())))
    return *p;

  return std::nullopt;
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

namespace {

// A request whose truth is drawn from the priors: the faults of the draw are
// those of the drawn truth, not of options the user gave.
std::variant<Dataset, Fault> simulate_from_prior(const Options& o) {
  if (auto p = check_options(o)) return *p;
  auto priors = priors_of(o);
  if (auto* f = std::get_if<Fault>(&priors)) return *f;
  auto drawn_truth = truth_from_prior(o, std::get<Priors>(priors));
  if (auto* f = std::get_if<Fault>(&drawn_truth)) return *f;
  std::optional<NoRoom> no_room;
  std::variant<Dataset, Fault> drawn = draw_dataset(std::get<Options>(drawn_truth), no_room);
  if (auto* f = std::get_if<Fault>(&drawn)) {
    const std::string what = no_room ? no_room->finding : f->file + ": " + f->message;
    return Fault{no_room ? "change points" : "--from-prior", 0,
                 "the truth drawn from the priors with --seed " + std::to_string(o.seed) +
                     " gives no data set: " + what + "; try another --seed"};
  }
  return drawn;
}

}  // namespace

std::variant<Dataset, Fault> simulate(const Options& o) {
  if (o.from_prior) return simulate_from_prior(o);
  std::optional<NoRoom> no_room;
  std::variant<Dataset, Fault> drawn = draw_dataset(o, no_room);
  if (no_room) return blame_no_room(o, *no_room);
  return drawn;
}

}  // namespace pwsurv::simulate
