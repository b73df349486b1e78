/*
 * Puts posterior mean genetic values on an index scale; index_base_animals picks the base, whose
 * codes breeders_index uses directly as subscripts into the means.
 */
#include "summary/breeders_index.h"

#include <algorithm>
#include <cmath>

namespace pwsurv {

std::vector<double> breeders_index(std::span<const double> means, std::span<const int32_t> base,
                                   double genetic_variance) {
  double base_mean = 0.0;
  for (int32_t a : base) base_mean += means[a];
  // Dividing by at least 1 leaves an empty base at mean 0 rather than 0/0.
  base_mean /= static_cast<double>(std::max<int64_t>(static_cast<int64_t>(base.size()), 1));
  const double genetic_sd = std::sqrt(genetic_variance);
  std::vector<double> index(means.size(), 0.0);
  // Base mean 0.2, variance 0.25: a mean of 0.7 gives 100 - 10 * 0.5 / 0.5 = 90.
  for (size_t a = 1; a < means.size(); ++a)
    index[a] = 100.0 - 10.0 * (means[a] - base_mean) / genetic_sd;
  return index;
}

std::vector<int32_t> index_base_animals(const Model& m, std::span<const int32_t> chosen) {
  if (!chosen.empty()) return {chosen.begin(), chosen.end()};
  std::vector<int32_t> base;
  for (int32_t a = 1; a <= m.cfg.nanim; ++a)
    if (m.rec.loc[a] != 0) base.push_back(a);
  return base;
}

}  // namespace pwsurv
