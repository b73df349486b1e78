// Every data set is the same, byte for byte, for the same options and seed.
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

}  // namespace
