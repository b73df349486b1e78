// Loops over a range cut into blocks that depend on the range alone: a sum
// over the range is the blocks' partial sums added in block order, the same
// to the bit on one thread or many. pwsurv-adaptive's sums over records,
// animals and store rows go through these; pwsurv's own sums do not (its
// output is fixed to the byte, summed in record order).
//
//   double s = blocked_sum<double>(workers, 1, n + 1, [&](int64_t lo, int64_t hi) {
//     double part = 0.0;
//     for (int64_t i = lo; i < hi; ++i) part += x[i];
//     return part;
//   });
//   blocked_for(workers, 1, n + 1, [&](int64_t lo, int64_t hi) { ... });
//
// `workers` may be null: the blocks then run on the calling thread, in order,
// with the same result.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "parallel/workers.h"
#include "textio/fault.h"

namespace pwsurv {

// At most kMostBlocks blocks, each of at least kLeastBlock items (one block
// for a shorter range): enough blocks to share among many cores, none so
// short that taking it costs more than its work.
inline constexpr int kMostBlocks = 64;
inline constexpr int64_t kLeastBlock = 1024;

// The blocks of [lo, hi): `count` blocks of nearly equal size, block b
// running over [begin(b), begin(b + 1)).
struct Blocks {
  int64_t lo = 0, hi = 0;
  int count = 1;
  int64_t begin(int b) const { return lo + (hi - lo) * b / count; }
};

inline Blocks blocks_of(int64_t lo, int64_t hi, int64_t least = kLeastBlock) {
  const int64_t n = std::max<int64_t>(hi - lo, 0);
  return {lo, lo + n, static_cast<int>(std::clamp<int64_t>(n / least, 1, kMostBlocks))};
}

// Whether `blocks` covers [lo, hi) exactly, in order: 1 to kMostBlocks
// blocks (the sums keep one partial sum per block), the first starting at
// lo, the last ending at hi, none ending before it starts. Checked once
// where a sampler sets up the ranges it sums over; a broken one is a bug (an
// internal fault, textio/invariant.h).
std::optional<Fault> check_blocks(const Blocks& blocks, int64_t lo, int64_t hi);

// N sums carried together (a partial sum of several quantities at once).
template <int N>
struct Lanes {
  std::array<double, N> v{};
  double& operator[](int k) { return v[k]; }
  double operator[](int k) const { return v[k]; }
  friend Lanes operator+(Lanes a, const Lanes& b) {
    for (int k = 0; k < N; ++k) a.v[k] = a.v[k] + b.v[k];
    return a;
  }
};

// part(lo, hi) returns the sum over [lo, hi); the total adds the blocks'
// sums in block order.
template <class T, class Part>
T blocked_sum(Workers* workers, int64_t lo, int64_t hi, Part&& part, int64_t least = kLeastBlock) {
  const Blocks blocks = blocks_of(lo, hi, least);
  if (blocks.count == 1) return part(lo, hi);
  // Zeroed: the compiler cannot see that a count above 1 fills sums[0].
  std::array<T, kMostBlocks> sums{};
  auto one = [&](int b) { sums[b] = part(blocks.begin(b), blocks.begin(b + 1)); };
  if (workers)
    workers->run(blocks.count, one);
  else
    for (int b = 0; b < blocks.count; ++b) one(b);
  T total = sums[0];
  for (int b = 1; b < blocks.count; ++b) total = total + sums[b];
  return total;
}

// body(b, lo, hi) for every block b of `blocks`, [lo, hi) its range: for
// partial results a caller keeps per block and combines in block order.
template <class Body>
void for_blocks(Workers* workers, const Blocks& blocks, Body&& body) {
  auto one = [&](int b) { body(b, blocks.begin(b), blocks.begin(b + 1)); };
  if (workers && blocks.count > 1)
    workers->run(blocks.count, one);
  else
    for (int b = 0; b < blocks.count; ++b) one(b);
}

// Sums into `slots` slots over the blocks of [lo, hi), each block of at least
// `least` items: body(sums, lo, hi) adds a block's items into its own
// `sums[0 .. slots)` (in `parts`, scratch), and `total` receives the blocks'
// sums added slot by slot in block order. A range of one block is summed in
// item order, straight into `total`.
template <class Body>
void blocked_slot_sums(Workers* workers, int64_t lo, int64_t hi, int64_t least, size_t slots,
                       std::vector<double>& parts, std::vector<double>& total, Body&& body) {
  const Blocks blocks = blocks_of(lo, hi, least);
  const size_t count = static_cast<size_t>(blocks.count);
  parts.assign(slots * count, 0.0);
  for_blocks(workers, blocks,
             [&](int b, int64_t from, int64_t to) { body(parts.data() + slots * b, from, to); });
  total.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(slots));
  for (size_t b = 1; b < count; ++b)
    for (size_t k = 0; k < slots; ++k) total[k] += parts[slots * b + k];
}

// body(lo, hi) over the blocks of [lo, hi), for work whose result does not
// depend on how the range is cut (each item written on its own).
template <class Body>
void blocked_for(Workers* workers, int64_t lo, int64_t hi, Body&& body,
                 int64_t least = kLeastBlock) {
  const Blocks blocks = blocks_of(lo, hi, least);
  if (blocks.count == 1 || !workers) {
    body(lo, hi);
    return;
  }
  workers->run(blocks.count, [&](int b) { body(blocks.begin(b), blocks.begin(b + 1)); });
}

}  // namespace pwsurv
