#include "model/store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace pwsurv {
namespace {

// The elements of a row as (column, value), walked through the links.
std::vector<std::pair<int32_t, float>> linked_row(const Store& a, int32_t row) {
  std::vector<std::pair<int32_t, float>> out;
  if (row >= static_cast<int32_t>(a.ifirst.size())) return out;
  for (int32_t k = a.ifirst[row]; k > 0; k = a.inext[k]) out.emplace_back(a.icol[k], a.aval[k]);
  return out;
}

// The same, from the frozen rows.
std::vector<std::pair<int32_t, float>> frozen_row(const Store& a, int64_t row) {
  std::vector<std::pair<int32_t, float>> out;
  RowView r = row_of(a, row);
  for (int64_t e = 0; e < r.size; ++e) out.emplace_back(r.col[e], r.val[e]);
  return out;
}

using Row = std::vector<std::pair<int32_t, float>>;

TEST(Store, AnEmptyRowIsWalkedAsNothing) {
  Store a;
  ASSERT_TRUE(links(a, 3, 1, 1.0f));
  EXPECT_TRUE(linked_row(a, 2).empty());
  freeze(a);
  EXPECT_EQ(row_of(a, 1).size, 0);
  EXPECT_EQ(row_of(a, 2).size, 0);
  EXPECT_EQ(row_of(a, 3).size, 1);
  EXPECT_EQ(row_of(a, 4).size, 0);        // past the last row in use
  EXPECT_EQ(row_of(a, 1000000).size, 0);  // far past it
}

TEST(Store, DiagonalPositionsAndTheLongestRow) {
  // Row 1 (columns 1, 3) holds its own column first, row 2 (1, 3) lacks it,
  // row 3 holds it alone; row 4 is past the rows asked for.
  Store a;
  for (auto [row, column] : {std::pair{1, 3}, {1, 1}, {2, 1}, {2, 3}, {3, 3}, {4, 4}, {4, 1}})
    ASSERT_TRUE(links(a, row, column, 1.0f));
  freeze(a);
  EXPECT_EQ(diagonal_positions(a, 3), (std::vector<int64_t>{-1, 0, -1, 0}));
  EXPECT_EQ(longest_row(a), 2);
  EXPECT_EQ(longest_row(Store{}), 0);
}

TEST(Store, AdditionsToOnePairSumInSinglePrecision) {
  Store a;
  ASSERT_TRUE(links(a, 7, 4, 2.0f));
  ASSERT_TRUE(links(a, 7, 4, 0.5f));
  ASSERT_TRUE(links(a, 7, 4, 0.5f));
  EXPECT_EQ(a.nnz, 1);
  EXPECT_EQ(linked_row(a, 7), (Row{{4, 3.0f}}));

  // 0.1f added ten times is not 1.0f: every sum is rounded to single precision.
  float expected = 0.0f;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(links(a, 8, 1, 0.1f));
    expected = expected + 0.1f;
  }
  EXPECT_EQ(linked_row(a, 8), (Row{{1, expected}}));
  EXPECT_NE(expected, 1.0f);
}

TEST(Store, ARowKeepsIncreasingColumnsWhateverTheOrderOfAdditions) {
  Store a;
  for (int32_t column : {5, 2, 9, 2}) ASSERT_TRUE(links(a, 1, column, 1.5f));
  EXPECT_EQ(a.nnz, 3);
  const Row expected = {{2, 3.0f}, {5, 1.5f}, {9, 1.5f}};
  EXPECT_EQ(linked_row(a, 1), expected);
  freeze(a);
  EXPECT_EQ(frozen_row(a, 1), expected);
}

TEST(Store, InsertsAtTheHeadInTheMiddleAndAtTheEnd) {
  Store a;
  const int32_t columns[] = {50, 10, 30, 70, 20, 60, 40, 1, 80, 30, 50, 80, 1};
  for (int32_t column : columns) ASSERT_TRUE(links(a, 4, column, static_cast<float>(column)));
  EXPECT_EQ(linked_row(a, 4), (Row{{1, 2.0f},
                                   {10, 10.0f},
                                   {20, 20.0f},
                                   {30, 60.0f},
                                   {40, 40.0f},
                                   {50, 100.0f},
                                   {60, 60.0f},
                                   {70, 70.0f},
                                   {80, 160.0f}}));
  EXPECT_EQ(a.nnz, 9);
  // Rows do not mix.
  ASSERT_TRUE(links(a, 2, 30, 1.0f));
  ASSERT_TRUE(links(a, 6, 30, 1.0f));
  EXPECT_EQ(linked_row(a, 2), (Row{{30, 1.0f}}));
  EXPECT_EQ(linked_row(a, 6), (Row{{30, 1.0f}}));
  EXPECT_EQ(linked_row(a, 4).size(), 9u);
}

TEST(Store, FreezeKeepsTheWalkOrderAndValues) {
  Store a;
  // Rows filled in an interleaved order, with repeated pairs.
  const struct {
    int32_t row, column;
    float value;
  } adds[] = {{3, 9, 1.0f},  {1, 4, 2.0f},  {3, 2, 0.5f}, {5, 5, -1.0f}, {1, 1, 0.25f},
              {3, 9, 1.0f},  {1, 4, -0.5f}, {3, 5, 0.1f}, {5, 1, 3.0f},  {1, 7, 1.0f},
              {3, 2, 0.25f}, {5, 5, 0.75f}, {2, 6, 0.3f}, {3, 1, 4.0f}};
  for (const auto& add : adds) ASSERT_TRUE(links(a, add.row, add.column, add.value));
  std::vector<Row> before;
  for (int32_t r = 0; r <= 6; ++r) before.push_back(linked_row(a, r));
  const int64_t nnz = a.nnz;
  freeze(a);
  for (int32_t r = 0; r <= 6; ++r) EXPECT_EQ(frozen_row(a, r), before[r]) << "row " << r;
  EXPECT_EQ(frozen_row(a, 3), (Row{{1, 4.0f}, {2, 0.75f}, {5, 0.1f}, {9, 2.0f}}));
  EXPECT_EQ(static_cast<int64_t>(a.col.size()), nnz);
}

TEST(Store, CapacityOfTenMillionElements) {
  Store a;
  // 10,000,000 distinct pairs: 1000 rows of 10,000 even columns, each row
  // filled in increasing column order.
  constexpr int32_t kRows = 1000, kColumns = 10000;
  static_assert(int64_t{kRows} * kColumns == Store::kCapacity);
  bool all = true;
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t col = 2; col <= 2 * kColumns; col += 2) all = links(a, r, col, 1.0f) && all;
  ASSERT_TRUE(all);
  EXPECT_EQ(a.nnz, 10'000'000);

  // An addition to an existing pair when full does not stop the run.
  EXPECT_TRUE(links(a, 1, 2, 2.0f));
  EXPECT_TRUE(links(a, kRows, 2 * kColumns, 0.5f));
  EXPECT_TRUE(links(a, 500, 5000, 1.0f));
  EXPECT_EQ(a.nnz, 10'000'000);
  const Row first = linked_row(a, 1);
  ASSERT_EQ(first.size(), static_cast<size_t>(kColumns));
  EXPECT_EQ(first.front(), (std::pair<int32_t, float>{2, 3.0f}));

  // The next new pair is refused; the count that overflowed is kept.
  EXPECT_FALSE(links(a, kRows + 1, 1, 1.0f));
  EXPECT_EQ(a.nnz, 10'000'001);
  EXPECT_EQ(a.aval.size(), 10'000'001u);  // element 0 and the 10,000,000 stored

  // A new pair between two elements, or in front of a row, is refused too,
  // and links nothing.
  EXPECT_FALSE(links(a, 1, 3, 1.0f));
  EXPECT_FALSE(links(a, 2, 1, 1.0f));
  EXPECT_EQ(linked_row(a, 1), first);
  const Row second = linked_row(a, 2);
  ASSERT_EQ(second.size(), static_cast<size_t>(kColumns));
  EXPECT_EQ(second.front().first, 2);
  EXPECT_EQ(a.aval.size(), 10'000'001u);
}

}  // namespace
}  // namespace pwsurv
