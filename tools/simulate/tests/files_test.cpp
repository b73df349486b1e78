// The files of a data set parse back as pwsurv reads them, and are written
// whole or not at all.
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

// ------------------------------------------------------- files parse back

// td_records: the lines of tdep.txt, or -1 when they follow from random
// changes (param.txt must then give the count drawn).
struct Shape {
  // Doubles as the SCOPED_TRACE label, so a failure names the shape that produced it.
  std::string args;
  // Level counts, one entry for each class effect: {3, 4} is two effects with levels 1..3 and
  // 1..4, which param.txt gives as "2 3 4".
  std::vector<int> fixed, random, td_fixed, td_random;
  // nchg counts the change points, which truth.txt numbers from 2: with nchg 2 it holds tau[2] and
  // tau[3], and no tau[4].
  int ncov, td_cov, td_records, nchg;
};

// Each shape is simulated and written, then every file is parsed by itself and held against the
// shape, the options and the Dataset in memory. An ASSERT guards sizes before they are used as
// indexes; as it returns from the whole test, one that fails also skips the shapes after it.
TEST(Files, ParseBackWithinRanges) {
  // The first row, with no arguments, states the simulator's defaults, and the others repeat them
  // for what their arguments leave out. A changed default therefore has to be changed in several
  // rows.
  const Shape shapes[] = {
      {"", {3, 4}, {20}, {}, {}, 1, 0, 0, 2},
      {"--fixed 0 --covariates 0 --random 0 --change-points 0 --animals 300 --records 300",
       {},
       {},
       {},
       {},
       0,
       0,
       0,
       0},
      {"--fixed 1,2,5 --covariates 3 --random 3,7 --change-points 1 --animals 900 --records 400",
       {1, 2, 5},
       {3, 7},
       {},
       {},
       3,
       0,
       0,
       1},
      {"--td-fixed 3,2 --td-covariates 1 --td-random 4 --td-changes 1.5",
       {3, 4},
       {20},
       {3, 2},
       {4},
       1,
       1,
       -1,
       2},
      {"--td-covariates 2", {3, 4}, {20}, {}, {}, 1, 2, 2400, 2},
      {"--td-random 6 --records 500", {3, 4}, {20}, {}, {6}, 1, 0, 500, 2},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.args);
    // A new folder for each shape, so that a tdep.txt of one shape cannot upset the check below
    // that the file exists only with time-dependent effects.
    TempDir tmp;
    sim::Options o = options_from(s.args);
    sim::Dataset d = simulate_ok(o);
    // write_files returns a fault or nothing, so an empty result is success.
    ASSERT_FALSE(sim::write_files(d, (tmp / "out").string()));
    const fs::path dir = tmp / "out";
    const int nanim = o.animals, ndat = o.records;
    const bool timedep = s.td_fixed.size() + s.td_cov + s.td_random.size() > 0;

    // param.txt: one item a line, items 11-12 only with time-dependent effects.
    auto counted = [](const std::vector<int>& v) {
      // The number of effects, then their levels: {1, 2, 5} becomes "3 1 2 5", and an empty list
      // "0".
      std::string t = std::to_string(v.size());
      for (int l : v) t += " " + std::to_string(l);
      return t;
    };
    // The order matters: the whole file is compared with this list, so a missing, extra or moved
    // line fails.
    std::vector<std::string> expected = {"ped.txt",
                                         std::to_string(nanim),
                                         "data.txt",
                                         std::to_string(ndat),
                                         counted(s.fixed),
                                         std::to_string(s.ncov),
                                         counted(s.random),
                                         counted(s.td_fixed),
                                         std::to_string(s.td_cov),
                                         counted(s.td_random)};
    // Without changes there is one line for each record and effect (500 records with one effect
    // give 500). Random changes make the count unknown beforehand, so it is taken from the Dataset
    // and checked against a lower limit further down.
    const int td_records = s.td_records >= 0 ? s.td_records : static_cast<int>(d.timedep.size());
    if (timedep) {
      expected.push_back("tdep.txt");
      expected.push_back(std::to_string(td_records));
    }
    // These three lines follow the optional tdep.txt items, so they move down by two when those
    // are present; the last two are the same for every shape.
    for (std::string tail : {std::to_string(s.nchg), std::string("1000"), std::string("5000")})
      expected.push_back(tail);
    EXPECT_EQ(lines_of(slurp(dir / "param.txt")), expected);
    EXPECT_EQ(slurp(dir / "stdin"), "param.txt\n");
    EXPECT_EQ(fs::exists(dir / "tdep.txt"), timedep);

    // ped.txt: animal i on line i, founders first, both parents earlier,
    // sires and dams disjoint.
    auto ped = lines_of(slurp(dir / "ped.txt"));
    ASSERT_EQ(static_cast<int>(ped.size()), nanim);
    std::set<int> sires, dams;
    bool offspring_seen = false;
    for (int i = 1; i <= nanim; ++i) {
      auto w = words(ped[i - 1]);
      ASSERT_EQ(w.size(), 3u) << ped[i - 1];
      int a = std::stoi(w[0]), sire = std::stoi(w[1]), dam = std::stoi(w[2]);
      EXPECT_EQ(a, i);
      // Parents are both known or both 0; a line with just one of them known fails.
      EXPECT_EQ(sire == 0, dam == 0) << ped[i - 1];
      if (sire == 0) {
        EXPECT_FALSE(offspring_seen) << "founder after offspring: " << ped[i - 1];
        continue;
      }
      offspring_seen = true;
      EXPECT_TRUE(sire < a && dam < a && sire >= 1 && dam >= 1) << ped[i - 1];
      sires.insert(sire);
      dams.insert(dam);
    }
    // Without this, a pedigree of founders alone would pass, since the checks on parents would
    // never run.
    EXPECT_TRUE(offspring_seen);
    for (int s2 : sires) EXPECT_EQ(dams.count(s2), 0u) << "animal " << s2 << " is sire and dam";

    // data.txt
    auto data = lines_of(slurp(dir / "data.txt"));
    ASSERT_EQ(static_cast<int>(data.size()), ndat);
    // The 3 are the leading number, the event flag and the animal at the end. The default shape
    // has 3 + 2 + 1 + 1 = 7 fields.
    const size_t fields = 3 + s.fixed.size() + s.ncov + s.random.size();
    std::set<int> animals;
    int events = 0;
    for (const std::string& line : data) {
      auto w = words(line);
      ASSERT_EQ(w.size(), fields) << line;
      // f walks the fields from left to right, so the order of the blocks below is the column
      // order; swapping two would check one kind of field by the rules of another.
      size_t f = 0;
      EXPECT_GE(std::stoll(w[f++]), 1) << line;
      int event = std::stoi(w[f++]);
      EXPECT_TRUE(event == 0 || event == 1) << line;
      events += event;
      for (int levels : s.fixed) {
        int l = std::stoi(w[f++]);
        EXPECT_TRUE(l >= 1 && l <= levels) << line;
      }
      for (int c = 0; c < s.ncov; ++c) {
        size_t used = 0;
        // stod stops at the first character it cannot use, so comparing used with the field's
        // length refuses trailing text, as in "1.5x".
        std::stod(w[f], &used);
        EXPECT_EQ(used, w[f].size()) << line;
        // f moves on only here, after the earlier uses of w[f]; the macro evaluates its argument
        // once.
        EXPECT_NE(w[f++].find('.'), std::string::npos) << line;
      }
      for (int levels : s.random) {
        int l = std::stoi(w[f++]);
        EXPECT_TRUE(l >= 1 && l <= levels) << line;
      }
      int a = std::stoi(w[f]);
      EXPECT_TRUE(a >= 1 && a <= nanim) << line;
      EXPECT_TRUE(animals.insert(a).second) << "second record of animal " << a;
    }
    EXPECT_EQ(events, d.events);

    // tdep.txt: record, effect, the time from which the value holds, and a
    // class effect's level or a covariate's value.
    if (timedep) {
      auto td = lines_of(slurp(dir / "tdep.txt"));
      ASSERT_EQ(static_cast<int>(td.size()), td_records);
      const int ntdf = static_cast<int>(s.td_fixed.size());
      const int ne = ntdf + s.td_cov + static_cast<int>(s.td_random.size());
      if (s.td_records < 0) {
        // The shape with changes has ne = 2 + 1 + 1 = 4 effects. Exactly 4 lines a record would
        // mean that no value ever changed.
        EXPECT_GT(td_records, ndat * ne);
      }
      for (const std::string& line : td) {
        auto w = words(line);
        ASSERT_EQ(w.size(), 4u) << line;
        int rec = std::stoi(w[0]), e = std::stoi(w[1]);
        EXPECT_TRUE(rec >= 1 && rec <= ndat) << line;
        // An ASSERT, because e picks an entry of the level counts below.
        ASSERT_TRUE(e >= 1 && e <= ne) << line;
        const int64_t from = std::stoll(w[2]);
        // 0 marks the value held from the start; a change comes at 2 or later, so 1 is refused.
        EXPECT_TRUE(from == 0 || from >= 2) << line;
        // Effects are numbered through all kinds: fixed, then covariates, then random. With
        // td_fixed {3, 2}, one covariate and td_random {4}, effects 1 and 2 are fixed, 3 is the
        // covariate and 4 is random.
        if (e > ntdf && e <= ntdf + s.td_cov) {
          EXPECT_NE(w[3].find('.'), std::string::npos) << line;
          continue;
        }
        // For effect 4 of that shape the index is 4 - 2 - 1 - 1 = 0, the first random effect, with
        // 4 levels.
        int count = e <= ntdf ? s.td_fixed[e - 1] : s.td_random[e - ntdf - s.td_cov - 1];
        int level = std::stoi(w[3]);
        // Writing the level out again catches what stoi accepts, such as "2.0" or "02".
        EXPECT_EQ(w[3], std::to_string(level)) << line;
        EXPECT_TRUE(level >= 1 && level <= count) << line;
      }
    }

    // truth.txt names every parameter pwsurv estimates.
    std::map<std::string, double> truth;
    for (const std::string& line : lines_of(slurp(dir / "truth.txt"))) {
      auto w = words(line);
      ASSERT_EQ(w.size(), 2u) << line;
      truth[w[0]] = std::stod(w[1]);
    }
    std::vector<std::string> names = {"rho", "lambda", "vara", "censored_fraction", "max_time"};
    for (int k = 2; k <= s.nchg + 1; ++k) {
      names.push_back("tau[" + std::to_string(k) + "]");
      names.push_back("rhop[" + std::to_string(k) + "]");
    }
    // Level 1 of a fixed effect has no entry: 3 levels give fixed[1][2] and fixed[1][3]. Random
    // effects list every level from 1.
    for (size_t e = 0; e < s.fixed.size(); ++e)
      for (int l = 2; l <= s.fixed[e]; ++l)
        names.push_back("fixed[" + std::to_string(e + 1) + "][" + std::to_string(l) + "]");
    for (int c = 1; c <= s.ncov; ++c) names.push_back("cov[" + std::to_string(c) + "]");
    for (size_t k = 0; k < s.random.size(); ++k) {
      names.push_back("varr[" + std::to_string(k + 1) + "]");
      for (int l = 1; l <= s.random[k]; ++l)
        names.push_back("random[" + std::to_string(k + 1) + "][" + std::to_string(l) + "]");
    }
    for (size_t e = 0; e < s.td_fixed.size(); ++e)
      for (int l = 2; l <= s.td_fixed[e]; ++l)
        names.push_back("tdfixed[" + std::to_string(e + 1) + "][" + std::to_string(l) + "]");
    for (int c = 1; c <= s.td_cov; ++c) names.push_back("tdcov[" + std::to_string(c) + "]");
    for (size_t k = 0; k < s.td_random.size(); ++k) {
      names.push_back("tdvarr[" + std::to_string(k + 1) + "]");
      for (int l = 1; l <= s.td_random[k]; ++l)
        names.push_back("tdrandom[" + std::to_string(k + 1) + "][" + std::to_string(l) + "]");
    }
    if (timedep) names.push_back("td_change_chance");
    for (const std::string& n : names) EXPECT_EQ(truth.count(n), 1u) << n;
    EXPECT_EQ(truth.count("fixed[1][1]"), 0u);
    EXPECT_EQ(truth.count("tdfixed[1][1]"), 0u);
    if (!timedep) {
      // rfind from position 0 can match only at the start, so this refuses names that begin with
      // "td", not those that contain it.
      for (const auto& [name, value] : truth) EXPECT_NE(name.rfind("td", 0), 0u) << name;
    }
    EXPECT_EQ(truth.count("tau[" + std::to_string(s.nchg + 2) + "]"), 0u);
    // operator[] would add a missing name with value 0, but the loop over names has already
    // reported a missing max_time.
    EXPECT_EQ(truth["max_time"], static_cast<double>(d.max_time));

    auto genetic = lines_of(slurp(dir / "truth_animals.txt"));
    ASSERT_EQ(static_cast<int>(genetic.size()), nanim);
    EXPECT_EQ(words(genetic.back())[0], std::to_string(nanim));
  }
}

// A plain file stands where a parent folder is needed, so creating the folder fails even for root,
// whom permissions would not stop.
TEST(Files, UnwritableFolderIsReported) {
  TempDir tmp;
  std::ofstream(tmp / "plain").put('x');
  sim::Dataset d = simulate_ok(options_from("--animals 300 --records 300"));
  auto p = sim::write_files(d, (tmp / "plain" / "sub").string());
  ASSERT_TRUE(p);
  EXPECT_NE(p->file.find("plain"), std::string::npos) << pwsurv::describe(*p, "pwsurv-simulate");
  EXPECT_EQ(p->kind, pwsurv::FaultKind::write);
  EXPECT_NE(p->message.find("cannot write: "), std::string::npos)
      << pwsurv::describe(*p, "pwsurv-simulate");
}

TEST(Files, AFileThatCannotBeReplacedLeavesNoTemporaries) {
  // data.txt is a folder: its rename fails after every file was written whole.
  // (An earlier set's truth.txt beside it: the folder may be written over.)
  TempDir tmp;
  // A file cannot be renamed onto a folder, and with x inside, this one cannot be removed as an
  // empty folder either.
  fs::create_directories(tmp / "out" / "data.txt" / "x");
  pwsurv::testing::write_file(tmp / "out" / "truth.txt", "rho 1\n");
  sim::Dataset d = simulate_ok(options_from("--animals 300 --records 300"));
  auto p = sim::write_files(d, (tmp / "out").string());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, pwsurv::FaultKind::write);
  EXPECT_EQ(fs::path(p->file).filename(), "data.txt") << pwsurv::describe(*p, "pwsurv-simulate");
  // The files renamed before it are whole; no temporary is left.
  EXPECT_EQ(listing(tmp / "out"),
            (std::vector<std::string>{"data.txt", "param.txt", "ped.txt", "truth.txt"}));
  // The text is built again from the same Dataset, so a ped.txt cut short would differ.
  EXPECT_EQ(slurp(tmp / "out" / "ped.txt"), sim::pedigree_text(d));
}

}  // namespace
