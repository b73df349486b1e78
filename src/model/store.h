// The linked sparse store: single-precision values addressed by (row, column),
// one list per row in increasing column order. Filled by links() while the
// input files are read; afterwards frozen into contiguous rows and only walked.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "textio/fault.h"

namespace pwsurv {

struct Store {
  static constexpr int64_t kCapacity = 10'000'000;  // pwsurv's elements
  // The elements this store may hold: pwsurv's capacity, or for
  // pwsurv-adaptive as many as 32-bit element numbers count.
  int64_t capacity = kCapacity;

  // Elements 1..nnz in creation order (index 0 is "no element").
  std::vector<float> aval{0.0f};
  std::vector<int32_t> icol{0};
  std::vector<int32_t> inext{0};
  int64_t nnz = 0;
  // Per row: first and last element (0 when the row is empty). The last
  // element lets an addition past a row's end skip the walk.
  std::vector<int32_t> ifirst, ilast;

  // Rows as contiguous arrays, built by freeze(): row r holds the elements
  // start[r] .. start[r+1]-1 of col and val, in list order.
  std::vector<int64_t> start;
  std::vector<int32_t> col;
  std::vector<float> val;
};

// A row's elements, in increasing column order.
struct RowView {
  const int32_t* col;
  const float* val;
  int64_t size;
};

// Adds `value` at (row, column), creating the element when the pair is new.
// Returns false, storing nothing, when a new element would exceed the
// capacity; nnz then holds the count that overflowed.
bool links(Store& a, int32_t row, int32_t column, float value);

// Builds the contiguous rows for the walks; the store is not linked to after.
void freeze(Store& a);

// Whether the frozen rows are what the walks take them for, checked once
// after freeze(): the rows' starts running from 0 to the element count
// without going back, and every row from `first` to `last` (those past the
// store's end are empty) holding columns 1..most_column in increasing order.
// A broken one is a bug (an internal fault, textio/invariant.h).
std::optional<Fault> check_rows(const Store& a, int64_t first, int64_t last, int64_t most_column);

inline RowView row_of(const Store& a, int64_t r) {
  if (r + 1 >= static_cast<int64_t>(a.start.size())) return {nullptr, nullptr, 0};
  int64_t s = a.start[r];
  return {a.col.data() + s, a.val.data() + s, a.start[r + 1] - s};
}

// The most elements of any frozen row.
int64_t longest_row(const Store& a);

// Per row 1..rows, the position within the row of its own column (the
// diagonal element of A^-1 in an animal's row), -1 where the row lacks it;
// element 0 unused.
std::vector<int64_t> diagonal_positions(const Store& a, int rows);

// From this many animals on, their values no longer stay in a core's own
// cache, and fetching the relatives' ahead (prefetch_columns) pays for its
// instructions; below it the values are in cache already.
inline constexpr int64_t kPrefetchFrom = int64_t{1} << 16;

// Asks the processor to bring values[c] into cache for every column c of
// row r, ahead of a loop that reads them (pwsurv-adaptive's sweeps over
// animals, whose relatives lie anywhere in memory on a large pedigree).
inline void prefetch_columns(const Store& a, int64_t r, const double* values) {
  const RowView row = row_of(a, r);
  for (int64_t e = 0; e < row.size; ++e) {
    const double* at = values + row.col[e];
    __builtin_prefetch(at);
    // A loop that does nothing but prefetch has no effect the compiler must
    // keep, and GCC drops it whole; the empty asm, which takes the address,
    // keeps the loop and its prefetches.
    asm volatile("" : : "r"(at));
  }
}

}  // namespace pwsurv
