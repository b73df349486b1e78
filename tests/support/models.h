// Small models of the tests: their counts, as a parameter file gives them,
// and the model loaded from the text of its files (random ones:
// support/random_models.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/config.h"
#include "model/model.h"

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

// A model loaded from the text of its data and pedigree files; the counts
// are those of the parameter file (fixed-effect levels as typed).
inline Model load(Config cfg, const std::string& data, const std::string& pedigree) {
  Model m;
  m.cfg = std::move(cfg);
  derive_counts(m.cfg);
  prepare_records(m);
  TextSource d("data.txt", data);
  auto stop = read_data(m, d);
  EXPECT_FALSE(stop) << describe(stop->fault);
  TextSource p("ped.txt", pedigree);
  stop = read_pedigree(m, p);
  EXPECT_FALSE(stop) << describe(stop->fault);
  freeze(m.a);
  return m;
}

// The time-dependent effects of m (its counts of them set) from the text of
// their file, as pwsurv-adaptive reads them.
inline void load_timedep(Model& m, const std::string& text) {
  TextSource src("tdep.txt", text);
  const auto stop = read_timedep_stretches(m, src);
  EXPECT_FALSE(stop) << (stop ? describe(stop->fault) : "");
  m.cfg.ntdpar = timedep_parameter_count(m.cfg);
}

// A pedigree of unrelated animals 1..n.
inline std::string unrelated(int n) {
  std::string s;
  for (int a = 1; a <= n; ++a) s += std::to_string(a) + " 0 0\n";
  return s;
}

}  // namespace pwsurv::testing
