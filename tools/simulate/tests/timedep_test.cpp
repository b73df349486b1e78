// Time-dependent effects: tdep.txt read back, and times that follow each
// record's stretches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../report/lock_holder.h"
#include "driver/params.h"
#include "model/model.h"
#include "simulate.h"
#include "simulate_fixtures.h"
#include "support/binaries.h"

namespace sim = pwsurv::simulate;
namespace fs = std::filesystem;

namespace {

using namespace pwsurv::simulate_testing;

// ------------------------------------------------- time-dependent effects

// A written set as the project reads it: the parameter file with
// pwsurv-adaptive's limits, the data file, and the time-dependent file as
// entries that hold from a time on; or (`as_pwsurv`) all three as pwsurv reads
// them. `fault` is empty when all three read.
struct ReadBack {
  pwsurv::Model m;
  std::string fault;
};

std::unique_ptr<ReadBack> read_back(const fs::path& dir, bool as_pwsurv = false) {
  auto r = std::make_unique<ReadBack>();
  auto stopped = [&r](const std::optional<pwsurv::LoadStop>& s) {
    if (s) r->fault = s->capacity ? "the store is full" : pwsurv::describe(s->fault);
    return static_cast<bool>(s);
  };
  pwsurv::TextSource par("param.txt", slurp(dir / "param.txt"));
  if (auto f = pwsurv::read_parameters(par, r->m.cfg,
                                       as_pwsurv ? pwsurv::kLegacyLimits : pwsurv::kOpenLimits)) {
    r->fault = pwsurv::describe(*f);
    return r;
  }
  pwsurv::prepare_records(r->m);
  pwsurv::TextSource data("data.txt", slurp(dir / "data.txt"));
  if (stopped(pwsurv::read_data(r->m, data))) return r;
  pwsurv::TextSource td("tdep.txt", slurp(dir / "tdep.txt"));
  stopped(as_pwsurv ? pwsurv::read_timedep(r->m, td) : pwsurv::read_timedep_stretches(r->m, td));
  return r;
}

std::map<std::string, double> truth_of(const fs::path& dir) {
  std::map<std::string, double> truth;
  for (const std::string& line : lines_of(slurp(dir / "truth.txt"))) {
    auto w = words(line);
    truth[w.at(0)] = std::stod(w.at(1));
  }
  return truth;
}

// tdep.txt as written is what the project reads without complaint, and what
// a real file holds: each record's lines in the order of effect and time, a
// value of every effect from time 0, changes only before the record's time,
// a class effect's change to another level; and with change times given and
// no random changes, a change at each of them that comes before the record's
// time and nowhere else. Without time-dependent covariates pwsurv reads it too;
// with them it refuses their values, as the warning says.
TEST(TimeDependent, WrittenFileIsReadBackAndHoldsOnlyEachRecordsTime) {
  struct Case {
    std::string args;
    std::vector<int64_t> given;  // the change times asked for
  };
  const Case cases[] = {
      {"--td-fixed 3,1 --td-covariates 1 --td-random 4 --td-changes 2", {}},
      {"--td-random 6 --td-change-times 100,250,600", {100, 250, 600}},
      {"--td-fixed 2 --td-covariates 1 --td-change-times 300 --td-changes 1 --follow-up 900 "
       "--censoring 0.3",
       {300}},
      {"--td-fixed 4 --td-covariates 2 --td-records 9000 --records 1000 --animals 1500", {}},
      {"--td-fixed 5 --td-changes 30 --records 500 --animals 600", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir tmp;
    const sim::Options o = options_from(c.args);
    const sim::Dataset d = simulate_ok(o);
    ASSERT_FALSE(sim::write_files(d, (tmp / "out").string()));
    auto r = read_back(tmp / "out");
    ASSERT_EQ(r->fault, "");
    const std::string pwsurv_fault = read_back(tmp / "out", true)->fault;
    if (o.td_covariates == 0) {
      EXPECT_EQ(pwsurv_fault, "");
    } else {
      EXPECT_NE(pwsurv_fault.find("tdep.txt, line"), std::string::npos) << pwsurv_fault;
    }

    const int ntdf = static_cast<int>(o.td_fixed.size()), ntdc = o.td_covariates;
    const int ne = ntdf + ntdc + static_cast<int>(o.td_random.size());
    auto levels_of = [&](int e) {
      return e <= ntdf ? o.td_fixed[e - 1] : e > ntdf + ntdc ? o.td_random[e - ntdf - ntdc - 1] : 0;
    };
    const bool random_changes = (o.td_changes && *o.td_changes > 0) || o.td_records >= 0;
    std::vector<int> starts(o.records + 1, 0), lines(o.records + 1, 0);
    std::tuple<int, int, int64_t> before{0, 0, -1};
    std::string previous_value;
    for (const std::string& line : lines_of(slurp(tmp / "out" / "tdep.txt"))) {
      auto w = words(line);
      const int rec = std::stoi(w[0]), e = std::stoi(w[1]);
      const int64_t from = std::stoll(w[2]);
      const std::tuple<int, int, int64_t> at{rec, e, from};
      ASSERT_LT(before, at) << line;
      const int64_t time = d.records[rec - 1].time;
      EXPECT_LT(from, time) << line;
      if (from == 0) {
        ++starts[rec];
      } else {
        EXPECT_EQ(std::get<0>(before), rec) << line;
        EXPECT_EQ(std::get<1>(before), e) << line;
        if (levels_of(e) > 0) {
          EXPECT_NE(w[3], previous_value) << line;
        }
        if (!random_changes) {
          EXPECT_TRUE(std::count(c.given.begin(), c.given.end(), from)) << line;
        }
        if (levels_of(e) == 1) ADD_FAILURE() << "a one-level effect changed: " << line;
      }
      ++lines[rec];
      before = at;
      previous_value = w[3];
    }
    for (int rec = 1; rec <= o.records; ++rec) {
      ASSERT_EQ(starts[rec], ne) << "record " << rec;
      if (c.given.empty() || random_changes) continue;
      // Every given time before the record's time, for each effect that changes.
      int changing = 0;
      for (int e = 1; e <= ne; ++e) changing += levels_of(e) != 1;
      const int64_t below = std::count_if(c.given.begin(), c.given.end(),
                                          [&](int64_t t) { return t < d.records[rec - 1].time; });
      EXPECT_EQ(lines[rec], ne + changing * below) << "record " << rec;
    }
  }
}

// The survival of a record whose level switches at a given time, against the
// closed form: one time-dependent fixed effect of two levels, each record on
// one of them from the start and on the other from time 400, nothing else
// random. A record that starts on level s (effect b_s) and moves to level o
// has H(t) = e^b_s H0(min(t, 400)) + e^b_o (H0(t) - H0(400)) after 400; as in
// EventTimesFollowThePiecewiseHazard, ceil(T) <= t exactly when T <= t.
TEST(Statistics, ALevelSwitchedAtAGivenTimeGivesTheClosedFormSurvival) {
  const sim::Dataset d = simulate_ok(
      options_from("--animals 20000 --records 20000 --fixed 0 --covariates 0 --random 0 --vara 0 "
                   "--censoring 0 --td-fixed 2 --td-fixed-effects 0.9 --td-change-times 400 "
                   "--seed 13"));
  const sim::TrueBaseline& b = d.truth.base;
  const double effect[] = {0.0, 0.0, 0.9};
  std::vector<int> start(d.records.size() + 1, 0);
  for (const sim::TimedepRow& t : d.timedep)
    if (t.from == 0) start[t.record] = static_cast<int>(t.value);
  const double h400 = sim::cumulative_hazard(b, 400);
  for (int s : {1, 2}) {
    const int o = 3 - s;
    for (double t : {150.0, 300.0, 400.0, 401.0, 600.0, 900.0, 1400.0}) {
      const double h =
          std::exp(effect[s]) * sim::cumulative_hazard(b, std::min(t, 400.0)) +
          (t > 400 ? std::exp(effect[o]) * (sim::cumulative_hazard(b, t) - h400) : 0.0);
      int n = 0, below = 0;
      for (size_t i = 0; i < d.records.size(); ++i)
        if (start[i + 1] == s) {
          ++n;
          below += d.records[i].time <= t;
        }
      ASSERT_GT(n, 9000);
      EXPECT_NEAR(static_cast<double>(below) / n, 1.0 - std::exp(-h), 0.02)
          << "starting on level " << s << ", t=" << t;
    }
  }
}

// Under random changes of every kind of time-dependent effect, each record's
// time follows the hazard of its own stretches, as the project reads them
// from tdep.txt with the truth read by name from truth.txt: S(T) is uniform.
// The times are whole, so S is taken at a uniform point between the time
// and the time less one (S(T) given ceil(T) = k is uniform there).
TEST(Statistics, TimesFollowTheStretchesOfTheirRecords) {
  TempDir tmp;
  const sim::Dataset d = simulate_ok(options_from(
      "--animals 20000 --records 20000 --fixed 2 --covariates 1 --random 5 --vara 0.3 "
      "--censoring 0 --td-fixed 3 --td-fixed-effects 0.8,-0.8 --td-covariates 1 "
      "--td-covariate-effects 0.7 --td-random 4 --td-varr 0.5 --td-changes 3 --seed 17"));
  ASSERT_FALSE(sim::write_files(d, (tmp / "out").string()));
  auto r = read_back(tmp / "out");
  ASSERT_EQ(r->fault, "");
  std::map<std::string, double> truth = truth_of(tmp / "out");
  auto at = [&truth](const std::string& name) {
    auto it = truth.find(name);
    return it == truth.end() ? 0.0 : it->second;  // tdfixed[1][1] is the reference
  };
  auto level = [](double v) { return std::to_string(static_cast<int>(v)); };
  const sim::TrueBaseline& b = d.truth.base;
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> u;
  int64_t stretches = 0;
  for (int i = 1; i <= static_cast<int>(d.records.size()); ++i) {
    const sim::Record& rec = d.records[i - 1];
    double eta = d.truth.genetic[rec.animal] + d.truth.fixed[1][rec.fixed[0]] +
                 d.truth.cov[1] * rec.cov[0] + d.truth.random[1][rec.random[0]];
    const pwsurv::Stretches s = pwsurv::stretches_of(r->m.cfg, r->m.rec, r->m.td, i);
    stretches += static_cast<int64_t>(s.start.size());
    auto survival = [&](double t) {
      double h = 0;
      for (size_t k = 0; k < s.start.size() && s.start[k] < t; ++k) {
        const double end = k + 1 < s.start.size() ? std::min<double>(s.start[k + 1], t) : t;
        const std::vector<double>& v = s.value[k];
        const double td = at("tdfixed[1][" + level(v[0]) + "]") + at("tdcov[1]") * v[1] +
                          at("tdrandom[1][" + level(v[2]) + "]");
        h += std::exp(eta + td) *
             (sim::cumulative_hazard(b, end) - sim::cumulative_hazard(b, s.start[k]));
      }
      return std::exp(-h);
    };
    const double hi = survival(rec.time - 1.0), lo = survival(rec.time);
    u.push_back(lo + unit(gen) * (hi - lo));
  }
  // About 3 changes per record and effect.
  EXPECT_GT(stretches, 5 * static_cast<int64_t>(d.records.size()));
  const double n = static_cast<double>(u.size());
  for (double q : {0.1, 0.25, 0.5, 0.75, 0.9}) {
    const double below = std::count_if(u.begin(), u.end(), [q](double x) { return x <= q; }) / n;
    EXPECT_NEAR(below, q, 4 * std::sqrt(q * (1 - q) / n)) << "q=" << q;
  }
}

// The number of random changes asked for is the number drawn on average,
// whatever the effects do to the times; --td-records asks for it through the
// lines of tdep.txt.
TEST(Statistics, RandomChangesComeAsOftenAsAskedFor) {
  struct Case {
    std::string args;
    double changes;  // per record and effect that can change
  };
  const Case cases[] = {
      {"--td-fixed 3 --td-changes 2", 2.0},
      {"--td-covariates 1 --td-random 4 --td-varr 1 --td-changes 0.5 --censoring 0.5", 0.5},
      // Strong effects, which make the times depend on how often the values change.
      {"--td-fixed 3 --td-fixed-effects -1,-2 --td-covariates 1 --td-covariate-effects 1 "
       "--td-random 4 --td-varr 1 --td-changes 2",
       2.0},
      // 15000 lines from the start and 10000 changes over two effects.
      {"--td-fixed 3,1 --td-covariates 1 --td-records 25000", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const sim::Options o = options_from("--animals 6000 --records 5000 " + c.args);
    const sim::Dataset d = simulate_ok(o);
    int changing = o.td_covariates;
    for (const auto* list : {&o.td_fixed, &o.td_random})
      for (int l : *list) changing += l >= 2;
    const double changes = std::count_if(d.timedep.begin(), d.timedep.end(),
                                         [](const sim::TimedepRow& t) { return t.from > 0; }) /
                           (static_cast<double>(o.records) * changing);
    EXPECT_NEAR(changes, c.changes, 0.05 * c.changes);
  }
}

}  // namespace
