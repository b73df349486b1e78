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

// 1,000 animals and `ndat` records with time-dependent effects: fixed (3
// levels), a covariate, random (5 levels); rows 1001..1009 of the store.
inline Config timedep_counts(int32_t ndat, int32_t ntdrec) {
  Config c = counts(1000, ndat, {}, 0, {});
  c.ntdf = 1;
  c.ntdlev[1] = 3;
  c.ntdc = 1;
  c.ntdr = 1;
  c.ntdlev[2] = 5;
  c.ntdrec = ntdrec;
  return c;
}

}  // namespace pwsurv::testing
