#include "sampler/change_points.h"

#include <algorithm>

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
  for (int k = 1; k <= nchg; ++k) start.push_back(events[q * k - 1]);
  return start;
}

}  // namespace pwsurv
