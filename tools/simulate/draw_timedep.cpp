// The time-dependent effects of a simulated data set: their truth, each
// record's values and its event time drawn together, and the chance of a
// random change that gives the changes asked for.
#include <algorithm>
#include <cmath>
#include <limits>

#include "draw_parts.h"

namespace pwsurv::simulate {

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

namespace {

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

}  // namespace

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

namespace {

// The next random change after whole time t: t plus a geometric gap.
int64_t next_change(Rng& rng, double chance, int64_t t) {
  if (chance >= 1) return t + 1;
  const double gap = std::ceil(rng.exponential() / -std::log1p(-chance));
  return gap < static_cast<double>(kMaxTime) ? t + static_cast<int64_t>(gap) : kNever;
}

}  // namespace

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
  const TrueBaseline& base = truth.base;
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

namespace {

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

// The records of the trial draws of timedep_change_chance().
constexpr int kChanceTrialRecords = 20000;

}  // namespace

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

}  // namespace pwsurv::simulate
