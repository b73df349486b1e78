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

}  // namespace pwsurv
