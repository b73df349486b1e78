/*
 * Reads short texts through read_data, read_pedigree and read_timedep and checks what they leave
 * in the model: the entries of the sparse store m.a and the record arrays in m.rec. Each test
 * builds a model with its counts already derived, passes a text to one reader, and on success
 * freezes the store before looking at its rows. Animals take the first rows, the effect equations
 * follow, and the time-dependent block comes last. Faulty texts must instead return a stop whose
 * fault names the file and the record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "support/models.h"

namespace pwsurv {
namespace {

using pwsurv::testing::counts;

using Row = std::vector<std::pair<int32_t, float>>;

// Copies a row of the store into (column, value) pairs, so that a whole row can be compared at
// once, including the order of its columns and the absence of further entries.
Row row(const Model& m, int64_t r) {
  Row out;
  RowView v = row_of(m.a, r);
  for (int64_t e = 0; e < v.size; ++e) out.emplace_back(v.col[e], v.val[e]);
  return out;
}

// A model with the counts as the parameter file gives them (fixed-effect
// level counts as typed), ready for its files to be read.
Model fresh(Config cfg) {
  Model m;
  m.cfg = std::move(cfg);
  derive_counts(m.cfg);
  prepare_records(m);
  return m;
}

// An empty result means that the text was read; otherwise it holds the fault that ended the
// reading.
std::optional<LoadStop> data(Model& m, const std::string& text) {
  TextSource src("data.txt", text);
  return read_data(m, src);
}

std::optional<LoadStop> pedigree(Model& m, const std::string& text) {
  TextSource src("ped.txt", text);
  return read_pedigree(m, src);
}

// Gives the failure messages a text in both cases, without touching the fault of an empty result.
std::string what(const std::optional<LoadStop>& stop) {
  return stop ? describe(stop->fault) : std::string("no fault");
}

TEST(DataFile, EquationNumbering) {
  // Two fixed effects of 3 and 4 levels, one covariate, one random effect of
  // 20 levels: nfixeq = 2 + 3 = 5, the covariate is equation 6, random level
  // L is equation 6 + L, neff = 26.
  Model m = fresh(counts(10, 3, {3, 4}, 1, {20}));
  EXPECT_EQ(m.cfg.nfixeq, 5);
  EXPECT_EQ(m.cfg.nraneq, 20);
  EXPECT_EQ(m.cfg.neff, 26);
  // A record gives the time, the event, the fixed levels, the covariates, the random levels and
  // the animal code. In the store, the row is the number of animals plus the equation, and the
  // column is the record.
  auto stop = data(m,
                   "120 1 2 3 0.75 14 10\n"
                   "90 0 3 4 0.1 20 3\n"
                   "60 1 1 1 0 1 5\n");
  ASSERT_FALSE(stop) << what(stop);
  freeze(m.a);
  const int n = 10;
  EXPECT_EQ(row(m, n + 1), (Row{{1, 1.0f}}));                         // fixed 1, level 2
  EXPECT_EQ(row(m, n + 2), (Row{{2, 1.0f}}));                         // fixed 1, level 3
  // The records have levels 3, 4 and 1 of this effect, so level 2 keeps an empty row. Level 1 is
  // the reference and has no row to look at.
  EXPECT_EQ(row(m, n + 3), (Row{}));                                  // fixed 2, level 2: nobody
  EXPECT_EQ(row(m, n + 4), (Row{{1, 1.0f}}));                         // fixed 2, level 3
  EXPECT_EQ(row(m, n + 5), (Row{{2, 1.0f}}));                         // fixed 2, level 4
  // A covariate of zero is still stored as an entry, which is why record 3 appears here and is
  // counted in nnz below.
  EXPECT_EQ(row(m, n + 6), (Row{{1, 0.75f}, {2, 0.1f}, {3, 0.0f}}));  // covariate
  EXPECT_EQ(row(m, n + 7), (Row{{3, 1.0f}}));                         // random level 1
  EXPECT_EQ(row(m, n + 20), (Row{{1, 1.0f}}));                        // random level 14
  EXPECT_EQ(row(m, n + 26), (Row{{2, 1.0f}}));                        // random level 20
  // The animal rows belong to the pedigree, which this test does not read.
  for (int r = 1; r <= n; ++r) EXPECT_EQ(row(m, r), Row{}) << "animal row " << r;
  // Four entries of fixed levels above the reference, three of the covariate and three of the
  // random effect.
  EXPECT_EQ(m.a.nnz, 10);
  // The covariate 0.1 is held as the single-precision number nearest to it.
  EXPECT_NE(static_cast<double>(row(m, n + 6)[1].second), 0.1);

  const Records& r = m.rec;
  EXPECT_EQ(r.time, (std::vector<int32_t>{0, 120, 90, 60}));
  EXPECT_EQ(r.event, (std::vector<int32_t>{0, 1, 0, 1}));
  EXPECT_EQ(r.iden, (std::vector<int32_t>{0, 10, 3, 5}));
  // loc goes from animal to record, the inverse of iden: animal 10 has record 1, animal 3 record
  // 2, animal 5 record 3, and 0 means no record.
  EXPECT_EQ(r.loc, (std::vector<int32_t>{0, 0, 0, 2, 0, 3, 0, 0, 0, 0, 1}));
  EXPECT_EQ(r.largest_time, 120);
}

TEST(DataFile, ReferenceLevelsAndOneLevelEffectsHaveNoRow) {
  // Effect 1 has a single level, so no equation; effect 2 has two.
  Model m = fresh(counts(4, 2, {1, 3}, 0, {}));
  // The effects give 0 + 2 equations. Only record 2 leaves an entry: its level 3 of effect 2 is
  // equation 2, while the other levels are references.
  EXPECT_EQ(m.cfg.nfixeq, 2);
  auto stop = data(m, "5 1 1 1 2\n6 1 1 3 4\n");
  ASSERT_FALSE(stop) << what(stop);
  freeze(m.a);
  EXPECT_EQ(m.a.nnz, 1);
  EXPECT_EQ(row(m, 4 + 1), Row{});
  EXPECT_EQ(row(m, 4 + 2), (Row{{2, 1.0f}}));
}

TEST(DataFile, NoEffectsAtAll) {
  Model m = fresh(counts(3, 3, {}, 0, {}));
  EXPECT_EQ(m.cfg.neff, 0);
  // With no effects a record is just time, event and animal. A comment after the values and a
  // blank line between records are both passed over.
  auto stop = data(m, "7 1 2\n30 0 1 ! a comment\n\n4 1 3\n");
  ASSERT_FALSE(stop) << what(stop);
  EXPECT_EQ(m.a.nnz, 0);
  EXPECT_EQ(m.rec.iden, (std::vector<int32_t>{0, 2, 1, 3}));
  EXPECT_EQ(m.rec.event, (std::vector<int32_t>{0, 1, 0, 1}));
  EXPECT_EQ(m.rec.largest_time, 30);  // a censored record's time counts too
}

TEST(DataFile, RecordsOverSeveralLinesAndLargeTimes) {
  Model n = fresh(counts(5, 2, {2}, 2, {}));
  // Record 1 spreads over three lines and ends with animal code 4; the rest of that line is
  // dropped, so record 2 starts on the next line. The numbers follow Fortran's forms: 1.5d0 is
  // 1.5, and -2.5-1 is -2.5 with exponent -1, or -0.25.
  auto stop = data(n,
                   "12000 0\n"
                   "  2\n"
                   "1.5d0, -2.5-1 4  extra values are ignored 9 9\n"
                   "10 1 1 0.5 0.25 5\n");
  ASSERT_FALSE(stop) << what(stop);
  freeze(n.a);
  EXPECT_EQ(n.rec.largest_time, 12000);
  EXPECT_EQ(row(n, 5 + 1), (Row{{1, 1.0f}}));
  EXPECT_EQ(row(n, 5 + 2), (Row{{1, 1.5f}, {2, 0.5f}}));
  EXPECT_EQ(row(n, 5 + 3), (Row{{1, -0.25f}, {2, 0.25f}}));
  EXPECT_EQ(n.rec.loc[4], 1);
  EXPECT_EQ(n.rec.loc[5], 2);
}

TEST(DataFile, EndingEarlyIsAFaultOfTheDataFile) {
  // Three records are declared and two given, so the fault must name record 3, the first that is
  // absent.
  Model m = fresh(counts(5, 3, {}, 0, {}));
  auto stop = data(m, "7 1 2\n8 1 3\n");
  ASSERT_TRUE(stop);
  EXPECT_FALSE(stop->capacity);
  EXPECT_EQ(stop->fault.file, "data.txt");
  EXPECT_NE(stop->fault.message.find("record 3"), std::string::npos) << stop->fault.message;
}

TEST(DataFile, BadRecordsAreRefusedNamingTheFileAndTheRecord) {
  // Fixed effect of 3 levels, random effect of 4 levels, 5 animals. Record 1
  // runs over two lines, so record 2 starts on line 3.
  const struct {
    // Each text differs in one value from 9 1 1 1 2, a record that would be accepted, so the fault
    // can come from that value alone.
    const char* record2;
    const char* says;
  } cases[] = {
      {"0 1 1 1 2", "time is 0"},
      {"-5 1 1 1 2", "time is -5"},
      {"9 1 0 1 2", "fixed effect 1 is 0"},
      {"9 1 4 1 2", "fixed effect 1 is 4"},
      {"9 1 1 0 2", "random effect 1 is 0"},
      {"9 1 1 5 2", "random effect 1 is 5"},
      {"9 1 1 1 0", "animal code is 0"},
      {"9 1 1 1 6", "animal code is 6"},
      {"9 1 1 1 -1", "animal code is -1"},
      {"9 1 1 1 1", "already has record 1"},  // animal 1 has record 1
      {"9 1 1.0 1 2", "\"1.0\""},
  };
  for (const auto& c : cases) {
    Model m = fresh(counts(5, 2, {3}, 0, {4}));
    // Record 1 uses the highest allowed levels, 3 and 4, and takes animal 1, which the case with a
    // repeated animal relies on.
    auto stop = data(m, std::string("10 1\n3 4 1\n") + c.record2 + "\n");
    ASSERT_TRUE(stop) << c.record2;
    EXPECT_FALSE(stop->capacity);
    EXPECT_EQ(stop->fault.file, "data.txt");
    EXPECT_EQ(stop->fault.line, 3) << c.record2;
    const std::string text = describe(stop->fault);
    EXPECT_NE(text.find("data.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("record 2"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

TEST(DataFile, TheAllowedRangesAreAccepted) {
  Model m = fresh(counts(5, 2, {3}, 0, {4}));
  // Record 1 holds the smallest time and the highest levels and animal code; record 2 holds the
  // lowest levels and code.
  auto stop = data(m, "1 1 3 4 5\n2 0 1 1 1\n");
  EXPECT_FALSE(stop) << what(stop);
}

TEST(PedigreeFile, RelationshipInverseTerms) {
  // An animal with both parents known adds 2 to its own diagonal, -1 between itself and each
  // parent, and 0.5 to each parent's diagonal and between the two parents. Animal 1 thus has 1 +
  // 0.5 = 1.5.
  const Row row1{{1, 1.5f}, {2, 0.5f}, {3, -1.0f}};
  const Row row2{{1, 0.5f}, {2, 1.5f}, {3, -1.0f}};
  const Row row3{{1, -1.0f}, {2, -1.0f}, {3, 2.0f}};
  // The second text puts the offspring before its parents and has no line end after its last
  // record; the rows must come out the same.
  for (const char* text : {"1 0 0\n2 0 0\n3 1 2\n", "3 1 2\n1 0 0\n2 0 0"}) {
    Model m = fresh(counts(3, 0, {}, 0, {}));
    auto stop = pedigree(m, text);
    ASSERT_FALSE(stop) << what(stop);
    freeze(m.a);
    EXPECT_EQ(row(m, 1), row1) << text;
    EXPECT_EQ(row(m, 2), row2) << text;
    EXPECT_EQ(row(m, 3), row3) << text;
  }
}

TEST(PedigreeFile, NoSireMeansOnlyTheDiagonal) {
  // (5, 0, 7): only 1.0 at (5, 5); the dam code is not used.
  Model m = fresh(counts(7, 0, {}, 0, {}));
  auto stop = pedigree(m, "1 0 0\n2 0 0\n3 0 0\n4 0 0\n5 0 7\n6 0 0\n7 0 0\n");
  ASSERT_FALSE(stop) << what(stop);
  freeze(m.a);
  EXPECT_EQ(row(m, 5), (Row{{5, 1.0f}}));
  EXPECT_EQ(row(m, 7), (Row{{7, 1.0f}}));
  // One diagonal entry per animal, and nothing that links 5 with 7.
  EXPECT_EQ(m.a.nnz, 7);
}

TEST(PedigreeFile, ASireOnlyRecordAddsTheOneParentTerms) {
  Model m = fresh(counts(3, 0, {}, 0, {}));
  auto stop = pedigree(m, "1 0 0\n2 0 0\n3 1 0\n");
  ASSERT_FALSE(stop) << what(stop);
  freeze(m.a);
  // With only the sire known, the terms are 4/3 for the animal, -2/3 between it and the sire, and
  // 1/3 for the sire's diagonal. They are rounded to single precision here because the rows are
  // compared exactly.
  const float four_thirds = static_cast<float>(4.0 / 3.0);
  const float two_thirds = static_cast<float>(2.0 / 3.0);
  const float one_third = static_cast<float>(1.0 / 3.0);
  EXPECT_EQ(row(m, 3), (Row{{1, -two_thirds}, {3, four_thirds}}));
  EXPECT_EQ(row(m, 1), (Row{{1, 1.0f + one_third}, {3, -two_thirds}}));
  EXPECT_EQ(row(m, 2), (Row{{2, 1.0f}}));
}

TEST(PedigreeFile, ASireCollectsAHalfPerOffspringWithBothParents) {
  Model m = fresh(counts(5, 0, {}, 0, {}));
  auto stop = pedigree(m, "1 0 0\n2 0 0\n3 0 0\n4 1 2\n5 1 3\n");
  ASSERT_FALSE(stop) << what(stop);
  freeze(m.a);
  // Animal 1 has 1 of its own and 0.5 from each of its two offspring, hence 2.0; it shares 0.5
  // with each mate and -1 with each offspring.
  EXPECT_EQ(row(m, 1), (Row{{1, 2.0f}, {2, 0.5f}, {3, 0.5f}, {4, -1.0f}, {5, -1.0f}}));
}

TEST(PedigreeFile, BadRecordsAreRefusedNamingTheFileAndTheRecord) {
  // Three animals; the bad record is the second, on line 2.
  const struct {
    // Records 1 and 3 are valid in themselves, so the reading must stop at record 2. When an
    // animal is given twice, the repeat is the one reported, and its message points back to the
    // first.
    const char* text;
    const char* says;
  } cases[] = {
      {"1 0 0\n0 0 0\n3 0 0\n", "animal code is 0"},
      {"1 0 0\n4 0 0\n3 0 0\n", "animal code is 4"},
      {"1 0 0\n-2 0 0\n3 0 0\n", "animal code is -2"},
      {"1 0 0\n2 -1 0\n3 0 0\n", "sire code is -1"},
      {"1 0 0\n2 4 0\n3 0 0\n", "sire code is 4"},
      {"1 0 0\n2 1 4\n3 0 0\n", "dam code is 4"},
      {"1 0 0\n2 1 -3\n3 0 0\n", "dam code is -3"},
      {"1 0 0\n1 0 0\n3 0 0\n", "already given in pedigree record 1"},
      {"1 0 0\n2 2 0\n3 0 0\n", "own sire"},
      {"1 0 0\n2 x 0\n3 0 0\n", "\"x\""},
  };
  for (const auto& c : cases) {
    Model m = fresh(counts(3, 0, {}, 0, {}));
    auto stop = pedigree(m, c.text);
    ASSERT_TRUE(stop) << c.text;
    EXPECT_FALSE(stop->capacity);
    EXPECT_EQ(stop->fault.file, "ped.txt");
    EXPECT_EQ(stop->fault.line, 2) << c.text;
    const std::string text = describe(stop->fault);
    EXPECT_NE(text.find("record 2"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

TEST(PedigreeFile, FewerRecordsThanAnimals) {
  Model m = fresh(counts(3, 0, {}, 0, {}));
  auto stop = pedigree(m, "1 0 0\n2 0 0\n");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->fault.file, "ped.txt");
  EXPECT_NE(stop->fault.message.find("record 3"), std::string::npos) << stop->fault.message;
  Model empty = fresh(counts(3, 0, {}, 0, {}));
  // A text without any record is a fault as well, not an empty pedigree.
  EXPECT_TRUE(pedigree(empty, ""));
}

// Time-dependent file: nanim + neff = 1000, one fixed effect of 3 levels, one
// covariate, one random effect of 5 levels; rows 1001..1009 are the block.
Model timedep_model(int32_t ntdrec) { return fresh(testing::timedep_counts(3, ntdrec)); }

std::optional<LoadStop> timedep(Model& m, const std::string& text) {
  TextSource src("td.txt", text);
  return read_timedep(m, src);
}

TEST(TimeDependentFile, RowsAfterTheEffectEquations) {
  Model m = timedep_model(7);
  // 1000 rows of animals and effects, then 3 fixed levels, 1 covariate and 5 random levels.
  EXPECT_EQ(m.cfg.store_rows(), 1009);
  // A line gives the record number, the effect number, a whole number and the level. The record
  // becomes the column; effect and level choose the row. Unlike in the data file, level 1 of a
  // fixed effect has a row of its own.
  auto stop = timedep(m,
                      "1 1 0 2\n"    // fixed level 2
                      "2 2 7 1\n"    // the covariate, position 1
                      "3 3 0 5\n"    // random level 5
                      "2 1 0 2.5\n"  // 2.5 lands on level 2
                      "3 1 0 3\n"
                      "3 1 9 3.0\n"  // the same entry again
                      "1 3 0 1 ! comment\n");
  ASSERT_FALSE(stop) << what(stop);
  freeze(m.a);
  EXPECT_EQ(row(m, 1001), Row{});
  EXPECT_EQ(row(m, 1002), (Row{{1, 1.0f}, {2, 1.0f}}));
  // Two lines put record 3 on level 3, and their ones add up to 2.0 in one entry. That their third
  // values differ, 0 and 9, makes no difference to the store.
  EXPECT_EQ(row(m, 1003), (Row{{3, 2.0f}}));
  // The covariate's entry is 1.0, not the 7 of the third value, which is kept in tdep instead.
  EXPECT_EQ(row(m, 1004), (Row{{2, 1.0f}}));
  EXPECT_EQ(row(m, 1005), (Row{{1, 1.0f}}));
  EXPECT_EQ(row(m, 1009), (Row{{3, 1.0f}}));
  EXPECT_EQ(m.a.nnz, 6);
  EXPECT_EQ(m.rec.tdep[2][2], 7);
  // The level is kept as typed, although the row was chosen by its whole part, 2.
  EXPECT_EQ(m.rec.tdepn[4], 2.5);
}

TEST(TimeDependentFile, RandomBlockComesAfterTheCovariates) {
  // Two fixed effects (3 and 2 levels), two covariates, two random effects
  // (4 and 5 levels), after nanim + neff = 100.
  Config c = counts(100, 2, {}, 0, {});
  c.ntdf = 2;
  // ntdlev lists the fixed effects first and the random ones right after them. Covariates have no
  // entry in it, so random effect 1 is at index 3 here, although its effect number in the file is
  // 5.
  c.ntdlev[1] = 3;
  c.ntdlev[2] = 2;
  c.ntdc = 2;
  c.ntdr = 2;
  c.ntdlev[3] = 4;
  c.ntdlev[4] = 5;
  c.ntdrec = 8;
  Model m = fresh(c);
  // 100 + (3 + 2) + 2 + (4 + 5): fixed rows 101..105, covariates 106..107, random rows 108..116.
  EXPECT_EQ(m.cfg.store_rows(), 116);
  auto stop = timedep(m,
                      "1 1 0 3\n"    // fixed 1, level 3: 103
                      "1 2 0 1\n"    // fixed 2, level 1: 104
                      "1 3 0 1\n"    // covariate position 1: 106
                      "1 4 0 2\n"    // covariate position 2: 107
                      "1 5 0 1\n"    // random 1, level 1: 108
                      "1 5 0 4\n"    // random 1, level 4: 111
                      "1 6 0 1\n"    // random 2, level 1: 112
                      "2 6 0 5\n");  // random 2, level 5: 116
  ASSERT_FALSE(stop) << what(stop);
  freeze(m.a);
  for (int r : {103, 104, 106, 107, 108, 111, 112}) EXPECT_EQ(row(m, r), (Row{{1, 1.0f}})) << r;
  EXPECT_EQ(row(m, 116), (Row{{2, 1.0f}}));
  // Rows that no line names stay empty, which would show an entry put one block or one level off.
  for (int r : {101, 102, 105, 109, 110, 113, 114, 115}) EXPECT_EQ(row(m, r), Row{}) << r;
}

TEST(TimeDependentFile, BadRecordsAreRefusedNamingTheFileAndTheRecord) {
  const struct {
    // Record numbers must lie in 1..3 and effect numbers in 1..3. A level may have a fraction, but
    // 0.5 has the whole part 0 and is refused, and so is NaN. The third value must be written as a
    // whole number.
    const char* record2;
    const char* says;
  } cases[] = {
      {"0 1 0 1", "record number is 0"}, {"4 1 0 1", "record number is 4"},
      {"1 0 0 1", "effect number is 0"}, {"1 4 0 1", "effect number is 4"},
      {"1 1 0 0", "level is 0"},         {"1 1 0 0.5", "level is 0.5"},
      {"1 1 0 -1", "level is -1"},       {"1 1 0 4", "level is 4"},
      {"1 2 0 2", "level is 2"},  // one covariate: position 1 only
      {"1 3 0 6", "level is 6"},         {"1 3 0 NaN", "level is nan"},
      {"1 3 0.5 1", "\"0.5\""},
  };
  for (const auto& c : cases) {
    Model m = timedep_model(2);
    auto stop = timedep(m, std::string("1 1 0 1\n") + c.record2 + "\n");
    ASSERT_TRUE(stop) << c.record2;
    EXPECT_FALSE(stop->capacity);
    EXPECT_EQ(stop->fault.file, "td.txt");
    EXPECT_EQ(stop->fault.line, 2);
    const std::string text = describe(stop->fault);
    EXPECT_NE(text.find("record 2"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
  // Two records are declared and one is given: ending early is a fault of this file too.
  Model m = timedep_model(2);
  auto stop = timedep(m, "1 1 0 1\n");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->fault.file, "td.txt");
}

TEST(TimeDependentFile, TheLastLevelOfEachEffectIsAccepted) {
  Model m = timedep_model(3);
  // The fraction is cut off, not rounded: 3.99 is level 3, the last one, where rounding would give
  // 4 and a refusal. Likewise 1.5 is covariate position 1.
  auto stop = timedep(m, "3 1 0 3.99\n3 2 0 1.5\n3 3 0 5\n");
  ASSERT_FALSE(stop) << what(stop);
  freeze(m.a);
  EXPECT_EQ(row(m, 1003), (Row{{3, 1.0f}}));
  EXPECT_EQ(row(m, 1004), (Row{{3, 1.0f}}));
  EXPECT_EQ(row(m, 1009), (Row{{3, 1.0f}}));
}

}  // namespace
}  // namespace pwsurv
