// The kernel density estimate of a scalar's draws, for the density plots.
//
// A Gaussian kernel on a grid of 512 points, by linear binning and a
// truncated discrete convolution (O(n + grid^2)); the bandwidth is the
// normal-reference rule 0.9 min(sd, IQR / 1.34) n^(-1/5). The grid runs from
// 3 bandwidths below the smallest draw to 3 above the largest, so the
// estimate integrates to 1 up to the mass beyond.
//   draws of N(0, 1): the peak near 0 and about 0.4, the integral about 1
#pragma once

#include <variant>
#include <vector>

namespace pwsurv {

struct Density {
  std::vector<double> x, y;
  double bandwidth = 0.0;
};

// Why an estimate cannot be had.
inline constexpr const char* kTooWide = "its draws span more than a double can hold";
inline constexpr const char* kTooNarrow = "its draws lie too close together to be scaled apart";

// The estimate from finite draws (at least two), or the reason it cannot be
// had (kTooWide or kTooNarrow). Every grid position is checked before it
// becomes an index: draws near the largest double, or closer together than
// the smallest, would otherwise give positions that are not finite.
std::variant<Density, const char*> kernel_density(const std::vector<double>& finite);

}  // namespace pwsurv
