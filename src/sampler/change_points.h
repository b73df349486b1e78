// Where the chain's change points start: at event-time ranks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pwsurv {

// The observed event times (event code 1) sorted, m of them, q = m / (nchg +
// 1): the change points k = 1..nchg start at the times of ranks q, 2q, ...,
// nchg q. Empty when there are fewer than nchg + 1 events.
//   times {11, 5, 3, 9, 1, 7, 2, 8, 4, 6, 10}, all events, nchg 2 -> {3, 6}
std::vector<int32_t> starting_change_points(std::span<const int32_t> time,
                                            std::span<const int32_t> event, int nchg);

// Change points spread differently for each chain of pwsurv-adaptive, so
// that chains that end in different modes show it in R-hat: change point k
// at the event time of rank m (k - 1 + offset) / (nchg + 1), offset in (0, 2)
// (offset 1 is close to the ranks above). Chain `chain` (0 for the first)
// takes offset 1 for chain 0 and 0.25 + 1.5 frac(0.5 + 0.618034 chain)
// after it: 0.43, 1.35, 0.78, ... Empty when there are fewer than nchg + 1
// events.
//   times 1..10, all events, nchg 1, offset 0.5 -> {2}
std::vector<int32_t> dispersed_change_points(std::span<const int32_t> time,
                                             std::span<const int32_t> event, int nchg,
                                             double offset);
double chain_offset(size_t chain);

}  // namespace pwsurv
