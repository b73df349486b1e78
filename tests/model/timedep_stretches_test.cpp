// pwsurv-adaptive's reading of the time-dependent file: entries that hold
// from a time on, cut each record's time into stretches; and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model.h"
#include "support/models.h"

namespace pwsurv {
namespace {

// Three records of times 100, 50 and 200; time-dependent effects: fixed
// (3 levels), covariate, random (5 levels).
Model stretch_model(int32_t ntdrec) {
  Model m;
  // Both tests pass as ntdrec the number of lines in the text they go on to read.
  m.cfg = testing::timedep_counts(3, ntdrec);
  derive_counts(m.cfg);
  prepare_records(m);
  // Records count from 1, so element 0 is only a filler.
  m.rec.time = {0, 100, 50, 200};
  return m;
}

std::optional<LoadStop> read(Model& m, const std::string& text) {
  TextSource src("td.txt", text);
  return read_timedep_stretches(m, src);
}

TEST(TimeDependentStretches, EntriesCutTheTimeIntoStretches) {
  Model m = stretch_model(8);
  // Lines are record, effect, starting time, and level or value. They are out of time order on
  // purpose: record 1's entry from 60 comes before its entry from 30.
  auto stop = read(m,
                   "1 1 1 2\n"      // fixed level 2 from the start (1 means the start)
                   "1 3 0 4\n"      // random level 4
                   "1 1 60 3\n"     // fixed level 3 from time 60
                   "1 2 30 -1.5\n"  // the covariate from 30 (0 before)
                   "2 1 0 1\n"
                   "2 3 0 5\n"
                   "3 3 0 1\n"
                   "3 1 0 2\n");
  ASSERT_FALSE(stop) << stop->fault.message;
  const Stretches s = stretches_of(m.cfg, m.rec, m.td, 1);
  // One stretch per distinct starting time of record 1; the entry given from time 1 counts as 0
  // and adds no cut of its own.
  EXPECT_EQ(s.start, (std::vector<int32_t>{0, 30, 60}));
  EXPECT_EQ(s.end, 100);
  ASSERT_EQ(s.value.size(), 3u);
  // Each row holds the values in effect order. At 30 only the covariate changes and at 60 only the
  // fixed level; the rest carry over.
  EXPECT_EQ(s.value[0], (std::vector<double>{2, 0, 4}));
  EXPECT_EQ(s.value[1], (std::vector<double>{2, -1.5, 4}));
  EXPECT_EQ(s.value[2], (std::vector<double>{3, -1.5, 4}));
  const Stretches two = stretches_of(m.cfg, m.rec, m.td, 2);
  EXPECT_EQ(two.start, (std::vector<int32_t>{0}));
  // Record 2 has no covariate entry, which is accepted and reads as 0; a missing level is refused,
  // as the next test shows.
  EXPECT_EQ(two.value[0], (std::vector<double>{1, 0, 5}));
}

TEST(TimeDependentStretches, BadEntriesAreRefusedNamingRecordEffectAndTime) {
  // Gives records 2 and 3 the levels they need, so the fault lies in the case's own lines. It is
  // appended after them, which keeps their line numbers.
  const std::string complete = "2 1 0 1\n2 3 0 5\n3 1 0 2\n3 3 0 1\n";
  struct Case {
    std::string text;
    // 0 where an entry is missing, since no one line is at fault.
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"4 1 0 1\n", 1, "the record number is 4; it must lie in 1..3"},
      {"1 4 0 1\n", 1, "the effect number is 4; it must lie in 1..3"},
      {"1 1 0 4\n", 1, "the level is 4; it must be a whole number in 1..3 for effect 1"},
      {"1 3 0 2.5\n", 1, "the level is 2.5; it must be a whole number in 1..5 for effect 3"},
      {"1 1 -3 1\n", 1, "the starting time is -3"},
      {"1 1 100 1\n", 1, "holds from time 100, but record 1 ends at time 100"},
      {"1 2 0 inf\n", 1,
       "the value of time-dependent covariate 1 is inf; it must be a finite single-precision "
       "number"},
      {"1 2 0 1e308\n", 1,
       "the value of time-dependent covariate 1 is 1e+308; it must be a finite"},
      {"1 2 0 1e39\n", 1, "covariate 1 is 1e+39; it must be a finite"},
      {"1 2 0 0,5\n", 1,
       "time-dependent record 1: the line holds 5 values where a record has 4 (record, effect, "
       "starting time, level or value); commas separate values, so a decimal comma (0,5) reads "
       "as two values: write 0.5"},
      {"1 1 0 1\n1 3 0 2\n1 1 1 2\n", 3,
       "record 1 has two entries for effect 1 from time 0 (the other on line 1)"},
      {"1 1 40 1\n1 3 0 2\n", 0,
       "record 1 has no entry for time-dependent effect 1 before time 40"},
      {"1 1 0 1\n", 0, "record 1 has no entry for time-dependent effect 3 before time 100"},
  };
  for (const Case& c : cases) {
    const std::string text = c.text + complete;
    int lines = 0;
    // The first case has 1 line plus the 4 appended, so its model expects 5 entries.
    for (char ch : text) lines += ch == '\n';
    Model m = stretch_model(lines);
    auto stop = read(m, text);
    ASSERT_TRUE(stop) << c.says;
    EXPECT_EQ(stop->fault.file, "td.txt");
    EXPECT_EQ(stop->fault.line, c.line) << c.says;
    EXPECT_NE(stop->fault.message.find(c.says), std::string::npos) << stop->fault.message;
  }
}

}  // namespace
}  // namespace pwsurv
