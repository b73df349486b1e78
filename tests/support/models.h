// Counts of small hand-made models, as a parameter file gives them.
#pragma once

#include <cstdint>
#include <vector>

#include "model/config.h"

namespace pwsurv::testing {

// `nanim` animals and `ndat` records; the levels of each fixed effect (as
// typed), `ncov` covariates and the levels of each random effect. No change
// point and no iterations.
inline Config counts(int32_t nanim, int32_t ndat, std::vector<int32_t> fixed, int32_t ncov,
                     std::vector<int32_t> random) {
  Config c;
  c.nanim = nanim;
  c.ndat = ndat;
  c.nfix = static_cast<int32_t>(fixed.size());
  c.ncov = ncov;
  c.nran = static_cast<int32_t>(random.size());
  for (int k = 0; k < c.nfix; ++k) c.nlev[k + 1] = fixed[k];
  for (int k = 0; k < c.nran; ++k) c.nlev[c.nfix + k + 1] = random[k];
  return c;
}

}  // namespace pwsurv::testing
