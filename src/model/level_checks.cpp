// The warnings about the levels and covariates of a loaded data set: what
// the data cannot determine, and what makes a chain slow or fragile.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "model/left_overs.h"
#include "model/model.h"

namespace pwsurv {

namespace {

// "level 4", "levels 2 and 7", "levels 2, 3, 5, 8, 9 and 6 more".
std::string level_list(const std::vector<int32_t>& levels) {
  std::string s = levels.size() == 1 ? "level " : "levels ";
  const size_t shown = std::min<size_t>(levels.size(), 5);
  for (size_t k = 0; k < shown; ++k)
    s += (k == 0                                     ? ""
          : k + 1 == shown && shown == levels.size() ? " and "
                                                     : ", ") +
         std::to_string(levels[k]);
  if (levels.size() > shown) s += " and " + std::to_string(levels.size() - shown) + " more";
  return s;
}

const char* have(const std::vector<int32_t>& levels) { return levels.size() == 1 ? "has" : "have"; }

std::string number(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

// Records and events per level of one class effect (1-based levels).
struct LevelCounts {
  std::vector<int64_t> records, events;
  explicit LevelCounts(int32_t levels) : records(levels + 1, 0), events(levels + 1, 0) {}
};

// The warnings of one fixed effect (`what` names it): levels without a
// record, levels without an event; level 1 is the reference.
// How a warning names a prior: "normal(0, 2)".
std::string prior_name(const NormalPrior& p) {
  return "normal(" + number(p.mean) + ", " + number(p.sd) + ")";
}

void warn_fixed(std::vector<std::string>& out, const std::string& file, const std::string& what,
                const LevelCounts& n, const NormalPrior& prior) {
  std::vector<int32_t> empty, no_event;
  for (int32_t l = 1; l < static_cast<int32_t>(n.records.size()); ++l) {
    if (n.records[l] == 0)
      empty.push_back(l);
    else if (n.events[l] == 0)
      no_event.push_back(l);
  }
  // The reference level's own warning says what its lack of events does.
  const bool reference =
      (!empty.empty() && empty[0] == 1) || (!no_event.empty() && no_event[0] == 1);
  if (!empty.empty() && empty[0] == 1) empty.erase(empty.begin());
  if (!no_event.empty() && no_event[0] == 1) no_event.erase(no_event.begin());
  const std::string its = empty.size() == 1 ? "its" : "their";
  if (!empty.empty() && !prior.flat)
    out.push_back(file + ": " + what + ": " + level_list(empty) + " " + have(empty) +
                  " no record; the data say nothing about " + its + " effect" +
                  (empty.size() == 1 ? ", which is" : "s, which are") +
                  " drawn from the prior alone (" + prior_name(prior) + "; " + its +
                  " samples and solution mean nothing, and add time): declare fewer levels or "
                  "merge " +
                  (empty.size() == 1 ? "it" : "them") + " with another");
  else if (!empty.empty())
    out.push_back(file + ": " + what + ": " + level_list(empty) + " " + have(empty) +
                  " no record; with the flat prior of a fixed effect the data do not determine " +
                  (empty.size() == 1 ? "its effect" : "their effects") +
                  ", which drifts without bound (its samples and solution mean nothing, and the "
                  "chain mixes worse): declare fewer levels or merge " +
                  (empty.size() == 1 ? "it" : "them") + " with another");
  if (!no_event.empty() && !prior.flat)
    out.push_back(file + ": " + what + ": " + level_list(no_event) + " " + have(no_event) +
                  " records but no event; only the prior (" + prior_name(prior) + ") holds " +
                  (no_event.size() == 1 ? "its effect" : "their effects") +
                  " from minus infinity (no event rules out no risk however small), so " +
                  (no_event.size() == 1 ? "its solution says" : "their solutions say") +
                  " more of the prior than of the data: merge " +
                  (no_event.size() == 1 ? "it" : "them") + " with a level that has events");
  else if (!no_event.empty())
    out.push_back(file + ": " + what + ": " + level_list(no_event) + " " + have(no_event) +
                  " records but no event; with the flat prior of a fixed effect " +
                  (no_event.size() == 1 ? "its effect drifts" : "their effects drift") +
                  " toward minus infinity (no event rules out no risk however small), and the "
                  "chain mixes worse: merge " +
                  (no_event.size() == 1 ? "it" : "them") + " with a level that has events");
  if (reference)
    out.push_back(
        file + ": " + what +
        ": level 1, the reference, has no event: the other levels' effects and the "
        "baseline scale lambda then trade " +
        (prior.flat ? std::string("without bound") : "along a ridge that only their priors hold") +
        "; number the levels so that level 1 has events");
}

void warn_random(std::vector<std::string>& out, const std::string& file, const std::string& what,
                 const LevelCounts& n) {
  std::vector<int32_t> empty;
  for (int32_t l = 1; l < static_cast<int32_t>(n.records.size()); ++l)
    if (n.records[l] == 0) empty.push_back(l);
  if (!empty.empty())
    out.push_back(file + ": " + what + ": " + level_list(empty) + " of " +
                  std::to_string(n.records.size() - 1) + " " + have(empty) + " no record; " +
                  (empty.size() == 1 ? "it is" : "they are") +
                  " drawn from the effect's prior alone and add nothing but time");
}

// A covariate's range over the records: the same value everywhere, or values
// so large that a small coefficient moves a risk by a large factor.
struct Range {
  double lo = INFINITY, hi = -INFINITY, largest = -1.0;
  int32_t largest_record = 0;
  void add(double x, int32_t record) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    if (std::fabs(x) > largest) {
      largest = std::fabs(x);
      largest_record = record;
    }
  }
};

// Above this magnitude a coefficient of 0.01 multiplies a risk by e^10 or
// more: a random-walk step on such a coefficient is all or nothing.
constexpr double kLargeCovariate = 1000.0;

void warn_covariate(std::vector<std::string>& out, const std::string& file, const std::string& what,
                    const Range& r, int64_t records, const NormalPrior& prior) {
  if (records == 0) return;
  if (r.lo == r.hi) {
    const std::string held =
        prior.flat ? "without bound" : "along a ridge that only their priors hold";
    out.push_back(file + ": " + what + " is " + number(r.lo) +
                  " on every record: the data do not determine its coefficient" +
                  (r.lo == 0.0 ? (prior.flat ? ", which drifts without bound"
                                             : ", which is drawn from its prior alone (" +
                                                   prior_name(prior) + ")")
                               : ", which trades with the baseline scale lambda " + held) +
                  "; leave it out");
    return;
  }
  if (r.largest > kLargeCovariate)
    out.push_back(file + ": " + what + " reaches " + number(r.largest) + " in magnitude (record " +
                  std::to_string(r.largest_record) +
                  "): a coefficient of 0.01 then multiplies a risk by e^" +
                  number(0.01 * r.largest) +
                  ", which a chain can barely move through; centre and scale it (subtract its "
                  "mean, divide by its standard deviation)");
}

}  // namespace

void warn_about_levels(Model& m, const std::string& data_file, const std::string& timedep_file) {
  const Config& c = m.cfg;
  const Records& rec = m.rec;
  std::vector<std::string>& out = m.warnings;
  // The class effects and covariates of the data file, from the store's
  // rows: one element per record on each level (level 1 of a fixed effect
  // has none: its records are the others).
  int64_t fixed_rows = 0, random_rows = int64_t{c.nfixeq} + c.ncov;
  for (int k = 1; k <= c.nfix + c.nran; ++k) {
    const bool fixed = k <= c.nfix;
    const int32_t levels = c.nlev[k];
    LevelCounts n(levels);
    int64_t others = 0, other_events = 0;
    for (int32_t l = fixed ? 2 : 1; l <= levels; ++l) {
      const int64_t eq = fixed ? fixed_rows + l - 1 : random_rows + l;
      const RowView row = row_of(m.a, int64_t{c.nanim} + eq);
      n.records[l] = row.size;
      for (int64_t e = 0; e < row.size; ++e) n.events[l] += rec.event[row.col[e]];
      others += n.records[l];
      other_events += n.events[l];
    }
    if (fixed) {
      int64_t events = 0;
      for (int i = 1; i <= c.ndat; ++i) events += rec.event[i];
      n.records[1] = c.ndat - others;
      n.events[1] = events - other_events;
      warn_fixed(out, data_file, "fixed effect " + std::to_string(k), n, m.priors.fixed);
      fixed_rows += c.neq[k];
    } else {
      warn_random(out, data_file, "random effect " + std::to_string(k - c.nfix), n);
      random_rows += c.neq[k];
    }
  }
  for (int k = 1; k <= c.ncov; ++k) {
    const RowView row = row_of(m.a, int64_t{c.nanim} + c.nfixeq + k);
    Range r;
    for (int64_t e = 0; e < row.size; ++e) r.add(row.val[e], row.col[e]);
    warn_covariate(out, data_file, "covariate " + std::to_string(k), r, row.size,
                   m.priors.covariate);
  }

  // pwsurv-adaptive's time-dependent effects: a level counts a record when
  // the record holds it at some time, and an event when it holds it at the
  // record's time.
  const Timedep& td = m.td;
  if (c.ntdpar == 0 || td.first.size() != static_cast<size_t>(c.ndat) + 2) return;
  const int neffects = c.ntdf + c.ntdc + c.ntdr;
  std::vector<LevelCounts> counts;
  std::vector<Range> ranges(c.ntdc + 1);
  std::vector<int64_t> with_value(c.ntdc + 1, 0);
  for (int e = 1; e <= neffects; ++e)
    counts.emplace_back(
        e > c.ntdf && e <= c.ntdf + c.ntdc ? 0 : c.ntdlev[e <= c.ntdf ? e : e - c.ntdc]);
  // Per effect and level, the last record counted on it.
  std::vector<std::vector<int32_t>> counted_for(neffects);
  for (int e = 1; e <= neffects; ++e) counted_for[e - 1].assign(counts[e - 1].records.size(), 0);
  std::vector<int32_t> at_end(neffects + 1, 0);
  std::vector<char> from_start(c.ntdc + 1, 0);  // a covariate's entry from time 0
  for (int i = 1; i <= c.ndat; ++i) {
    std::fill(at_end.begin(), at_end.end(), 0);
    std::fill(from_start.begin(), from_start.end(), 0);
    for (int64_t k = td.first[i]; k < td.first[i + 1]; ++k) {
      const TimedepEntry& t = td.entries[k];
      const int e = t.effect;
      if (e > c.ntdf && e <= c.ntdf + c.ntdc) {
        ranges[e - c.ntdf].add(t.value, i);
        ++with_value[e - c.ntdf];
        if (t.from == 0) from_start[e - c.ntdf] = 1;
        continue;
      }
      const int32_t level = static_cast<int32_t>(t.value);
      if (counted_for[e - 1][level] != i) {
        counted_for[e - 1][level] = i;
        ++counts[e - 1].records[level];
      }
      at_end[e] = level;  // a record's entries of an effect run in time order
    }
    if (rec.event[i] == 1)
      for (int e = 1; e <= neffects; ++e)
        if (at_end[e] > 0) ++counts[e - 1].events[at_end[e]];
    // Before its first entry a covariate counts as 0.
    for (int k = 1; k <= c.ntdc; ++k)
      if (!from_start[k]) {
        ranges[k].add(0.0, i);
        ++with_value[k];
      }
  }
  for (int e = 1; e <= neffects; ++e) {
    if (e <= c.ntdf)
      warn_fixed(out, timedep_file, "time-dependent fixed effect " + std::to_string(e),
                 counts[e - 1], m.priors.timedep);
    else if (e > c.ntdf + c.ntdc)
      warn_random(out, timedep_file,
                  "time-dependent random effect " + std::to_string(e - c.ntdf - c.ntdc),
                  counts[e - 1]);
    else
      warn_covariate(out, timedep_file, "time-dependent covariate " + std::to_string(e - c.ntdf),
                     ranges[e - c.ntdf], with_value[e - c.ntdf], m.priors.timedep);
  }
}

}  // namespace pwsurv
