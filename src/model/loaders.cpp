// The readers of the data, pedigree and time-dependent files.
#include <cmath>
#include <cstdio>
#include <string>

#include "model/model.h"

namespace pwsurv {

namespace {

LoadStop fault_stop(Fault f) { return LoadStop{false, std::move(f), 0}; }
LoadStop capacity_stop(const Store& a) { return LoadStop{true, Fault{}, a.nnz}; }

std::string rec_field(const char* what, int i) {
  return std::string(what) + " of record " + std::to_string(i);
}
std::string rec_field(const char* what, int k, int i) {
  return std::string(what) + " " + std::to_string(k) + " of record " + std::to_string(i);
}

}  // namespace

void prepare_records(Model& m) {
  const Config& c = m.cfg;
  Records& r = m.rec;
  r.time.assign(c.ndat + 1, 0);
  r.event.assign(c.ndat + 1, 0);
  r.iden.assign(c.ndat + 1, 0);
  r.loc.assign(c.nanim + 1, 0);
  r.largest_time = 0;
  m.a.ifirst.assign(c.store_rows() + 1, 0);
  m.a.ilast.assign(c.store_rows() + 1, 0);
}

std::optional<LoadStop> read_data(Model& m, TextSource& src) {
  const Config& c = m.cfg;
  Records& r = m.rec;
  std::vector<int32_t> fixed(c.nfix + 1, 0), random(c.nran + 1, 0);
  std::vector<double> cov(c.ncov + 1, 0.0);
  for (int i = 1; i <= c.ndat; ++i) {
    int first_line = src.line;
    {
      ListRead rd(src);
      if (auto f = rd.get(r.time[i], rec_field("time", i))) return fault_stop(*f);
      if (auto f = rd.get(r.event[i], rec_field("event code", i))) return fault_stop(*f);
      for (int k = 1; k <= c.nfix; ++k)
        if (auto f = rd.get(fixed[k], rec_field("level of fixed effect", k, i)))
          return fault_stop(*f);
      for (int k = 1; k <= c.ncov; ++k)
        if (auto f = rd.get(cov[k], rec_field("value of covariate", k, i))) return fault_stop(*f);
      for (int k = 1; k <= c.nran; ++k)
        if (auto f = rd.get(random[k], rec_field("level of random effect", k, i)))
          return fault_stop(*f);
      if (auto f = rd.get(r.iden[i], rec_field("animal code", i))) return fault_stop(*f);
    }
    auto bad = [&](std::string msg) {
      return fault_stop(Fault{src.name, first_line, "record " + std::to_string(i) + ": " + msg});
    };
    if (r.time[i] <= 0)
      return bad("the time is " + std::to_string(r.time[i]) + "; it must be a positive whole number");
    for (int k = 1; k <= c.nfix; ++k) {
      int levels = c.nlev[k] + 1;
      if (fixed[k] < 1 || fixed[k] > levels)
        return bad("the level of fixed effect " + std::to_string(k) + " is " +
                   std::to_string(fixed[k]) + "; it must lie in 1.." + std::to_string(levels));
    }
    for (int k = 1; k <= c.ncov; ++k)
      if (!std::isfinite(static_cast<float>(cov[k])))
        return bad("the value of covariate " + std::to_string(k) +
                   " is not a finite single-precision number");
    for (int k = 1; k <= c.nran; ++k) {
      int levels = c.nlev[c.nfix + k];
      if (random[k] < 1 || random[k] > levels)
        return bad("the level of random effect " + std::to_string(k) + " is " +
                   std::to_string(random[k]) + "; it must lie in 1.." + std::to_string(levels));
    }
    int32_t animal = r.iden[i];
    if (animal < 1 || animal > c.nanim)
      return bad("the animal code is " + std::to_string(animal) + "; it must lie in 1.." +
                 std::to_string(c.nanim));
    if (r.loc[animal] != 0)
      return bad("animal " + std::to_string(animal) + " already has record " +
                 std::to_string(r.loc[animal]) + "; each animal may have one record");

    // Fixed effects: level 1 is the reference and has no equation.
    int offset = 0;
    for (int k = 1; k <= c.nfix; ++k) {
      if (fixed[k] != 1 && !links(m.a, c.nanim + offset + fixed[k] - 1, i, 1.0f))
        return capacity_stop(m.a);
      offset = offset + c.nlev[k];
    }
    for (int k = 1; k <= c.ncov; ++k)
      if (!links(m.a, c.nanim + c.nfixeq + k, i, static_cast<float>(cov[k])))
        return capacity_stop(m.a);
    offset = c.nfixeq + c.ncov;
    for (int k = 1; k <= c.nran; ++k) {
      if (!links(m.a, c.nanim + offset + random[k], i, 1.0f)) return capacity_stop(m.a);
      offset = offset + c.nlev[c.nfix + k];
    }
    if (r.time[i] > r.largest_time) r.largest_time = r.time[i];
    r.loc[animal] = i;
  }
  return std::nullopt;
}

std::optional<LoadStop> read_pedigree(Model& m, TextSource& src) {
  const int32_t nanim = m.cfg.nanim;
  std::vector<int32_t> seen_at(nanim + 1, 0);
  for (int rec = 1; rec <= nanim; ++rec) {
    int first_line = src.line;
    int32_t a = 0, s = 0, d = 0;
    {
      ListRead rd(src);
      if (auto f = rd.get(a, rec_field("animal code", rec))) return fault_stop(*f);
      if (auto f = rd.get(s, rec_field("sire code", rec))) return fault_stop(*f);
      if (auto f = rd.get(d, rec_field("dam code", rec))) return fault_stop(*f);
    }
    auto bad = [&](std::string msg) {
      return fault_stop(Fault{src.name, first_line,
                              "pedigree record " + std::to_string(rec) + ": " + msg});
    };
    if (a < 1 || a > nanim)
      return bad("the animal code is " + std::to_string(a) + "; it must lie in 1.." +
                 std::to_string(nanim));
    if (seen_at[a] != 0)
      return bad("animal " + std::to_string(a) + " was already given in pedigree record " +
                 std::to_string(seen_at[a]) + "; each animal must appear once");
    seen_at[a] = rec;
    for (auto [code, name] : {std::pair{s, "sire"}, std::pair{d, "dam"}}) {
      if (code < 0 || code > nanim)
        return bad(std::string("the ") + name + " code is " + std::to_string(code) +
                   "; it must lie in 0.." + std::to_string(nanim) + " (0 for unknown)");
      if (code == a)
        return bad(std::string("animal ") + std::to_string(a) + " is given as its own " + name);
    }

    bool ok = true;
    if (s == 0) {
      ok = links(m.a, a, a, 1.0f);
    } else if (d == 0) {
      // One known parent, no inbreeding: the standard terms for a sire only.
      const float four_thirds = static_cast<float>(4.0 / 3.0);
      const float two_thirds = static_cast<float>(2.0 / 3.0);
      const float one_third = static_cast<float>(1.0 / 3.0);
      ok = links(m.a, a, a, four_thirds) && links(m.a, a, s, -two_thirds) &&
           links(m.a, s, a, -two_thirds) && links(m.a, s, s, one_third);
    } else {
      ok = links(m.a, a, a, 2.0f) && links(m.a, a, s, -1.0f) && links(m.a, s, a, -1.0f) &&
           links(m.a, a, d, -1.0f) && links(m.a, d, a, -1.0f) && links(m.a, s, s, 0.5f) &&
           links(m.a, d, d, 0.5f) && links(m.a, s, d, 0.5f) && links(m.a, d, s, 0.5f);
    }
    if (!ok) return capacity_stop(m.a);
  }
  for (int a = 1; a <= nanim; ++a)
    if (seen_at[a] == 0)
      return fault_stop(Fault{src.name, 0,
                              "animal " + std::to_string(a) +
                                  " has no pedigree record; every animal 1.." +
                                  std::to_string(nanim) + " must appear once"});
  return std::nullopt;
}

std::optional<LoadStop> read_timedep(Model& m, TextSource& src) {
  Config& c = m.cfg;
  Records& r = m.rec;
  r.tdep.assign(c.ntdrec + 1, {0, 0, 0});
  r.tdepn.assign(c.ntdrec + 1, 0.0);
  const int neffects = c.ntdf + c.ntdc + c.ntdr;
  for (int i = 1; i <= c.ntdrec; ++i) {
    int first_line = src.line;
    {
      ListRead rd(src);
      if (auto f = rd.get(r.tdep[i][0], rec_field("record number", i))) return fault_stop(*f);
      if (auto f = rd.get(r.tdep[i][1], rec_field("effect number", i))) return fault_stop(*f);
      if (auto f = rd.get(r.tdep[i][2], rec_field("third value", i))) return fault_stop(*f);
      if (auto f = rd.get(r.tdepn[i], rec_field("level", i))) return fault_stop(*f);
    }
    auto bad = [&](std::string msg) {
      return fault_stop(Fault{src.name, first_line,
                              "time-dependent record " + std::to_string(i) + ": " + msg});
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
    if (!(x >= 1.0 && x < count + 1.0)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", x);
      return bad(std::string("the level is ") + buf + "; it must lie in 1.." +
                 std::to_string(count) + " for effect " + std::to_string(e));
    }

    double row;
    if (e <= c.ntdf) {
      int32_t sum = 0;
      for (int k = 1; k <= e - 1; ++k) sum += c.ntdlev[k];
      row = x + sum + c.nanim + c.neff;
    } else if (e > c.ntdf + c.ntdc) {
      int32_t sum = 0;
      for (int k = 1; k <= e - 1 - c.ntdc; ++k) sum += c.ntdlev[k];
      row = x + sum + c.ntdc + c.nanim + c.neff;
    } else {
      row = x + c.nanim + c.neff + c.ntdfeq;
    }
    if (!links(m.a, static_cast<int32_t>(row), record, 1.0f)) return capacity_stop(m.a);
  }
  return std::nullopt;
}

}  // namespace pwsurv
