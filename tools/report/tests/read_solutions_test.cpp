// pwsurv-report's reader of a run's solutions: read back, and held to every
// row the run's parameter file declares.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "report.h"
#include "report_fixtures.h"
#include "report_parts.h"
#include "support/binaries.h"
#include "textio/run_lock.h"
#include "xml_check.h"

namespace pwsurv {
namespace {

using namespace report_testing;

// Reads one row or more of each kind, then goes through texts that must be refused, and checks the
// line and the wording of each fault.
TEST(ReportFiles, SolutionsReadBack) {
  std::vector<SolutionRow> rows;
  ASSERT_FALSE(
      parse_solutions("kind effect level mean psd rcr reliability\n"
                      "fixed 1 2 0.25 0.1 NA NA\n"
                      "covariate 1 NA -0.5 0.02 NA NA\r\n"
                      "random 2 7 0.125 0.3 NA NA\n"
                      "animal 1 12 -0.75 0.4 0.47236655274101469 0.61\n"
                      "animal 1 13 0 0 1 NA\n",
                      "solutions", rows));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].kind, "fixed");
  EXPECT_EQ(rows[0].level, 2);
  // A covariate has no levels: its NA is stored as level 0, which no real level can be, since
  // levels are positive.
  EXPECT_EQ(rows[1].level, 0);
  EXPECT_EQ(rows[1].mean, -0.5);
  EXPECT_EQ(rows[2].effect, 2);
  EXPECT_EQ(rows[3].reliability, 0.61);
  // NA in the numeric columns reads as NaN, so a missing reliability cannot be confused with a
  // reliability of 0.
  EXPECT_TRUE(std::isnan(rows[4].reliability));
  EXPECT_TRUE(std::isnan(rows[0].rcr));

  const std::string head = "kind effect level mean psd rcr reliability\n";
  const std::pair<std::string, const char*> bad[] = {
      {"", "the file is empty; expected the header"},  // not even the header: no run's file
      {head, ""},  // the header alone: a run without samples writes no row
      {"kind effect\n", "line 1: expected the header"},
      {head + "fixed 1 2 0.25\n", "line 2: expected \"kind effect level"},
      {head + "herd 1 2 0.25 0.1 NA NA\n", "line 2: kind: expected fixed"},
      {head + "fixed 0 2 0.25 0.1 NA NA\n", "line 2: effect: expected a positive integer"},
      {head + "animal 1 x 0.25 0.1 NA NA\n", "line 2: level: expected a positive integer"},
      {head + "animal 1 3 0.25 0.1 1.2 high\n", "line 2: reliability: expected a number or NA"},
  };
  for (const auto& [text, says] : bad) {
    const std::optional<Fault> f = parse_solutions(text, "solutions", rows);
    if (*says == '\0') {
      // No fault is expected here, and the loop moves on before f is dereferenced below.
      EXPECT_FALSE(f) << text;
      continue;
    }
    ASSERT_TRUE(f) << text;
    // The line number is put in front of the message, so one search checks both.
    EXPECT_NE(("line " + std::to_string(f->line) + ": " + f->message).find(says), std::string::npos)
        << f->message;
  }
}

// solutions must hold a row for every level and animal that the run's
// parameter file declares, in order; the time-dependent rows, which only
// pwsurv-adaptive writes, all or none.
TEST(ReportFiles, SolutionsMustHoldEveryRowTheRunDeclares) {
  // Each effect gives a kind, an effect number and its first and last level. Fixed levels 2 to 3,
  // one covariate and random levels 1 to 2 make the 5 effect levels that the messages quote.
  ExpectedRows expected;
  expected.effects = {{"fixed", 1, 2, 3}, {"covariate", 1, 0, 0}, {"random", 1, 1, 2}};
  expected.timedep = {{"tdfixed", 1, 2, 2}};
  expected.animals = 3;
  // This header has an eighth column, index, which the header of the test above lacks; the reader
  // takes both.
  const std::string head = "kind effect level mean psd rcr reliability index\n";
  const std::string effects =
      "fixed 1 2 0.1 0.1 NA NA NA\nfixed 1 3 0.2 0.1 NA NA NA\ncovariate 1 NA 0.3 0.1 NA NA NA\n"
      "random 1 1 0.1 0.1 NA NA NA\nrandom 1 2 -0.1 0.1 NA NA NA\n";
  const std::string td = "tdfixed 1 2 0.4 0.1 NA NA NA\n";
  // Takes the animal numbers as a list, so that a case can leave some out, swap them or add one.
  auto animals = [](std::vector<int> which) {
    std::string t;
    for (int a : which) t += "animal 1 " + std::to_string(a) + " 0.1 0.2 1.1 0.4 99.5\n";
    return t;
  };
  struct Case {
    const char* what;
    std::string text;
    bool known;        // the parameter file was read
    bool has_draws;    // the chains hold draws
    const char* says;  // nullptr: whole
    int line;
  };
  const Case cases[] = {
      {"whole, as pwsurv writes it", head + effects + animals({1, 2, 3}), true, true, nullptr, 0},
      {"whole, as pwsurv-adaptive writes it with time-dependent effects",
       head + effects + td + animals({1, 2, 3}), true, true, nullptr, 0},
      {"the header alone of a run without samples", head, true, false, nullptr, 0},
      {"the header alone of a run with samples", head, true, true,
       "holds the header alone, but the run has samples; expected a row for every level and animal "
       "(the 5 effect levels and 3 animals that param.txt declares)",
       0},
      {"the header alone, the parameter file unknown", head, false, true,
       "holds the header alone, but the run has samples", 0},
      {"cut short in the effects", head + effects.substr(0, effects.find("random")), true, true,
       "ends after line 4 (3 rows), but expected the row \"random 1 1 ...\" next", 0},
      {"cut short in the animals", head + effects + animals({1}), true, true,
       "ends after line 7 (6 rows), but expected the row \"animal 1 2 ...\" next", 0},
      {"a level left out", head + effects.substr(effects.find("fixed 1 3")) + animals({1, 2, 3}),
       true, true, "expected the row \"fixed 1 2 ...\", found \"fixed 1 3 ...\"", 2},
      {"animals out of order", head + effects + animals({1, 3, 2}), true, true,
       "expected the row \"animal 1 2 ...\", found \"animal 1 3 ...\"", 8},
      {"a row too many", head + effects + animals({1, 2, 3, 4}), true, true,
       "holds the row \"animal 1 4 ...\" after the last of the 5 effect levels and 3 animals", 10},
      {"time-dependent rows where none are declared", head + effects + td + animals({1, 2, 3}),
       true, true, "expected the row \"animal 1 1 ...\", found \"tdfixed 1 2 ...\"", 7},
      {"cut short, the parameter file unknown", head + effects + animals({1}), false, true, nullptr,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SolutionRow> rows;
    // Every text here parses; whether rows are missing or out of order is found only by
    // check_solutions.
    ASSERT_FALSE(parse_solutions(c.text, "solutions", rows));
    ExpectedRows declared = expected;
    // The case is picked by the start of its description, so rewording that text also means
    // changing this test. With timedep still declared, its tdfixed row would be accepted. Only the
    // copy is changed, so other cases keep the full declaration.
    if (std::string(c.what).starts_with("time-dependent rows where")) declared.timedep.clear();
    const std::optional<Fault> f =
        check_solutions(rows, "solutions", c.known ? &declared : nullptr, "param.txt", c.has_draws);
    if (!c.says) {
      EXPECT_FALSE(f) << f->message;
      continue;
    }
    ASSERT_TRUE(f);
    EXPECT_EQ(f->file, "solutions");
    EXPECT_EQ(f->line, c.line) << f->message;
    EXPECT_NE(f->message.find(c.says), std::string::npos) << f->message;
  }
}

}  // namespace
}  // namespace pwsurv
