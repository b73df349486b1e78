// The breeders' index in solutions: 100 at the mean of a base of animals, 10
// points per genetic standard deviation, higher for a lower culling risk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/model.h"

namespace pwsurv {

// The index of every animal from its posterior mean genetic value means[a]
// (a = 1..nanim; means[0] is not used, and neither is the result's [0]):
//   index[a] = 100 - 10 * (means[a] - base) / sqrt(genetic_variance),
// where `base` is the plain average of the means of the animals `base`
// lists (added in the order listed; 0 for an empty list) and
// `genetic_variance` the posterior mean of vara. A variance of 0 gives
// values that are not finite (solutions writes them NA).
std::vector<double> breeders_index(std::span<const double> means, std::span<const int32_t> base,
                                   double genetic_variance);

// The base of a run: the animals `chosen` (--index-base) or, when it names
// none, the animals with records, in code order.
std::vector<int32_t> index_base_animals(const Model& m, std::span<const int32_t> chosen);

}  // namespace pwsurv
