// Broken invariants of the program's own structures are bugs, told apart
// from faults of the input: each check fires on a structure broken by hand
// and passes the sound one, and a run that meets one ends with one line
// naming it as an internal error, and status 70.
#include "textio/invariant.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "adaptive/sweep/plan_checks.h"
#include "driver/run.h"
#include "driver/small_runs.h"
#include "model/store.h"
#include "parallel/blocks.h"

namespace pwsurv {
namespace {

TEST(InternalError, OneLineNamingTheBugAndWhereItWasFound) {
  const int line = __LINE__ + 1;
  const Fault f = internal_fault("the store's row 3 is out of order");
  EXPECT_EQ(f.kind, FaultKind::internal);
  EXPECT_EQ(f.file, "invariant_test.cpp");  // a file outside src/ and tools/: its name
  EXPECT_EQ(f.line, line);
  EXPECT_EQ(exit_status(f), 70);
  EXPECT_EQ(describe(f, "pwsurv-adaptive"),
            "pwsurv-adaptive: internal error: the store's row 3 is out of order "
            "(invariant_test.cpp:" +
                std::to_string(line) +
                "); this is a bug in pwsurv-adaptive, please report it with the command line and "
                "input files");
  EXPECT_FALSE(invariant(true, "holds"));
  const int at = __LINE__ + 1;
  const std::optional<Fault> broken = invariant(false, "does not hold");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->message, "does not hold");
  EXPECT_EQ(broken->line, at);
}

TEST(InternalError, TheSourceFileNamedFromTheTreesTopFolder) {
  // A check in the library names its file from src/ on, whatever folder the
  // program was built in.
  const std::optional<Fault> f = check_blocks(Blocks{0, 10, 0}, 0, 10);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->file, "src/parallel/blocks.cpp");
  EXPECT_GT(f->line, 0);
}

// Rows 1..4 of a store: row 1 holds columns 1, 3, 4; row 2 is empty; row 3
// holds column 2; row 4 columns 1 and 4. Columns run from 1 to 4.
Store sound_store() {
  Store a;
  for (auto [row, column] : {std::pair{1, 4}, {1, 1}, {1, 3}, {3, 2}, {4, 4}, {4, 1}})
    EXPECT_TRUE(links(a, row, column, 1.0f));
  freeze(a);
  return a;
}

TEST(InternalError, TheStoresRows) {
  struct Case {
    const char* what;
    std::function<void(Store&)> breaks;
    const char* message;  // "" when sound
  };
  const Case cases[] = {
      {"as frozen", [](Store&) {}, ""},
      {"a row out of column order", [](Store& a) { std::swap(a.col[1], a.col[2]); },
       "the store's row 1 holds column 3 after column 4"},
      {"a column twice in a row", [](Store& a) { a.col[1] = 1; },
       "the store's row 1 holds column 1 after column 1"},
      {"a column past the last", [](Store& a) { a.col[3] = 5; },
       "the store's row 3 holds column 5 after column 0"},
      {"column 0", [](Store& a) { a.col[0] = 0; }, "the store's row 1 holds column 0 after"},
      {"a row that ends before it starts", [](Store& a) { a.start[3] = 5; },
       "the store's row 3 ends before it starts"},
      {"rows that end short of the elements", [](Store& a) { a.start.back() = 5; },
       "the store's rows end at element 5, not at its 6 columns"},
      {"values fewer than the columns", [](Store& a) { a.val.pop_back(); },
       "not at its 6 columns and 5 values"},
      {"not frozen", [](Store& a) { a.start.clear(); }, "not frozen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store a = sound_store();
    ASSERT_FALSE(check_rows(a, 1, 4, 4));
    c.breaks(a);
    const std::optional<Fault> f = check_rows(a, 1, 4, 4);
    if (*c.message == '\0') {
      EXPECT_FALSE(f) << describe(*f);
      continue;
    }
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, FaultKind::internal);
    EXPECT_NE(f->message.find(c.message), std::string::npos) << f->message;
  }
  // Only the rows asked about are held to the bound: rows 2 and 3 hold
  // column 2 at most, row 4 column 4.
  const Store a = sound_store();
  EXPECT_TRUE(check_rows(a, 3, 4, 3));
  EXPECT_FALSE(check_rows(a, 2, 3, 2));
  EXPECT_FALSE(check_rows(a, 5, 9, 1));  // past the store's rows: empty
}

TEST(InternalError, TheBlocksOfARange) {
  // As cut: every range, short, long or empty.
  for (auto [lo, hi, least] : {std::tuple<int64_t, int64_t, int64_t>{1, 1, 1024},
                               {1, 2, 1024},
                               {0, 1023, 1024},
                               {1, 100001, 1024},
                               {5, 7'000'000, 1024},
                               {0, 93, 8},
                               {3, 2, 8}}) {
    SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
    EXPECT_FALSE(check_blocks(blocks_of(lo, hi, least), lo, hi));
  }
  struct Case {
    const char* what;
    Blocks blocks;
    int64_t lo, hi;
    const char* message;
  };
  const Case cases[] = {
      {"no block", {0, 100, 0}, 0, 100, "cut into 0 blocks, not 1 to 64"},
      {"more blocks than partial sums",
       {0, 10000, kMostBlocks + 1},
       0,
       10000,
       "cut into 65 blocks"},
      {"starting past the range's start", {1, 100, 2}, 0, 100, "run over [1, 100)"},
      {"ending short of the range's end", {0, 99, 2}, 0, 100, "run over [0, 99)"},
      {"running backwards", {10, 5, 2}, 10, 5, "run over [10, 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Fault> f = check_blocks(c.blocks, c.lo, c.hi);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, FaultKind::internal);
    EXPECT_NE(f->message.find(c.message), std::string::npos) << f->message;
  }
}

// 80 animals in three stretches (1..32, 33..64, 65..80), unrelated but for
// animals 2 and 40 (stretches 0 and 1), each with its own element.
Store three_stretches() {
  Store a;
  for (int an = 1; an <= 80; ++an) EXPECT_TRUE(links(a, an, an, 1.0f));
  EXPECT_TRUE(links(a, 2, 40, -0.5f));
  EXPECT_TRUE(links(a, 40, 2, -0.5f));
  freeze(a);
  return a;
}

TEST(InternalError, TheColoursOfTheAnimalsStretches) {
  struct Case {
    const char* what;
    std::vector<int64_t> colour_start;
    std::vector<int32_t> colour_order;
    const char* message;  // "" when sound
  };
  const Case cases[] = {
      {"relatives in two colours", {0, 2, 3}, {0, 2, 1}, ""},
      {"each stretch its own colour", {0, 1, 2, 3}, {0, 1, 2}, ""},
      {"relatives in one colour",
       {0, 2, 3},
       {0, 1, 2},
       "stretches 0 and 1 are both of colour 0, but animals 2 and 40 share a row of A^-1"},
      {"a stretch left out", {0, 1, 2}, {0, 1}, "do not hold the 3 stretches"},
      {"a stretch twice",
       {0, 2, 3},
       {0, 2, 0},
       "stretch 0 of the animals is in colour 1 and another"},
      {"a stretch past the animals", {0, 2, 3}, {0, 3, 1}, "stretch 3 of the animals"},
      {"a colour that ends before it starts", {0, 3, 2, 3}, {0, 2, 1}, "colour 1 ends before"},
  };
  const Store a = three_stretches();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SideBySide s;
    s.colour_start = c.colour_start;
    s.colour_order = c.colour_order;
    const std::optional<Fault> f = check_colours(a, 80, s);
    if (*c.message == '\0') {
      EXPECT_FALSE(f) << describe(*f);
      continue;
    }
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, FaultKind::internal);
    EXPECT_NE(f->message.find(c.message), std::string::npos) << f->message;
  }
}

TEST(InternalError, TheLevelsOfAClassUpdatedSideBySide) {
  // Two animals and four records; equations 1 and 2 (rows 3 and 4) a class
  // of two levels, equation 3 (row 5) a class of one, on records 1..4.
  auto store = [](bool shared) {
    Store a;
    EXPECT_TRUE(links(a, 1, 1, 1.0f));
    EXPECT_TRUE(links(a, 2, 2, 1.0f));
    for (int i : {1, 3}) EXPECT_TRUE(links(a, 3, i, 1.0f));
    for (int i : {2, 4}) EXPECT_TRUE(links(a, 4, i, 1.0f));
    if (shared) {
      EXPECT_TRUE(links(a, 4, 3, 1.0f));
    }
    for (int i : {1, 2, 3, 4}) EXPECT_TRUE(links(a, 5, i, 0.5f));
    freeze(a);
    return a;
  };
  auto side_by_side = [](int first, int count) {
    EffectClass k;
    k.first = first;
    k.count = count;
    k.side_by_side = true;
    return k;
  };
  SideBySide s;
  s.classes = {side_by_side(1, 2), side_by_side(3, 1)};
  EXPECT_FALSE(check_classes(store(false), 2, 4, s));
  const std::optional<Fault> f = check_classes(store(true), 2, 4, s);
  ASSERT_TRUE(f);
  EXPECT_NE(f->message.find("equations 1 and 2, levels of a class updated side by side, share "
                            "record 3"),
            std::string::npos)
      << f->message;
  // One by one, its levels may share records.
  s.classes[0].side_by_side = false;
  EXPECT_FALSE(check_classes(store(true), 2, 4, s));
  // A row past the records.
  SideBySide one;
  one.classes = {side_by_side(3, 1)};
  const std::optional<Fault> past = check_classes(store(false), 2, 3, one);
  ASSERT_TRUE(past);
  EXPECT_NE(past->message.find("equation 3 holds 4, not a record"), std::string::npos);
}

// An iteration that meets a broken invariant: blocks that cover no range.
std::optional<Fault> broken_iteration(const Model&, Chain&, legacy::Tables&, KissState&,
                                      const Widths&, Acceptance&) {
  return check_blocks(Blocks{1, 5, 0}, 1, 5);
}

TEST(InternalError, ARunEndsWithOneLineAndStatus70) {
  using namespace pwsurv::testing;
  ScratchFolder scratch;
  for (const auto& [name, text] : small_model()) write_file(scratch.path() / name, text);
  const fs::path cwd = fs::current_path();
  fs::current_path(scratch.path());
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fputs("param.txt\n", in);
  std::rewind(in);
  RunOptions options;
  options.iterate = broken_iteration;
  const int status = run_program(in, out, err, options);
  fs::current_path(cwd);
  std::rewind(err);
  std::string text;
  for (int ch; (ch = std::fgetc(err)) != EOF;) text += static_cast<char>(ch);
  for (std::FILE* f : {in, out, err}) std::fclose(f);

  EXPECT_EQ(status, 70);
  ASSERT_EQ(lines_of(text).size(), 1u) << text;
  const std::string head =
      "pwsurv: internal error: the range [1, 5) is cut into 0 blocks, not 1 to 64 "
      "(src/parallel/blocks.cpp:";
  const std::string tail =
      "); this is a bug in pwsurv, please report it with the command line and input files\n";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

}  // namespace
}  // namespace pwsurv
