// The readers of the time-dependent file: pwsurv's, which links its records
// to the store as the file has always been read, and pwsurv-adaptive's, which
// reads each line as a value of an effect from a time on; and the
// parameters those values enter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>

#include "model/left_overs.h"
#include "model/model.h"
#include "model/read_faults.h"

namespace pwsurv {

// Each record puts a 1 in column `record` of the row its effect and level select, below the rows
// of the other effects. The third value is kept in tdep but has no part in choosing the row. A
// record and row given twice share one element, since links() adds to it.
std::optional<LoadStop> read_timedep(Model& m, TextSource& src, Strictness rules) {
  Config& c = m.cfg;
  Records& r = m.rec;
  r.tdep.assign(c.ntdrec + 1, {0, 0, 0});
  r.tdepn.assign(c.ntdrec + 1, 0.0);
  // Effects are numbered fixed, covariates, random, but ntdlev lists class effects only. A random
  // effect therefore looks up its levels at e - ntdc: with ntdf 2 and ntdc 1, effect 4 uses
  // ntdlev[3].
  const int neffects = c.ntdf + c.ntdc + c.ntdr;
  LeftOvers left(src.name, rules, "time-dependent record", 4, "record, effect, third value, level");
  for (int i = 1; i <= c.ntdrec; ++i) {
    int first_line = src.line;
    {
      ListRead rd(src);
      if (auto f = rd.get(r.tdep[i][0], rec_field("record number", i))) return fault_stop(*f);
      if (auto f = rd.get(r.tdep[i][1], rec_field("effect number", i))) return fault_stop(*f);
      if (auto f = rd.get(r.tdep[i][2], rec_field("third value", i))) return fault_stop(*f);
      if (auto f = rd.get(r.tdepn[i], rec_field("level", i))) return fault_stop(*f);
      if (auto f = left.check(rd, i)) return fault_stop(*f);
    }
    auto bad = [&](std::string msg) {
      return fault_stop(
          Fault{src.name, first_line,
                "time-dependent record " + std::to_string(i) + ": " + msg + left.note()});
    };
    int32_t record = r.tdep[i][0];
    int32_t e = r.tdep[i][1];
    double x = r.tdepn[i];
    if (record < 1 || record > c.ndat)
      return bad("the record number is " + std::to_string(record) + "; it must lie in 1.." +
                 std::to_string(c.ndat));
    if (e < 1 || e > neffects)
      return bad("the effect number is " + std::to_string(e) + "; it must lie in 1.." +
                 std::to_string(neffects));
    // A class effect's level, or a covariate's position in the covariate block.
    int32_t count = e <= c.ntdf ? c.ntdlev[e] : e > c.ntdf + c.ntdc ? c.ntdlev[e - c.ntdc] : c.ntdc;
    // Written as a negated test so that a NaN is refused too. A fraction is let through: with 3
    // levels, 3.7 passes and is taken as level 3 when the row is cut to an integer.
    if (!(x >= 1.0 && x < count + 1.0)) {
      char buf[64];
      // Seventeen digits keep a level just outside the range, such as 0.99999999999, from being
      // printed as 1.
      std::snprintf(buf, sizeof buf, "%.17g", x);
      return bad(std::string("the level is ") + buf + "; it must lie in 1.." +
                 std::to_string(count) + " for effect " + std::to_string(e));
    }

    // The rows after nanim + neff run through the fixed levels, the covariates and the random
    // levels. Take nanim 100, neff 10, ntdf 2, ntdc 1 and ntdlev 3, 2, 4: effect 2 at level 1 is
    // row 114, and effect 4 at level 1 is row 110 + 5 + 1 + 1 = 117.
    double row;
    if (e <= c.ntdf) {
      int32_t sum = 0;
      for (int k = 1; k <= e - 1; ++k) sum += c.ntdlev[k];
      row = x + sum + c.nanim + c.neff;
    } else if (e > c.ntdf + c.ntdc) {
      int32_t sum = 0;
      // This sum runs over the fixed effects' levels and those of the earlier random effects; the
      // covariates are not in ntdlev, so ntdc is added apart.
      for (int k = 1; k <= e - 1 - c.ntdc; ++k) sum += c.ntdlev[k];
      row = x + sum + c.ntdc + c.nanim + c.neff;
    } else {
      // For a covariate the row comes from the level field, its position in the covariate block,
      // and not from the effect number.
      row = x + c.nanim + c.neff + c.ntdfeq;
    }
    if (!links(m.a, static_cast<int32_t>(row), record, 1.0f)) return capacity_stop(m.a);
  }
  if (auto w = left.warning()) m.warnings.push_back(*w);
  return std::nullopt;
}

// Checks the lines in file order, sorts them, then builds the index by record. read_data() must
// come first, because entries are compared with the records' times. Nothing is linked to the
// store, and m.td is not touched until every line has passed its own checks.
std::optional<LoadStop> read_timedep_stretches(Model& m, TextSource& src) {
  const Config& c = m.cfg;
  const Records& r = m.rec;
  const int neffects = c.ntdf + c.ntdc + c.ntdr;
  std::vector<std::pair<int32_t, TimedepEntry>> read(c.ntdrec);
  LeftOvers left(src.name, Strictness::refuse, "time-dependent record", 4,
                 "record, effect, starting time, level or value");
  for (int i = 1; i <= c.ntdrec; ++i) {
    const int first_line = src.line;
    int32_t record = 0, effect = 0, from = 0;
    double value = 0.0;
    {
      ListRead rd(src);
      if (auto f = rd.get(record, rec_field("record number", i))) return fault_stop(*f);
      if (auto f = rd.get(effect, rec_field("effect number", i))) return fault_stop(*f);
      if (auto f = rd.get(from, rec_field("starting time", i))) return fault_stop(*f);
      if (auto f = rd.get(value, rec_field("level or value", i))) return fault_stop(*f);
      if (auto f = left.check(rd, i)) return fault_stop(*f);
    }
    auto bad = [&](std::string msg) {
      return fault_stop(
          Fault{src.name, first_line, "time-dependent record " + std::to_string(i) + ": " + msg});
    };
    if (record < 1 || record > c.ndat)
      return bad("the record number is " + std::to_string(record) + "; it must lie in 1.." +
                 std::to_string(c.ndat));
    if (effect < 1 || effect > neffects)
      return bad("the effect number is " + std::to_string(effect) + "; it must lie in 1.." +
                 std::to_string(neffects));
    if (from < 0)
      return bad("the starting time is " + std::to_string(from) +
                 "; it must be 0 or 1 (from the start) or a later time");
    // Folding 1 into 0 before the tests below lets an entry from time 1 serve a record that ends
    // at time 1, and makes entries from 0 and from 1 for the same effect count as duplicates.
    if (from == 1) from = 0;
    // Stretches are open at their start, so an entry from the record's own time would cover
    // nothing.
    if (from >= r.time[record])
      return bad("the entry holds from time " + std::to_string(from) + ", but record " +
                 std::to_string(record) + " ends at time " + std::to_string(r.time[record]) +
                 "; an entry must start before its record's time (pwsurv-adaptive reads the "
                 "third value as the time from which the entry holds, where pwsurv leaves it "
                 "unused)");
    const bool covariate = effect > c.ntdf && effect <= c.ntdf + c.ntdc;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", value);
    if (covariate) {
      if (!std::isfinite(static_cast<float>(value)))
        return bad(std::string("the value of time-dependent covariate ") +
                   std::to_string(effect - c.ntdf) + " is " + buf +
                   "; it must be a finite single-precision number (centre and scale the "
                   "covariate)");
    } else {
      const int32_t levels = effect <= c.ntdf ? c.ntdlev[effect] : c.ntdlev[effect - c.ntdc];
      // The negated range test also catches a NaN. Unlike read_timedep(), this reader refuses
      // fractions.
      if (!(value >= 1.0 && value <= levels) || value != std::floor(value))
        return bad(std::string("the level is ") + buf + "; it must be a whole number in 1.." +
                   std::to_string(levels) + " for effect " + std::to_string(effect));
    }
    read[i - 1] = {record, TimedepEntry{effect, from, value, first_line}};
  }
  // Entries that tie on all three keys are duplicates, and the stable sort leaves them in file
  // order, so the fault below names the later line and refers to the earlier one.
  std::stable_sort(read.begin(), read.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.effect, a.second.from) <
           std::tie(b.first, b.second.effect, b.second.from);
  });
  Timedep& td = m.td;
  td.entries.clear();
  // Counts are gathered one place up, at record + 1, so that the running sum turns them into
  // starts. For three records with 2, 0 and 1 entries, first[1..4] goes from 0, 2, 0, 1 to 0, 2,
  // 2, 3, and record 3 owns entries[2].
  td.first.assign(c.ndat + 2, 0);
  for (size_t k = 0; k < read.size(); ++k) {
    const auto& [record, e] = read[k];
    // Comparing neighbours is enough, as the sort has brought equal keys together.
    if (k > 0 && read[k - 1].first == record && read[k - 1].second.effect == e.effect &&
        read[k - 1].second.from == e.from)
      return fault_stop(Fault{src.name, e.line,
                              "record " + std::to_string(record) + " has two entries for effect " +
                                  std::to_string(e.effect) + " from time " +
                                  std::to_string(e.from) + " (the other on line " +
                                  std::to_string(read[k - 1].second.line) + ")"});
    td.entries.push_back(e);
    ++td.first[record + 1];
  }
  for (int i = 1; i <= c.ndat + 1; ++i) td.first[i] += td.first[i - 1];
  // Every class effect must hold a level from each record's start.
  for (int i = 1; i <= c.ndat; ++i) {
    // -1 means no entry. Within an effect the entries are in time order, so the first one met is
    // the earliest.
    std::vector<int32_t> earliest(neffects + 1, -1);
    for (int64_t k = td.first[i]; k < td.first[i + 1]; ++k) {
      const TimedepEntry& e = td.entries[k];
      if (earliest[e.effect] < 0) earliest[e.effect] = e.from;
    }
    for (int e = 1; e <= neffects; ++e) {
      if (e > c.ntdf && e <= c.ntdf + c.ntdc) continue;  // a covariate counts as 0 meanwhile
      if (earliest[e] == 0) continue;
      // The gap runs to the effect's first entry, or through the record's whole time when it has
      // none.
      const int32_t until = earliest[e] < 0 ? r.time[i] : earliest[e];
      return fault_stop(Fault{src.name, 0,
                              "record " + std::to_string(i) +
                                  " has no entry for time-dependent effect " + std::to_string(e) +
                                  " before time " + std::to_string(until) +
                                  "; a class effect needs a level from the start (0 or 1)"});
    }
  }
  return std::nullopt;
}

// Cuts the record's time wherever an entry starts and carries the values forward. For a record of
// time 10 with effect 1 at 2 from 0 and at 3 from 4, and covariate effect 2 at 1.5 from 4, start
// is 0, 4, the values are {2, 0} and {3, 1.5}, and end is 10.
Stretches stretches_of(const Config& cfg, const Records& rec, const Timedep& td, int32_t record) {
  const int neffects = cfg.ntdf + cfg.ntdc + cfg.ntdr;
  Stretches s;
  // The cut at 0 is put in by hand, so a record without entries still gets one stretch, with
  // zeros.
  std::vector<int32_t> cuts{0};
  for (int64_t k = td.first[record]; k < td.first[record + 1]; ++k)
    cuts.push_back(td.entries[k].from);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  s.start = cuts;
  s.value.assign(cuts.size(), std::vector<double>(neffects, 0.0));
  std::vector<double> now(neffects, 0.0);
  for (size_t j = 0; j < cuts.size(); ++j) {
    // Only effects with an entry at this cut change; the rest keep what `now` holds from the
    // stretch before. The reader refuses two entries of an effect from one time, so the order
    // within a cut does not matter.
    for (int64_t k = td.first[record]; k < td.first[record + 1]; ++k)
      if (td.entries[k].from == cuts[j]) now[td.entries[k].effect - 1] = td.entries[k].value;
    s.value[j] = now;
  }
  s.end = rec.time[record];
  return s;
}

// One coefficient per covariate and one parameter per level of a class effect, reference levels
// included: ntdc 1 and ntdlev 3, 2, 4 give 10.
int32_t timedep_parameter_count(const Config& cfg) {
  int32_t n = cfg.ntdc;
  for (int e = 1; e <= cfg.ntdf + cfg.ntdr; ++e) n += cfg.ntdlev[e];
  return n;
}

// With ntdf 2, ntdc 1 and ntdlev 3, 2, 4, effect 2 at level 1 is parameter 4, covariate effect 3
// is 6, and effect 4 at level 2 is 5 + 1 + 2 = 8. The level is not checked against the effect's
// range.
int32_t timedep_parameter(const Config& cfg, int32_t effect, int32_t level) {
  int32_t before = 0;
  if (effect <= cfg.ntdf) {
    for (int e = 1; e < effect; ++e) before += cfg.ntdlev[e];
    return before + level;
  }
  for (int e = 1; e <= cfg.ntdf; ++e) before += cfg.ntdlev[e];
  if (effect <= cfg.ntdf + cfg.ntdc) return before + (effect - cfg.ntdf);
  before += cfg.ntdc;
  // The loop counts in ntdlev's numbering, which has no covariates, so its bound is the effect
  // number less ntdc.
  for (int e = cfg.ntdf + 1; e < effect - cfg.ntdc; ++e) before += cfg.ntdlev[e];
  return before + level;
}

// The names are pushed in the order in which timedep_parameter() numbers the parameters, so the
// two must change together for names[p] to stay the name of parameter p.
std::vector<std::string> timedep_parameter_names(const Config& cfg) {
  std::vector<std::string> names{""};
  for (int e = 1; e <= cfg.ntdf; ++e)
    for (int l = 1; l <= cfg.ntdlev[e]; ++l)
      names.push_back("tdfixed[" + std::to_string(e) + "][" + std::to_string(l) + "]");
  for (int k = 1; k <= cfg.ntdc; ++k) names.push_back("tdcov[" + std::to_string(k) + "]");
  for (int r = 1; r <= cfg.ntdr; ++r)
    for (int l = 1; l <= cfg.ntdlev[cfg.ntdf + r]; ++l)
      names.push_back("tdrandom[" + std::to_string(r) + "][" + std::to_string(l) + "]");
  return names;
}

// The ranges of the random effects begin after the fixed levels and covariates. With ntdf 2, ntdc
// 1 and ntdlev 3, 2, 4, parameters 7 to 10 give 1 and parameter 6, the covariate, gives 0, as does
// a number past the end.
int32_t timedep_random_of(const Config& cfg, int32_t p) {
  int32_t last = cfg.ntdc;
  for (int e = 1; e <= cfg.ntdf; ++e) last += cfg.ntdlev[e];
  for (int r = 1; r <= cfg.ntdr; ++r) {
    const int32_t first = last + 1;
    last += cfg.ntdlev[cfg.ntdf + r];
    if (p >= first && p <= last) return r;
  }
  return 0;
}

}  // namespace pwsurv
