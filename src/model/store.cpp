/*
 * Builds a sparse matrix one addition at a time as linked rows, then turns it into contiguous rows
 * and answers questions about those. links() grows the lists and sums repeated pairs; freeze()
 * copies each list in order and drops the linked arrays, so it must run once, after the last
 * addition. The functions after it read only the frozen arrays.
 */
#include "model/store.h"

#include <algorithm>
#include <string>

#include "textio/invariant.h"

namespace pwsurv {

namespace {

// The capacity step: numbers the new element, or refuses it past capacity.
bool new_element(Store& a, int32_t column, float value, int32_t next, int32_t& n) {
  // Counted before the test, so a refusal leaves nnz past the capacity with nothing stored, and
  // later new elements are refused too.
  a.nnz = a.nnz + 1;
  if (a.nnz > a.capacity) return false;
  n = static_cast<int32_t>(a.nnz);
  a.aval.push_back(value);
  a.icol.push_back(column);
  a.inext.push_back(next);
  return true;
}

}  // namespace

bool links(Store& a, int32_t row, int32_t column, float value) {
  if (row >= static_cast<int32_t>(a.ifirst.size())) {
    a.ifirst.resize(row + 1, 0);
    a.ilast.resize(row + 1, 0);
  }
  int32_t n = 0;
  int32_t last = a.ilast[row];
  // Past the row's end (or an empty row): append without walking.
  if (last == 0 || a.icol[last] < column) {
    if (!new_element(a, column, value, 0, n)) return false;
    if (last == 0)
      a.ifirst[row] = n;
    else
      a.inext[last] = n;
    a.ilast[row] = n;
    return true;
  }
  // The row now has an element at or past `column`, so the walk stops before the list ends and
  // ilast needn't change. Adding column 7 to columns 2, 5, 9 stops with prev at 5 and k at 9, and
  // the new element goes between them.
  int32_t prev = 0;
  int32_t k = a.ifirst[row];
  while (k > 0) {
    if (a.icol[k] < column) {
      prev = k;
      k = a.inext[k];
    } else if (a.icol[k] == column) {
      a.aval[k] = a.aval[k] + value;
      return true;
    } else {
      if (!new_element(a, column, value, k, n)) return false;
      if (prev == 0)
        a.ifirst[row] = n;
      else
        a.inext[prev] = n;
      return true;
    }
  }
  return true;  // not reached: the last element's column is >= column
}

void freeze(Store& a) {
  int64_t rows = static_cast<int64_t>(a.ifirst.size());
  // The extra entry closes the last row: an empty row 0, two elements in row 1 and one in row 2
  // give 0, 0, 2, 3.
  a.start.assign(rows + 1, 0);
  a.col.clear();
  a.val.clear();
  a.col.reserve(a.nnz);
  a.val.reserve(a.nnz);
  for (int64_t r = 0; r < rows; ++r) {
    a.start[r] = static_cast<int64_t>(a.col.size());
    for (int32_t k = a.ifirst[r]; k > 0; k = a.inext[k]) {
      a.col.push_back(a.icol[k]);
      a.val.push_back(a.aval[k]);
    }
  }
  a.start[rows] = static_cast<int64_t>(a.col.size());
  // The linked form is no longer needed: the walks use the contiguous rows.
  a.aval = {0.0f};
  a.icol = {0};
  a.inext = {0};
  a.ilast.clear();
  a.ilast.shrink_to_fit();
}

std::optional<Fault> check_rows(const Store& a, int64_t first, int64_t last, int64_t most_column) {
  if (a.start.empty() || a.start.front() != 0)
    return internal_fault("the store's rows are not frozen from element 0");
  const int64_t rows = static_cast<int64_t>(a.start.size()) - 1;
  const int64_t elements = a.start[rows];
  if (elements != static_cast<int64_t>(a.col.size()) ||
      elements != static_cast<int64_t>(a.val.size()))
    return internal_fault("the store's rows end at element " + std::to_string(elements) +
                          ", not at its " + std::to_string(a.col.size()) + " columns and " +
                          std::to_string(a.val.size()) + " values");
  // Starts that never go back, with the end tested above, keep the element indexes of the next
  // loop within col and val.
  for (int64_t r = 0; r < rows; ++r)
    if (a.start[r + 1] < a.start[r])
      return internal_fault("the store's row " + std::to_string(r) + " ends before it starts");
  for (int64_t r = std::max<int64_t>(first, 0); r <= std::min(last, rows - 1); ++r) {
    int64_t before = 0;  // columns count from 1
    for (int64_t e = a.start[r]; e < a.start[r + 1]; ++e) {
      const int64_t column = a.col[e];
      // With `before` starting at 0, one test catches columns below 1, repeats and steps back: 1,
      // 4, 4 fails at the second 4.
      if (column <= before || column > most_column)
        return internal_fault("the store's row " + std::to_string(r) + " holds column " +
                              std::to_string(column) + " after column " + std::to_string(before) +
                              " (its columns run from 1 to " + std::to_string(most_column) +
                              ", in increasing order)");
      before = column;
    }
  }
  return std::nullopt;
}

int64_t longest_row(const Store& a) {
  int64_t longest = 0;
  for (int64_t r = 1; r + 1 < static_cast<int64_t>(a.start.size()); ++r)
    longest = std::max(longest, a.start[r + 1] - a.start[r]);
  return longest;
}

// Positions count from the row's own start, not from the start of col: row 3 with columns 1, 3, 8
// gives 1.
std::vector<int64_t> diagonal_positions(const Store& a, int rows) {
  std::vector<int64_t> at(rows + 1, -1);
  for (int r = 1; r <= rows; ++r) {
    const RowView row = row_of(a, r);
    for (int64_t e = 0; e < row.size; ++e)
      if (row.col[e] == r) at[r] = e;
  }
  return at;
}

}  // namespace pwsurv
