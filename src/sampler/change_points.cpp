/*
 * Turns the records' times and event codes into starting change points by sorting the event times
 * and reading off ranks; chain_offset supplies the offset that shifts those ranks from chain to
 * chain.
 */
#include "sampler/change_points.h"

#include <algorithm>
#include <cmath>

namespace pwsurv {

std::vector<int32_t> starting_change_points(std::span<const int32_t> time,
                                            std::span<const int32_t> event, int nchg) {
  std::vector<int32_t> events;
  for (size_t i = 0; i < time.size() && i < event.size(); ++i)
    if (event[i] == 1) events.push_back(time[i]);
  const int m = static_cast<int>(events.size());
  if (m < nchg + 1) return {};
  std::sort(events.begin(), events.end());
  const int q = m / (nchg + 1);
  std::vector<int32_t> start;
  // Ranks count from 1, hence the - 1; q * nchg is less than m, so the index stays inside the
  // list.
  for (int k = 1; k <= nchg; ++k) start.push_back(events[q * k - 1]);
  return start;
}

std::vector<int32_t> dispersed_change_points(std::span<const int32_t> time,
                                             std::span<const int32_t> event, int nchg,
                                             double offset) {
  std::vector<int32_t> events;
  for (size_t i = 0; i < time.size() && i < event.size(); ++i)
    if (event[i] == 1) events.push_back(time[i]);
  const int64_t m = static_cast<int64_t>(events.size());
  if (m < nchg + 1) return {};
  std::sort(events.begin(), events.end());
  std::vector<int32_t> start;
  for (int k = 1; k <= nchg; ++k) {
    const double rank = std::floor(static_cast<double>(m) * (k - 1 + offset) / (nchg + 1));
    // A small offset can give rank 0: with m 3, nchg 2 and offset 0.43, floor(0.43) is 0, and the
    // clamp takes the first event.
    start.push_back(events[std::clamp<int64_t>(static_cast<int64_t>(rank) - 1, 0, m - 1)]);
  }
  return start;
}

double chain_offset(size_t chain) {
  if (chain == 0) return 1.0;
  const double spread = 0.5 + 0.6180339887498949 * static_cast<double>(chain);
  return 0.25 + 1.5 * (spread - std::floor(spread));
}

}  // namespace pwsurv
