#include "simulate.h"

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

#include "../../tests/support/binaries.h"
#include "../report/lock_holder.h"
#include "driver/params.h"
#include "model/model.h"

namespace sim = pwsurv::simulate;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

using pwsurv::testing::lines_of;
using pwsurv::testing::slurp;

// A fresh folder for one test, removed at the end.
class TempDir {
 public:
  fs::path operator/(const std::string& name) const { return scratch_.path() / name; }

 private:
  pwsurv::testing::ScratchFolder scratch_;
};

sim::Options options_from(const std::string& args) {
  auto parsed = sim::parse_command_line(words(args + " --out unused"));
  if (auto* p = std::get_if<pwsurv::Fault>(&parsed)) {
    ADD_FAILURE() << pwsurv::describe(*p, "pwsurv-simulate");
    return {};
  }
  return std::get<sim::Options>(parsed);
}

sim::Dataset simulate_ok(const sim::Options& o) {
  auto drawn = sim::simulate(o);
  if (auto* p = std::get_if<pwsurv::Fault>(&drawn)) {
    ADD_FAILURE() << pwsurv::describe(*p, "pwsurv-simulate");
    return {};
  }
  return std::get<sim::Dataset>(drawn);
}

// Parse, check and simulate; the problem, if any.
std::optional<pwsurv::Fault> problem_of(const std::vector<std::string>& args) {
  auto parsed = sim::parse_command_line(args);
  if (auto* p = std::get_if<pwsurv::Fault>(&parsed)) return *p;
  auto drawn = sim::simulate(std::get<sim::Options>(parsed));
  if (auto* p = std::get_if<pwsurv::Fault>(&drawn)) return *p;
  return std::nullopt;
}

const char* const kFiles[] = {"param.txt", "ped.txt",           "data.txt", "tdep.txt",
                              "stdin",     "truth_animals.txt", "truth.txt"};

// ---------------------------------------------------------------- determinism

TEST(Determinism, SameSeedSameBytesOtherSeedDiffers) {
  TempDir tmp;
  const std::string args = "--td-fixed 3 --td-covariates 2 --td-random 4 --td-changes 1.5";
  for (auto [dir, seed] : {std::pair{"a", 7}, {"b", 7}, {"c", 8}}) {
    auto o = options_from(args + " --seed " + std::to_string(seed));
    ASSERT_FALSE(sim::write_files(simulate_ok(o), (tmp / dir).string()));
  }
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    std::string a = slurp(tmp / "a" / name);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, slurp(tmp / "b" / name));
    if (std::string(name) != "param.txt" && std::string(name) != "stdin") {
      EXPECT_NE(a, slurp(tmp / "c" / name));
    }
  }
}

TEST(Determinism, DefaultDrawsArePinned) {
  // The first lines of a default run; they move only if the stream of draws
  // or its transforms change, which would break reproducing earlier data sets.
  sim::Dataset d = simulate_ok(options_from(""));
  EXPECT_EQ(lines_of(sim::data_text(d)).front(), "444 1 1 3 0.697 12 301");
  EXPECT_EQ(lines_of(sim::pedigree_text(d))[376], "377 269 165");
  EXPECT_EQ(lines_of(sim::animals_text(d)).front(), "1 -0.14578706441432532");
  // And those of the time-dependent draws, from their own generator.
  sim::Dataset td =
      simulate_ok(options_from("--td-fixed 3 --td-covariates 1 --td-random 4 --td-changes 2"));
  EXPECT_EQ(lines_of(sim::timedep_text(td))[1], "1 1 53 2");
  EXPECT_EQ(lines_of(sim::data_text(td)).front(), "346 1 1 3 0.697 12 301");
  EXPECT_EQ(td.truth.td_random[1][1], -0.001269366757657717);
}

// The lines of a text that do not start with `prefix`.
std::string without_lines_starting(const std::string& text, const std::string& prefix) {
  std::string kept;
  for (const std::string& line : lines_of(text))
    if (line.rfind(prefix, 0) != 0) kept += line + "\n";
  return kept;
}

// Each data line less its first two fields (time and event).
std::vector<std::string> data_less_times(const sim::Dataset& d) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(sim::data_text(d))) {
    size_t second = line.find(' ', line.find(' ') + 1);
    out.push_back(line.substr(second));
  }
  return out;
}

TEST(Determinism, TimeDependentRecordsLeaveTheRestUnchanged) {
  // The time-dependent draws take a generator of their own: every other draw
  // stays as it is, and with time-dependent effects of 0 (however often the
  // values change) so do the times.
  sim::Dataset plain = simulate_ok(options_from(""));
  sim::Dataset zero = simulate_ok(
      options_from("--td-fixed 3 --td-fixed-effects 0,0 --td-covariates 1 --td-covariate-effects 0 "
                   "--td-random 5 --td-varr 0 --td-changes 2"));
  ASSERT_GT(zero.timedep.size(), 3u * 1200u);
  EXPECT_EQ(sim::data_text(plain), sim::data_text(zero));
  EXPECT_EQ(sim::truth_text(plain), without_lines_starting(sim::truth_text(zero), "td"));
  EXPECT_EQ(sim::animals_text(plain), sim::animals_text(zero));

  sim::Dataset td = simulate_ok(options_from("--td-random 5 --td-varr 0.5 --td-changes 2"));
  EXPECT_EQ(sim::pedigree_text(plain), sim::pedigree_text(td));
  EXPECT_EQ(sim::animals_text(plain), sim::animals_text(td));
  EXPECT_EQ(data_less_times(plain), data_less_times(td));
  EXPECT_NE(sim::data_text(plain), sim::data_text(td));
}

// ------------------------------------------------------- files parse back

// td_records: the lines of tdep.txt, or -1 when they follow from random
// changes (param.txt must then give the count drawn).
struct Shape {
  std::string args;
  std::vector<int> fixed, random, td_fixed, td_random;
  int ncov, td_cov, td_records, nchg;
};

TEST(Files, ParseBackWithinRanges) {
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
    TempDir tmp;
    sim::Options o = options_from(s.args);
    sim::Dataset d = simulate_ok(o);
    ASSERT_FALSE(sim::write_files(d, (tmp / "out").string()));
    const fs::path dir = tmp / "out";
    const int nanim = o.animals, ndat = o.records;
    const bool timedep = s.td_fixed.size() + s.td_cov + s.td_random.size() > 0;

    // param.txt: one item a line, items 11-12 only with time-dependent effects.
    auto counted = [](const std::vector<int>& v) {
      std::string t = std::to_string(v.size());
      for (int l : v) t += " " + std::to_string(l);
      return t;
    };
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
    const int td_records = s.td_records >= 0 ? s.td_records : static_cast<int>(d.timedep.size());
    if (timedep) {
      expected.push_back("tdep.txt");
      expected.push_back(std::to_string(td_records));
    }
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
    EXPECT_TRUE(offspring_seen);
    for (int s2 : sires) EXPECT_EQ(dams.count(s2), 0u) << "animal " << s2 << " is sire and dam";

    // data.txt
    auto data = lines_of(slurp(dir / "data.txt"));
    ASSERT_EQ(static_cast<int>(data.size()), ndat);
    const size_t fields = 3 + s.fixed.size() + s.ncov + s.random.size();
    std::set<int> animals;
    int events = 0;
    for (const std::string& line : data) {
      auto w = words(line);
      ASSERT_EQ(w.size(), fields) << line;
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
        std::stod(w[f], &used);
        EXPECT_EQ(used, w[f].size()) << line;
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
        EXPECT_GT(td_records, ndat * ne);
      }
      for (const std::string& line : td) {
        auto w = words(line);
        ASSERT_EQ(w.size(), 4u) << line;
        int rec = std::stoi(w[0]), e = std::stoi(w[1]);
        EXPECT_TRUE(rec >= 1 && rec <= ndat) << line;
        ASSERT_TRUE(e >= 1 && e <= ne) << line;
        const int64_t from = std::stoll(w[2]);
        EXPECT_TRUE(from == 0 || from >= 2) << line;
        if (e > ntdf && e <= ntdf + s.td_cov) {
          EXPECT_NE(w[3].find('.'), std::string::npos) << line;
          continue;
        }
        int count = e <= ntdf ? s.td_fixed[e - 1] : s.td_random[e - ntdf - s.td_cov - 1];
        int level = std::stoi(w[3]);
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
      for (const auto& [name, value] : truth) EXPECT_NE(name.rfind("td", 0), 0u) << name;
    }
    EXPECT_EQ(truth.count("tau[" + std::to_string(s.nchg + 2) + "]"), 0u);
    EXPECT_EQ(truth["max_time"], static_cast<double>(d.max_time));

    auto genetic = lines_of(slurp(dir / "truth_animals.txt"));
    ASSERT_EQ(static_cast<int>(genetic.size()), nanim);
    EXPECT_EQ(words(genetic.back())[0], std::to_string(nanim));
  }
}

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

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Files, AFileThatCannotBeReplacedLeavesNoTemporaries) {
  // data.txt is a folder: its rename fails after every file was written whole.
  // (An earlier set's truth.txt beside it: the folder may be written over.)
  TempDir tmp;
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
  EXPECT_EQ(slurp(tmp / "out" / "ped.txt"), sim::pedigree_text(d));
}

// ------------------------------------------------------------------ errors

TEST(Errors, ImpossibleRequestsAreRefused) {
  std::string many_fixed = "--fixed ", six_random = "--random ";
  for (int i = 0; i < 95; ++i) many_fixed += (i ? ",2" : "2");
  for (int i = 0; i < 6; ++i) six_random += (i ? ",3" : "3");
  struct Case {
    std::string args, where, what;
  };
  const Case cases[] = {
      {"--animals 100 --records 101", "--records", "only 100 animals"},
      {"--random 20,2", "--random", "at least 3"},
      {"--animals 2 --records 2", "--animals", "3..1073741823"},
      {"--fixed 3,0", "--fixed", "at least 1"},
      {"--random 3,3,3,3,3,3,3,3,3,3,3", "--random", "at most 10"},
      {many_fixed + " " + six_random, "--fixed", "at most 100 together"},
      {"--covariates 101", "--covariates", "0..100"},
      {"--change-points 99", "--change-points", "0..98"},
      {"--change-times 300,200", "--change-times", "strictly increasing"},
      {"--change-points 2 --change-times 100,200,300", "--change-times", "one per change point"},
      {"--multipliers 1.2,0,1.1", "--multipliers", "above 0"},
      {"--fixed-effects 0.1", "--fixed-effects", "expected 5"},
      {"--covariates 0 --covariate-effects 0.3", "--covariate-effects", "one per covariate"},
      {"--varr 0.1,0.2", "--varr", "one per random effect"},
      {"--td-records 10", "--td-records", "without time-dependent effects"},
      {"--td-fixed 2,0", "--td-fixed", "at least 1"},
      {"--td-changes 1", "--td-changes", "without time-dependent effects"},
      {"--td-change-times 100", "--td-change-times", "without time-dependent effects"},
      {"--td-fixed 3,2 --td-fixed-effects 0.1,0.2", "--td-fixed-effects", "expected 3"},
      {"--td-covariate-effects 0.3", "--td-covariate-effects", "one per time-dependent covariate"},
      {"--td-random 4,4,4 --td-varr 0.1,0.2", "--td-varr", "one per time-dependent random effect"},
      {"--td-random 4 --td-varr -1", "--td-varr", "0 or more"},
      {"--td-fixed 2 --td-changes -1", "--td-changes", "0 or more"},
      {"--td-fixed 2 --td-changes nan", "--td-changes", "finite number"},
      {"--td-fixed 2 --td-change-times 1,100", "--td-change-times", "from 2 (1 is the start)"},
      {"--td-fixed 2 --td-change-times 300,200", "--td-change-times", "strictly increasing"},
      {"--td-fixed 2 --td-change-times 250.5", "--td-change-times", "whole numbers"},
      {"--td-fixed 2 --td-records 3000 --td-changes 1", "--td-records", "give one of the two"},
      {"--td-fixed 2 --td-records 3000 --td-change-times 100", "--td-records",
       "give --td-changes instead"},
      {"--td-fixed 2 --td-covariates 1 --td-records 2000", "--td-records",
       "expected 2400 or more, one line per record and time-dependent effect"},
      {"--td-fixed 1 --td-records 1500", "--td-records", "no time-dependent effect can change"},
      {"--censoring 1", "--censoring", "0 <= F < 1"},
      {"--lambda 0", "--lambda", "above 0"},
      {"--bogus 1", "command line", "unknown option '--bogus'"},
      {"--records 12x", "--records", "whole number"},
      {"--rho abc", "--rho", "finite number"},
      {"--multipliers 1.2,,1.1", "--multipliers", "list of numbers"},
      {"--seed -1", "--seed", "whole number"},
      {"--records", "--records", "expected a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<std::string> args = words("--out unused " + c.args);
    auto p = problem_of(args);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->file, c.where) << pwsurv::describe(*p, "pwsurv-simulate");
    EXPECT_NE(p->message.find(c.what), std::string::npos)
        << pwsurv::describe(*p, "pwsurv-simulate");
  }
  auto no_out = problem_of({"--records", "100"});
  ASSERT_TRUE(no_out);
  EXPECT_EQ(no_out->file, "--out");
}

// Each problem names the option the user gave that causes it, not a
// neighbour: a drawn time beyond pwsurv's largest is blamed on whichever of
// the baseline, the effects and the variances made it that long.
TEST(Errors, ProblemsNameTheOptionThatCausesThem) {
  std::string many_td_random = "--td-random ";
  for (int i = 0; i < 101; ++i) many_td_random += (i ? ",2" : "2");
  struct Case {
    std::string args, where, what;
  };
  const Case cases[] = {
      {"--rho 0.01", "--rho", "raise --rho"},
      {"--lambda 1e-9", "--lambda", "raise --lambda"},
      {"--covariate-effects 50", "--covariate-effects", "smaller --covariate-effects"},
      {"--fixed-effects -60,0,0,0,0", "--fixed-effects", "smaller --fixed-effects"},
      {"--vara 1e300", "--vara", "smaller --vara"},
      {"--varr 1e300", "--varr", "smaller --varr"},
      // A harmless option given alongside is not blamed.
      {"--covariate-effects 50 --lambda 0.003 --vara 0.2", "--covariate-effects",
       "exceeds 2147483647, the largest time pwsurv reads"},
      // Either one alone at its default would have kept the times in range.
      {"--lambda 1e-8 --vara 30", "--lambda, --vara", "raise --lambda"},
      {"--td-random 1073741000", "--td-random", "1073741000 time-dependent levels"},
      // Times made long by the time-dependent effects alone.
      {"--td-fixed 2 --td-fixed-effects -60", "--td-fixed-effects",
       "time-dependent fixed effects this far below 0"},
      {"--td-covariates 1 --td-covariate-effects 50", "--td-covariate-effects",
       "exceeds 2147483647"},
      {"--td-fixed 1073741000", "--td-fixed", "1073741000 time-dependent levels"},
      {"--td-fixed 3 " + many_td_random, "--td-random", "at most 100 together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto p = problem_of(words("--out unused " + c.args));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->file, c.where) << pwsurv::describe(*p, "pwsurv-simulate");
    EXPECT_NE(p->message.find(c.what), std::string::npos)
        << pwsurv::describe(*p, "pwsurv-simulate");
    EXPECT_NE(p->kind, pwsurv::FaultKind::write);
  }
}

// No room for the change-point sampler: the problem names the option given
// whose default alone would have left room, and what was expected of it;
// "change points" with the general advice when no single one would.
TEST(Errors, NoRoomForTheChangePointSampler) {
  struct Case {
    std::string args, where, what;
  };
  const Case cases[] = {
      // A short time scale: every time is a few units.
      {"--lambda 0.05", "--lambda",
       "time 0 and true change time 11 are not more than 60 time units apart"},
      {"--lambda 0.05", "--lambda",
       "the cause is a Weibull scale of 0.05: expected a smaller --lambda (with its default, "
       "0.002, the change points have room)"},
      // True change times too close together.
      {"--change-times 300,340", "--change-times", "true change time 300 and true change time 340"},
      // A true change time beyond nearly all the data.
      {"--change-points 1 --change-times 100000", "--change-times",
       "true change time 100000 and the largest data time"},
      // Events early on a short time scale: pwsurv would start its first
      // change point within 60 units of time 0.
      {"--lambda 0.01 --change-times 70,300", "--lambda",
       "time 0 and pwsurv's starting change point"},
      // An end of follow-up before the last change time.
      {"--follow-up 400 --change-times 150,380", "--follow-up",
       "true change time 380 and the largest data time 400"},
      {"--follow-up 400 --change-times 150,380", "--follow-up", "expected a later --follow-up"},
      // Too few records for the change points, and two causes together:
      // no single option is to blame.
      {"--records 10", "change points",
       "pwsurv's starting change point 209 and pwsurv's starting change point 269"},
      {"--records 10", "change points", "stretch the time scale with a smaller --lambda"},
      {"--censoring 0.9 --follow-up 2 --animals 400 --records 300", "change points",
       "0 observed events for 2 change points; expected at least 3 (lower --censoring, lengthen "
       "--follow-up or add --records)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto p = problem_of(words("--out unused " + c.args));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->file, c.where) << pwsurv::describe(*p, "pwsurv-simulate");
    EXPECT_NE(p->message.find(c.what), std::string::npos)
        << pwsurv::describe(*p, "pwsurv-simulate");
  }
}

// The real-valued options at the ends of what a double holds: each either
// draws a set or is refused by a message that names it and says what was
// expected, never one that blames another option; none hangs.
TEST(Errors, ExtremeValuesNameTheirOptionAndWhatWasExpected) {
  struct Case {
    std::string args, where, what;  // where "": the set is drawn
  };
  const Case cases[] = {
      {"--follow-up 1e-300", "--follow-up",
       "is 1e-300; expected 0 for none, or an end of follow-up of 1 or more"},
      {"--follow-up 0.5", "--follow-up", "expected 0 for none, or an end of follow-up of 1"},
      {"--follow-up 5", "--follow-up",
       "observed events for 2 change points; expected at least 3; the cause is an end of "
       "follow-up at 5: expected a later --follow-up (with its default, none, "},
      {"--follow-up 1e300", "", ""},
      {"--rho 1e308", "--rho",
       "true change time 500 and true change time 500 are not more than 60 time units apart"},
      {"--rho 1e308", "--rho",
       "the cause is a Weibull shape of 1e+308: expected a smaller --rho (with its default, 1.5, "
       "the change points have room)"},
      {"--rho 50", "--rho", "expected a smaller --rho"},
      {"--rho 0.2", "--rho", "expected a larger --rho"},
      {"--rho 1e-300", "--rho", "raise --rho"},
      {"--lambda 1e300", "--lambda", "expected a smaller --lambda"},
      {"--lambda 1e300 --change-points 0", "--lambda", "expected a smaller --lambda"},
      {"--lambda 1e-300", "--lambda", "raise --lambda"},
      {"--vara 1e300", "--vara", "use a smaller --vara"},
      {"--vara 1e-300", "", ""},
      {"--multipliers 1e300,1e300", "--multipliers", "expected --multipliers nearer 1"},
      {"--multipliers 1e-300,1e-300", "--multipliers", "raise --multipliers"},
      {"--censoring 0.999999", "--censoring",
       "0 observed events for 2 change points; expected at least 3; the cause is censoring a "
       "fraction of 0.999999 on average: expected a lower --censoring"},
      {"--censoring 0.9999999999999999", "--censoring",
       "censoring a fraction of 0.9999999999999999 on average"},
      {"--fixed-effects 1e300,0,0,0,0", "--fixed-effects", "expected smaller --fixed-effects"},
      {"--covariate-effects 1e300", "--covariate-effects", "smaller --covariate-effects"},
      {"--varr 1e300", "--varr", "smaller --varr"},
      {"--td-fixed 2 --td-fixed-effects 1e300", "--td-fixed-effects",
       "expected smaller --td-fixed-effects"},
      {"--td-covariates 1 --td-covariate-effects 1e300", "--td-covariate-effects",
       "time-dependent covariate effects this large lengthen the times too much"},
      {"--td-random 3 --td-varr 1e300", "--td-varr",
       "time-dependent random-effect variances this large"},
      {"--td-fixed 2 --td-changes 1e300", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto p = problem_of(words("--out unused --animals 400 --records 300 " + c.args));
    if (c.where.empty()) {
      EXPECT_FALSE(p) << pwsurv::describe(*p, "pwsurv-simulate");
      continue;
    }
    ASSERT_TRUE(p);
    EXPECT_EQ(p->file, c.where) << pwsurv::describe(*p, "pwsurv-simulate");
    EXPECT_NE(p->message.find(c.what), std::string::npos)
        << pwsurv::describe(*p, "pwsurv-simulate");
    EXPECT_EQ(pwsurv::exit_status(*p), 2);
  }
}

TEST(Errors, OptionsGivenTwiceAreRefused) {
  for (const char* args : {"--seed 1 --seed 2", "--out a --out=b", "--rho 1 --rho 1",
                           "--td-fixed 2 --td-fixed=3", "--multipliers 1,1 --multipliers 2,2"}) {
    SCOPED_TRACE(args);
    auto parsed = sim::parse_command_line(words(args));
    auto* p = std::get_if<pwsurv::Fault>(&parsed);
    ASSERT_TRUE(p);
    EXPECT_EQ(pwsurv::describe(*p, "pwsurv-simulate"),
              "pwsurv-simulate: " + words(args)[0].substr(0, words(args)[0].find('=')) +
                  ": given twice; expected each option once");
  }
  EXPECT_TRUE(std::holds_alternative<sim::Options>(sim::parse_command_line({"--help", "--help"})));
}

TEST(ChangePoints, StartAtRanksOfObservedEventsOnly) {
  std::vector<sim::Record> records;
  for (auto [time, event] : std::vector<std::pair<int, int>>{
           {50, 1}, {10, 1}, {40, 0}, {30, 1}, {20, 1}, {60, 1}, {70, 1}})
    records.push_back({time, event, {}, {}, {}, 1});
  // Events 10 20 30 50 60 70: q = 6/3 = 2, ranks 2 and 4. The censored 40 does
  // not count.
  EXPECT_EQ(sim::starting_change_points(records, 2), (std::vector<int64_t>{20, 50}));
  EXPECT_EQ(sim::starting_change_points(records, 1), (std::vector<int64_t>{30}));
  EXPECT_EQ(sim::starting_change_points(records, 5), (std::vector<int64_t>{10, 20, 30, 50, 60}));
  EXPECT_TRUE(sim::starting_change_points(records, 6).empty());
}

// -------------------------------------------------------------- the baseline

TEST(Baseline, InversionAndQuantileChangeTimes) {
  sim::Baseline b;
  b.rho = 1.7;
  b.lambda = 0.003;
  std::vector<double> mult = {1.6, 0.5, 2.0};
  for (double t : sim::quantile_change_times(b.rho, b.lambda, mult)) b.tau.push_back(t);
  for (double m : mult) b.rhop.push_back(m);
  ASSERT_EQ(b.pieces(), 4);
  // The default change times sit at the quartiles of the baseline
  // distribution, up to rounding to whole units.
  for (int k = 2; k <= 4; ++k) {
    EXPECT_EQ(b.tau[k], std::round(b.tau[k]));
    EXPECT_NEAR(1.0 - std::exp(-sim::cumulative_hazard(b, b.tau[k])), (k - 1) / 4.0, 0.003);
  }
  for (double h : {0.0, 0.01, 0.2, 0.287, 0.7, 1.38, 3.0, 11.0}) {
    double t = sim::invert_cumulative_hazard(b, h);
    EXPECT_NEAR(sim::cumulative_hazard(b, t), h, 1e-12 * (1 + h)) << h;
  }
  // Continuous across a change time, and (lambda t)^rho with no change points.
  EXPECT_NEAR(sim::cumulative_hazard(b, b.tau[3] - 1e-9), sim::cumulative_hazard(b, b.tau[3]),
              1e-9);
  sim::Baseline w;
  w.rho = 1.5;
  w.lambda = 0.002;
  EXPECT_DOUBLE_EQ(sim::cumulative_hazard(w, 700), std::pow(0.002 * 700, 1.5));
}

// ------------------------------------------------------ statistical checks
// Fixed seeds; thresholds are about four standard errors.

double cdf_at(const std::vector<sim::Record>& recs, double t, int fixed_level) {
  int n = 0, below = 0;
  for (const sim::Record& r : recs)
    if (r.fixed.empty() || r.fixed[0] == fixed_level) {
      ++n;
      below += r.time <= t;
    }
  return static_cast<double>(below) / n;
}

TEST(Statistics, EventTimesFollowThePiecewiseHazard) {
  // One two-level fixed effect and nothing else random: ceil(T) <= t exactly
  // when T <= t, so the empirical distribution at whole t estimates F(t).
  sim::Dataset d = simulate_ok(options_from(
      "--animals 20000 --records 20000 --fixed 2 --fixed-effects 0.7 --covariates 0 --random 0 "
      "--vara 0 --censoring 0 --seed 11"));
  const sim::Baseline& b = d.truth.base;
  ASSERT_EQ(b.pieces(), 3);
  for (double t : {80.0, b.tau[2], 350.0, b.tau[3], 600.0, 1000.0, 1600.0}) {
    double h = sim::cumulative_hazard(b, t);
    EXPECT_NEAR(cdf_at(d.records, t, 1), 1.0 - std::exp(-h), 0.02) << "level 1, t=" << t;
    EXPECT_NEAR(cdf_at(d.records, t, 2), 1.0 - std::exp(-h * std::exp(0.7)), 0.02)
        << "level 2, t=" << t;
  }
}

TEST(Statistics, WeibullMedianWithoutChangePoints) {
  sim::Dataset d = simulate_ok(
      options_from("--animals 20000 --records 20000 --fixed 0 --covariates 0 --random 0 --vara 0 "
                   "--change-points 0 --censoring 0 --rho 1.8 --lambda 0.004 --seed 3"));
  std::vector<int64_t> t;
  for (const auto& r : d.records) t.push_back(r.time);
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  double median = std::pow(std::log(2.0), 1 / 1.8) / 0.004;
  EXPECT_NEAR(static_cast<double>(t[t.size() / 2]), median, 0.02 * median);
  EXPECT_EQ(d.events, 20000);
}

TEST(Statistics, CensoredFractionIsAsRequested) {
  struct Case {
    std::string args;
    double fraction;
  };
  const Case cases[] = {
      {"--censoring 0.1", 0.1},
      {"--censoring 0.35", 0.35},
      {"--censoring 0.6 --lambda 0.001", 0.6},
      {"--censoring 0.3 --follow-up 900", 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    sim::Dataset d = simulate_ok(options_from("--animals 6000 --records 5000 " + c.args));
    EXPECT_NEAR(d.censored_fraction, c.fraction, 0.03);
    int64_t longest = 0;
    for (const auto& r : d.records) longest = std::max(longest, r.time);
    if (c.args.find("follow-up") != std::string::npos) {
      EXPECT_LE(longest, 900);
    }
  }
}

TEST(Statistics, CensoringCarriesNoInformation) {
  // With half the records censored, the Kaplan-Meier estimate must still
  // recover the true survival curve; censoring events at a fraction of their
  // own time would pull it far off.
  sim::Dataset d = simulate_ok(
      options_from("--animals 20000 --records 20000 --fixed 0 --covariates 0 --random 0 --vara 0 "
                   "--censoring 0.5 --seed 5"));
  EXPECT_NEAR(d.censored_fraction, 0.5, 0.02);
  std::map<int64_t, std::pair<int, int>> at;  // time -> (events, censored)
  for (const auto& r : d.records) (r.event ? at[r.time].first : at[r.time].second)++;
  int at_risk = static_cast<int>(d.records.size());
  double surv = 1.0;
  std::map<int64_t, double> km;
  for (const auto& [t, ec] : at) {
    surv *= 1.0 - static_cast<double>(ec.first) / at_risk;
    at_risk -= ec.first + ec.second;
    km[t] = surv;
  }
  auto km_at = [&](double t) {
    auto it = km.upper_bound(static_cast<int64_t>(t));
    return it == km.begin() ? 1.0 : std::prev(it)->second;
  };
  const sim::Baseline& b = d.truth.base;
  for (double t : {100.0, b.tau[2], 400.0, b.tau[3], 700.0, 1000.0})
    EXPECT_NEAR(km_at(t), std::exp(-sim::cumulative_hazard(b, t)), 0.025) << "t=" << t;
}

TEST(Statistics, GeneticValuesFollowThePedigree) {
  sim::Dataset d = simulate_ok(options_from("--animals 20000 --records 2000 --vara 0.5 --seed 9"));
  const auto& a = d.truth.genetic;
  double n0 = 0, s0 = 0, ss0 = 0, n1 = 0, ss1 = 0;
  for (const auto& p : d.pedigree) {
    if (p.sire == 0) {
      n0 += 1;
      s0 += a[p.animal];
      ss0 += a[p.animal] * a[p.animal];
    } else {
      double m = a[p.animal] - 0.5 * (a[p.sire] + a[p.dam]);
      n1 += 1;
      ss1 += m * m;
    }
  }
  ASSERT_GT(n0, 4000);
  EXPECT_NEAR(s0 / n0, 0.0, 0.05);
  EXPECT_NEAR(ss0 / n0, 0.5, 0.5 * 0.08);    // founders: vara
  EXPECT_NEAR(ss1 / n1, 0.25, 0.25 * 0.05);  // Mendelian sampling: vara / 2
}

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
  const sim::Baseline& b = d.truth.base;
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
  const sim::Baseline& b = d.truth.base;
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

// ---------------------------------------------------------------- the program

// Runs the program through the shell, after `setup` (shell commands, such
// as a limit on the size of files).
int run(const std::string& args, const fs::path& out, const fs::path& err,
        const std::string& setup = "") {
  std::string cmd = "(" + setup + "exec " + std::string(SIMULATE_BINARY) + " " + args + ") >" +
                    out.string() + " 2>" + err.string() + " </dev/null";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, ExitStatusAndMessages) {
  TempDir tmp;
  const fs::path out = tmp / "out.txt", err = tmp / "err.txt";
  EXPECT_EQ(run("--help", out, err), 0);
  EXPECT_NE(slurp(out).find("Usage: pwsurv-simulate"), std::string::npos);

  EXPECT_EQ(run("--animals 2 --out " + (tmp / "x").string(), out, err), 2);
  EXPECT_EQ(slurp(err).rfind("pwsurv-simulate: --animals: is 2; expected 3..1073741823", 0), 0u)
      << slurp(err);
  EXPECT_FALSE(fs::exists(tmp / "x"));

  EXPECT_EQ(run("--lambda 0.05 --out " + (tmp / "x").string(), out, err), 2);
  EXPECT_NE(slurp(err).find("pwsurv-simulate: --lambda: time 0 and true change time"),
            std::string::npos)
      << slurp(err);

  // Files that cannot be written: status 3 and one line naming the file and
  // the reason. A file size limit stands in for a full disk: every file is
  // written under a temporary name first, so nothing half-written is left.
  std::ofstream(tmp / "plain").put('x');
  EXPECT_EQ(run("--out " + (tmp / "plain" / "sub").string(), out, err), 3);
  EXPECT_EQ(slurp(err).rfind("pwsurv-simulate: " + (tmp / "plain" / "sub").string() +
                                 ": cannot write: cannot create the folder: ",
                             0),
            0u)
      << slurp(err);
  fs::create_directories(tmp / "limited");
  EXPECT_EQ(run("--out " + (tmp / "limited").string(), out, err, "trap '' XFSZ; ulimit -f 1; "), 3);
  EXPECT_EQ(slurp(err), "pwsurv-simulate: " + (tmp / "limited" / "ped.txt").string() +
                            ": cannot write: " + std::strerror(EFBIG) + "\n");
  EXPECT_TRUE(listing(tmp / "limited").empty());

  EXPECT_EQ(run("--animals 400 --records 300 --out " + (tmp / "ok").string(), out, err), 0)
      << slurp(err);
  EXPECT_TRUE(slurp(err).empty());
  for (const char* name : kFiles)
    EXPECT_EQ(fs::exists(tmp / "ok" / name), std::string(name) != "tdep.txt") << name;

  // Time-dependent covariate values are written, with a warning that pwsurv
  // reads that field otherwise.
  EXPECT_EQ(run("--animals 400 --records 300 --td-covariates 2 --td-changes 1 --out " +
                    (tmp / "td").string(),
                out, err),
            0)
      << slurp(err);
  EXPECT_EQ(slurp(err),
            "pwsurv-simulate: warning: tdep.txt gives the time-dependent covariates their values, "
            "a field pwsurv reads as a position in 1..2 and refuses outside that range\n");
  EXPECT_TRUE(fs::exists(tmp / "td" / "tdep.txt"));
}

// --out over a folder that a run is using, or that holds a run's results:
// refused with status 5 before anything is written. A folder that holds only
// an earlier simulated set is written over.
TEST(Program, RefusesAFolderOfARun) {
  TempDir tmp;
  const fs::path out = tmp / "out.txt", err = tmp / "err.txt", dir = tmp / "run";
  const std::string args = "--animals 400 --records 300 --out " + dir.string();
  ASSERT_EQ(run(args, out, err), 0) << slurp(err);
  const std::string data = slurp(dir / "data.txt");
  // An earlier set of the same folder is written over.
  EXPECT_EQ(run(args + " --seed 8", out, err), 0) << slurp(err);
  EXPECT_NE(slurp(dir / "data.txt"), data);
  struct Case {
    const char* what;
    std::vector<std::string> results;  // files a run wrote
    bool running;                      // a run holds sortida's lock
    std::string says;
  };
  const Case cases[] = {
      {"a finished run",
       {"sortida", "posterior", "solutions", "samples"},
       false,
       ": holds the results of a run (posterior, samples, solutions, ...), which new data written "
       "here would be paired with; expected a folder without a run's results"},
      {"a run of two chains stopped early",
       {"samples1", "samples2"},
       false,
       ": holds the results of a run (samples1, samples2)"},
      {"a run going", {}, true, ": a run (process "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : c.results) pwsurv::testing::write_file(dir / name, "x\n");
    std::optional<pwsurv::testing::LockHolder> holder;
    if (c.running) {
      holder.emplace((dir / "sortida").string(), "pwsurv");
      ASSERT_TRUE(holder->holding());
    }
    const std::vector<std::string> before = listing(dir);
    const std::string previous = slurp(dir / "data.txt");
    EXPECT_EQ(run(args + " --seed 9", out, err), 5);
    const std::string e = slurp(err);
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.rfind("pwsurv-simulate: " + dir.string() + c.says, 0), 0u) << e;
    if (c.running) {
      EXPECT_NE(e.find(std::to_string(holder->pid()) +
                       ", pwsurv) is using this folder (its sortida is locked)"),
                std::string::npos)
          << e;
    }
    EXPECT_EQ(listing(dir), before);
    EXPECT_EQ(slurp(dir / "data.txt"), previous);
    holder.reset();
    for (const std::string& name : c.results) fs::remove(dir / name);
    fs::remove(dir / "sortida");
  }
  // The library's writer refuses it too.
  pwsurv::testing::write_file(dir / "coda_chain3.txt", "x\n");
  auto p = sim::write_files(simulate_ok(options_from("--animals 300 --records 300")), dir.string());
  ASSERT_TRUE(p);
  EXPECT_EQ(pwsurv::exit_status(*p), 5);
}

// A folder that holds files of the names this program writes, but no earlier
// simulated set (whose truth.txt is always there), is someone's data: refused
// with status 5, the files untouched. An empty sortida, which a refused run
// leaves, is no run's result.
TEST(Program, NeverReplacesSomeonesData) {
  TempDir tmp;
  const fs::path out = tmp / "out.txt", err = tmp / "err.txt";
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // in the folder before
    int status;
    std::string says;  // after "pwsurv-simulate: DIR: "
  };
  const Case cases[] = {
      {"one's own data file",
       {{"data.txt", "real\n"}},
       5,
       "holds data.txt, which a new set would replace, and it is not of an earlier simulated set "
       "(the folder holds no truth.txt, which every set has); expected a folder holding an "
       "earlier set or none of the files pwsurv-simulate writes: give another --out, or move it "
       "away"},
      {"one's own inputs",
       {{"stdin", "param.txt\n"}, {"param.txt", "real\n"}, {"ped.txt", "real\n"}},
       5,
       "holds param.txt, ped.txt, stdin, which a new set would replace, and they are not"},
      {"an earlier set", {{"truth.txt", "rho 1\n"}, {"data.txt", "real\n"}}, 0, ""},
      {"other files only", {{"notes.txt", "real\n"}}, 0, ""},
      {"an empty sortida", {{"sortida", ""}}, 0, ""},
      {"a sortida with a run's trace",
       {{"sortida", "trace\n"}},
       5,
       "holds the results of a run (sortida)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = tmp / "u";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, text] : c.files) pwsurv::testing::write_file(dir / name, text);
    const std::vector<std::string> before = listing(dir);
    EXPECT_EQ(run("--animals 300 --records 300 --out " + dir.string(), out, err), c.status)
        << slurp(err);
    const std::string e = slurp(err);
    if (c.status == 0) {
      EXPECT_EQ(e, "");
      EXPECT_NE(slurp(dir / "data.txt"), "real\n");
      EXPECT_TRUE(fs::exists(dir / "truth.txt"));
      continue;
    }
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.rfind("pwsurv-simulate: " + dir.string() + ": " + c.says, 0), 0u) << e;
    EXPECT_EQ(listing(dir), before);
    for (const auto& [name, text] : c.files) EXPECT_EQ(slurp(dir / name), text) << name;
  }
}

// Memory that runs out, while drawing or while writing: one line saying so
// and status 2, never an abort; a folder this run created is removed, one
// that was there is left as it was.
TEST(Program, RunningOutOfMemoryIsOneLineAndStatusTwo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than these limits leave";
#endif
  TempDir tmp;
  const fs::path out = tmp / "out.txt", err = tmp / "err.txt", dir = tmp / "s";
  const std::string args = "--animals 200000 --records 100000 --out " + dir.string();
  ASSERT_EQ(run("--animals 300 --records 300 --out " + (tmp / "earlier").string(), out, err), 0);
  enum State { kAbsent, kEmpty, kEarlierSet };
  bool ran_out = false;
  // Limits of the address space in KiB, from one in which the set cannot be
  // drawn to one in which it is written.
  for (int limit : {20000, 40000, 50000, 400000})
    for (State state : {kAbsent, kEmpty, kEarlierSet}) {
      SCOPED_TRACE(std::to_string(limit) + " KiB, folder " + std::to_string(state));
      fs::remove_all(dir);
      if (state == kEmpty) fs::create_directories(dir);
      if (state == kEarlierSet) fs::copy(tmp / "earlier", dir);
      const std::vector<std::string> before =
          state == kAbsent ? std::vector<std::string>{} : listing(dir);
      const std::string data = state == kEarlierSet ? slurp(dir / "data.txt") : "";
      const int status = run(args, out, err, "ulimit -v " + std::to_string(limit) + "; ");
      const std::string e = slurp(err);
      if (status == 0) {
        EXPECT_TRUE(fs::exists(dir / "truth_animals.txt"));
        continue;
      }
      ran_out = true;
      EXPECT_EQ(status, 2) << e;
      EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
      EXPECT_EQ(e.rfind("pwsurv-simulate: ran out of memory while ", 0), 0u) << e;
      EXPECT_EQ(fs::exists(dir), state != kAbsent);
      if (state != kAbsent) {
        EXPECT_EQ(listing(dir), before);
      }
      if (state == kEarlierSet) {
        EXPECT_EQ(slurp(dir / "data.txt"), data);
      }
    }
  EXPECT_TRUE(ran_out);
  EXPECT_TRUE(fs::exists(dir / "truth_animals.txt"));  // with enough memory, the set
}

// Standard output a pipe whose reader has closed, SIGPIPE ignored (as
// prepare_process() leaves it): the write fails with EPIPE, and that is
// status 3 with one line, the files written all the same.
TEST(Program, APipeWhoseReaderHasClosedIsStatusThree) {
  TempDir tmp;
  const std::string broken =
      "pwsurv-simulate: standard output cannot be written: " + std::string(std::strerror(EPIPE)) +
      "\n";
  struct Case {
    std::vector<std::string> args;
    const char* written;  // a file the run writes all the same, or nullptr
  };
  const std::string dir = (tmp / "set").string();
  const Case cases[] = {
      {{"--help"}, nullptr},
      {{"--animals", "300", "--records", "300", "--out", dir}, "data.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::string err = (tmp / "err.txt").string();
    EXPECT_EQ(pwsurv::testing::run_into_closed_pipe(SIMULATE_BINARY, c.args, err), 3);
    EXPECT_EQ(slurp(err), broken);
    if (c.written) {
      EXPECT_TRUE(fs::exists(fs::path(dir) / c.written));
    }
  }
}

TEST(Program, StandardOutputThatCannotBeWrittenIsStatusThree) {
  TempDir tmp;
  const fs::path err = tmp / "err.txt";
  const std::string cannot =
      "pwsurv-simulate: standard output cannot be written: " + std::string(std::strerror(ENOSPC)) +
      "\n";
  EXPECT_EQ(run("--help", "/dev/full", err), 3);
  EXPECT_EQ(slurp(err), cannot);
  EXPECT_EQ(run("--help", "/dev/null", err), 0);
  EXPECT_EQ(slurp(err), "");
  // The line saying what was written: the files are there all the same.
  const fs::path dir = tmp / "set";
  EXPECT_EQ(run("--animals 300 --records 300 --out " + dir.string(), "/dev/full", err), 3);
  EXPECT_EQ(slurp(err), cannot);
  EXPECT_TRUE(fs::exists(dir / "data.txt"));
}

}  // namespace
