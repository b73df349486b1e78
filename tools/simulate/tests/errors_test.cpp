// Requests that cannot be honoured: each names the option at fault and what
// was expected.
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

// ------------------------------------------------------------------ errors

TEST(Errors, ImpossibleRequestsAreRefused) {
  // The two lists hold 95 and 6 effects, so each row value is legal by itself: 6 is under the cap
  // of 10 random effects and a level count of 3 is the least --random takes. Only their sum, 101,
  // breaks the limit of 100 together. No comma goes before the first item, since an empty item
  // would be refused as a bad list instead.
  std::string many_fixed = "--fixed ", six_random = "--random ";
  for (int i = 0; i < 95; ++i) many_fixed += (i ? ",2" : "2");
  for (int i = 0; i < 6; ++i) six_random += (i ? ",3" : "3");
  // args is split into words as a shell would see simple options. where must equal the fault's
  // file field exactly, while what need only occur somewhere in its message.
  struct Case {
    std::string args, where, what;
  };
  // Some expected numbers follow from level counts and defaults. Levels 3,2 need (3-1)+(2-1) = 3
  // effects, so two values are refused with "expected 3". With the default 1200 records, one
  // time-dependent factor and one covariate need 1200 x 2 = 2400 lines, so 2000 is too few. The
  // row with 1500 lines clears its minimum of 1200 and is refused for another reason: its one
  // factor has a single level, so no value can change.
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
    // --out is required, so it is supplied here to keep its absence from being the fault reported.
    // It goes first so that the row with a bare --records still ends the command line and really
    // lacks a value.
    std::vector<std::string> args = words("--out unused " + c.args);
    auto p = problem_of(args);
    // The lines below dereference p, so a row that is wrongly accepted has to end the test here.
    ASSERT_TRUE(p);
    // For a bad request the file field carries the option's name, or "command line" for an unknown
    // option, rather than a path.
    EXPECT_EQ(p->file, c.where) << pwsurv::describe(*p, "pwsurv-simulate");
    EXPECT_NE(p->message.find(c.what), std::string::npos)
        << pwsurv::describe(*p, "pwsurv-simulate");
  }
  // The rows above all pass --out; this request is valid except for leaving it out.
  auto no_out = problem_of({"--records", "100"});
  ASSERT_TRUE(no_out);
  EXPECT_EQ(no_out->file, "--out");
}

// Each problem names the option the user gave that causes it, not a
// neighbour: a drawn time beyond pwsurv's largest is blamed on whichever of
// the baseline, the effects and the variances made it that long.
TEST(Errors, ProblemsNameTheOptionThatCausesThem) {
  // 101 random effects exceed the limit of 100 without help from the --td-fixed 3 given in the
  // same row, so the blame must fall on --td-random and not on the option that comes first.
  std::string many_td_random = "--td-random ";
  for (int i = 0; i < 101; ++i) many_td_random += (i ? ",2" : "2");
  // where may name two options joined by ", " when the fault needs both of them.
  struct Case {
    std::string args, where, what;
  };
  // The rows reach the limit on times from different sides: a small --rho or --lambda, strongly
  // negative fixed effects, large covariate effects or large variances. The largest time,
  // 2147483647, is the top of a signed 32-bit integer. The rows with 1073741000 levels are about
  // the number of levels instead, and must be refused with that number in the message.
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
    // The refusal must come from the request itself, not from trying to write the data set to the
    // directory given.
    EXPECT_NE(p->kind, pwsurv::FaultKind::write);
  }
}

// No room for the change-point sampler: the problem names the option given
// whose default alone would have left room, and what was expected of it;
// "change points" with the general advice when no single one would.
TEST(Errors, NoRoomForTheChangePointSampler) {
  // where is either an option or the plain words "change points", which stand for a fault that no
  // single option explains.
  struct Case {
    std::string args, where, what;
  };
  // Neighbouring points must be more than 60 units apart, and exactly 60 is refused: with 10
  // records the starting points 209 and 269 differ by just 60. True times 300 and 340 leave 40,
  // and a last time of 400 leaves 20 after 380. The pair 70,300 passes as true times, so that row
  // reaches the check on the sampler's own starting points. A command line appears twice where two
  // separate parts of one message are checked.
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
    // Each row must be refused, including those whose options are all within their own ranges,
    // because the lack of room shows only in the times that result.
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
  // For a row that must be drawn, what is left empty too, as there is no message to search.
  struct Case {
    std::string args, where, what;  // where "": the set is drawn
  };
  // With a huge shape the Weibull times crowd together at 1/lambda, here 1/0.002 = 500, which is
  // why both true change times print as 500. The censoring 0.9999999999999999 is still a double
  // below 1, so it passes the range check, and the message has to print it in full instead of
  // rounding it to 1. The row for --follow-up 5 starts its text after the number of events, so
  // that count is not pinned.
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
    // No row may set --out, --animals or --records itself, since an option given twice is refused
    // before its value matters.
    auto p = problem_of(words("--out unused --animals 400 --records 300 " + c.args));
    // These rows expect success, and must skip the checks below, which need a fault to look at.
    if (c.where.empty()) {
      // The streamed text is evaluated only when the expectation fails, that is when p holds a
      // fault, so *p is not read on an empty result.
      EXPECT_FALSE(p) << pwsurv::describe(*p, "pwsurv-simulate");
      continue;
    }
    ASSERT_TRUE(p);
    EXPECT_EQ(p->file, c.where) << pwsurv::describe(*p, "pwsurv-simulate");
    EXPECT_NE(p->message.find(c.what), std::string::npos)
        << pwsurv::describe(*p, "pwsurv-simulate");
    // A refused request must end the program with status 2, whichever option is at fault.
    EXPECT_EQ(pwsurv::exit_status(*p), 2);
  }
}

// Repeats are caught while parsing, so the parser is called directly. Going through the usual
// "--out unused" prefix would add a third --out to one of the rows.
TEST(Errors, OptionsGivenTwiceAreRefused) {
  // The forms "--x v" and "--x=v" count as the same option, and repeating the same value, as in
  // --rho 1 --rho 1, is refused as well.
  for (const char* args : {"--seed 1 --seed 2", "--out a --out=b", "--rho 1 --rho 1",
                           "--td-fixed 2 --td-fixed=3", "--multipliers 1,1 --multipliers 2,2"}) {
    SCOPED_TRACE(args);
    auto parsed = sim::parse_command_line(words(args));
    // The parser returns either options or a fault; get_if gives null when the line was accepted,
    // which the next check turns into a failure.
    auto* p = std::get_if<pwsurv::Fault>(&parsed);
    ASSERT_TRUE(p);
    // The whole text is compared, with the option's name taken from the first word of the row, cut
    // at any '='. For "--out a --out=b" it reads "pwsurv-simulate: --out: given twice; expected
    // each option once".
    EXPECT_EQ(pwsurv::describe(*p, "pwsurv-simulate"),
              "pwsurv-simulate: " + words(args)[0].substr(0, words(args)[0].find('=')) +
                  ": given twice; expected each option once");
  }
  // --help is the exception: repeated, and without --out, it still parses to options.
  EXPECT_TRUE(std::holds_alternative<sim::Options>(sim::parse_command_line({"--help", "--help"})));
}

// For n observed events and k change points the step is q = n / (k + 1) in whole numbers, and
// point j is the event of rank j x q in order of time. The records are listed out of order, so the
// result also depends on sorting. If the censored 40 counted, k = 2 would give 20 and 40 instead
// of 20 and 50.
TEST(ChangePoints, StartAtRanksOfObservedEventsOnly) {
  std::vector<sim::Record> records;
  for (auto [time, event] : std::vector<std::pair<int, int>>{
           {50, 1}, {10, 1}, {40, 0}, {30, 1}, {20, 1}, {60, 1}, {70, 1}})
    records.push_back({time, event, {}, {}, {}, 1});
  // Events 10 20 30 50 60 70: q = 6/3 = 2, ranks 2 and 4. The censored 40 does
  // not count.
  EXPECT_EQ(sim::starting_change_points(records, 2), (std::vector<int64_t>{20, 50}));
  // q = 6/2 = 3, so the one point is the third event, 30.
  EXPECT_EQ(sim::starting_change_points(records, 1), (std::vector<int64_t>{30}));
  // q = 6/6 = 1, the smallest usable step: the points are the first five events, and 70 stays
  // beyond the last point.
  EXPECT_EQ(sim::starting_change_points(records, 5), (std::vector<int64_t>{10, 20, 30, 50, 60}));
  // q = 6/7 = 0, so there is no rank to start from and the result is empty. At least k + 1
  // observed events are needed, which matches the "expected at least 3" for 2 change points in the
  // messages above.
  EXPECT_TRUE(sim::starting_change_points(records, 6).empty());
}

}  // namespace
