// Small hand-made models and generator helpers for the sampler's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/model.h"
#include "random/random.h"
#include "sampler/chain.h"
#include "support/models.h"

namespace pwsurv::testing_tiny {

using pwsurv::testing::counts;
using pwsurv::testing::load;
using pwsurv::testing::unrelated;

// Counts for a model without fixed, covariate or random effects.
inline Config baseline_only(int32_t nanim, int32_t ndat, int32_t nchg) {
  Config c = counts(nanim, ndat, {}, 0, {});
  c.nchg = nchg;
  c.niter = 10;
  return c;
}

// Three animals and three records; a fixed effect of 2 levels, one
// covariate, a random effect of 3 levels: neff = 5.
inline Config three_animals(int32_t nchg = 0) {
  Config c = counts(3, 3, {2}, 1, {3});
  c.nchg = nchg;
  c.niter = 10;
  return c;
}

// Every record's linear predictor rebuilt from the chain's solutions: the
// animal's effect, then the effect rows in equation order.
inline std::vector<double> linear_predictor(const Model& m, const Chain& c) {
  const Config& cfg = m.cfg;
  std::vector<double> eta(cfg.ndat + 1, 0.0);
  for (int i = 1; i <= cfg.ndat; ++i) eta[i] = c.b[cfg.neff + m.rec.iden[i]];
  for (int j = 1; j <= cfg.neff; ++j) {
    const RowView r = row_of(m.a, cfg.nanim + j);
    for (int64_t e = 0; e < r.size; ++e) eta[r.col[e]] += r.val[e] * c.b[j];
  }
  return eta;
}

// The primary generator's state after `steps` draws from `seed`.
inline double advanced(double seed, int steps) {
  double u;
  for (int i = 0; i < steps; ++i) unif(seed, u);
  return seed;
}

// The uniforms that the next draws from `seed` give.
inline std::vector<double> next_uniforms(double seed, int n) {
  std::vector<double> out(n);
  for (double& u : out) unif(seed, u);
  return out;
}

// How many draws lead from `from` to `to` (-1 when more than `limit`).
inline int draws_between(double from, double to, int limit = 1000) {
  for (int n = 0; n <= limit; ++n, from = advanced(from, 1))
    if (from == to) return n;
  return -1;
}

// A state of the primary generator from which the next draws satisfy the
// conditions in order: the first draw the first condition, and so on.
inline double seed_where(const std::vector<std::function<bool(double)>>& want) {
  double seed = 91210.0;
  for (long tries = 0; tries < 50'000'000; ++tries) {
    double s = seed, u;
    bool ok = true;
    for (const auto& cond : want) {
      unif(s, u);
      if (!cond(u)) {
        ok = false;
        break;
      }
    }
    if (ok) return seed;
    seed = advanced(seed, 1);
  }
  ADD_FAILURE() << "no state found";
  return seed;
}

}  // namespace pwsurv::testing_tiny
