/*
 * Smooths finite draws into a density on an even grid of points. The spread of the draws sets the
 * bandwidth, which sets the grid's ends and step; each draw is then shared between its two nearest
 * grid points, and the shares are summed through a table of kernel values. Ranges or steps that a
 * double cannot hold are refused before any position is computed.
 */
#include "summary/kernel_density.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "summary/posterior_stats.h"

namespace pwsurv {

std::variant<Density, const char*> kernel_density(const std::vector<double>& finite) {
  constexpr size_t kGrid = 512;
  Density d;
  const size_t n = finite.size();
  const auto [mn, mx] = std::minmax_element(finite.begin(), finite.end());
  if (!std::isfinite(*mx - *mn)) return kTooWide;
  const double sd = sample_sd(finite);
  const double iqr = sample_quantile(finite, 0.75) - sample_quantile(finite, 0.25);
  double spread = std::min(sd, iqr / 1.34);
  if (!(spread > 0.0) || !std::isfinite(spread)) spread = sd;
  // The sd overflows for draws beyond about 1e154 apart; a quarter of the
  // range stands in for it.
  if (!(spread > 0.0) || !std::isfinite(spread)) spread = (*mx - *mn) / 4.0;
  // Reached when all the draws are equal: draws all 5 take a spread of 5, draws all 0 a spread of
  // 1.
  if (!(spread > 0.0)) spread = std::fabs(finite[0]);
  if (!(spread > 0.0)) spread = 1.0;
  d.bandwidth = 0.9 * spread * std::pow(static_cast<double>(n), -0.2);
  const double lo = *mn - 3.0 * d.bandwidth, hi = *mx + 3.0 * d.bandwidth;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(hi - lo)) return kTooWide;
  const double delta = (hi - lo) / static_cast<double>(kGrid - 1);
  if (!(delta > 0.0) || !(d.bandwidth > 0.0)) return kTooNarrow;

  std::vector<double> bins(kGrid, 0.0);
  for (double v : finite) {
    double pos = (v - lo) / delta;
    if (!(pos >= 0.0)) pos = 0.0;  // also catches NaN
    if (pos > static_cast<double>(kGrid - 1)) pos = static_cast<double>(kGrid - 1);
    // Stops at 510 so that j + 1 exists. A position of 3.25 gives 0.75 to bin 3 and 0.25 to bin 4.
    const size_t j = std::min(static_cast<size_t>(pos), kGrid - 2);
    const double w = pos - static_cast<double>(j);
    bins[j] += 1.0 - w;
    bins[j + 1] += w;
  }
  // The kernel reaches 4 bandwidths, never further than the grid.
  const double reach_cells = std::ceil(4.0 * d.bandwidth / delta);
  // Compared as a double first, since converting one too large for size_t is undefined.
  const size_t reach =
      reach_cells < static_cast<double>(kGrid) ? static_cast<size_t>(reach_cells) : kGrid;
  std::vector<double> kernel(reach + 1);
  const double norm =
      1.0 / (static_cast<double>(n) * d.bandwidth * std::sqrt(2.0 * std::numbers::pi));
  for (size_t k = 0; k <= reach; ++k) {
    const double u = static_cast<double>(k) * delta / d.bandwidth;
    kernel[k] = norm * std::exp(-0.5 * u * u);
  }
  d.x.resize(kGrid);
  d.y.assign(kGrid, 0.0);
  for (size_t i = 0; i < kGrid; ++i) {
    d.x[i] = lo + static_cast<double>(i) * delta;
    for (size_t j = 0; j < kGrid; ++j) {
      const size_t k = i > j ? i - j : j - i;
      if (k <= reach && bins[j] != 0.0) d.y[i] += bins[j] * kernel[k];
    }
  }
  return d;
}

}  // namespace pwsurv
