// One iteration of pwsurv's chain: the order of its steps, and the posterior
// means added after burn-in. Which updates carry the steps out is a
// parameter: the fast ones in the program (legacy/updates.h), the
// straightforward ones where tests and benchmarks compare the two
// (bench/reference). Both make the same draws.
#pragma once

#include <optional>

#include "legacy/variance.h"
#include "model/model.h"
#include "random/random.h"
#include "sampler/chain.h"
#include "textio/fault.h"

namespace pwsurv::legacy {

// One iteration (c.iter must already hold its number): rho, lambda, the
// multipliers rhop(2..nchg+1), the change points tau(2..nchg+1), the effects,
// the random-effect variances, the animals, the genetic variance; after
// burn-in, each parameter's running mean right after its decision and the
// data log-likelihood at the end. `taken` receives which proposals were
// accepted. `updates` carries out the steps; each returns whether its
// proposal was taken:
//   bool rho(Chain&), lambda(Chain&), rhop(Chain&, int k), tau(Chain&, int k),
//        effect(Chain&, int j), animal(Chain&, int a);
//   double data_loglik(const Chain&).
template <class Updates>
std::optional<Fault> sweep(const Model& m, Chain& c, KissState& kiss, Updates&& updates,
                           Acceptance& taken) {
  const Config& cfg = m.cfg;
  const bool sample = after_burn_in(cfg, c);
  taken.rhop.assign(cfg.nchg + 2, 0);
  taken.tau.assign(cfg.nchg + 2, 0);
  taken.b.assign(cfg.neff + cfg.nanim + 1, 0);

  taken.rho = updates.rho(c);
  if (sample) c.rhom = c.rho / niter_divisor(cfg) + c.rhom;
  taken.lambda = updates.lambda(c);
  if (sample) c.lambdam = c.lambda / niter_divisor(cfg) + c.lambdam;
  for (int k = 2; k <= cfg.nchg + 1; ++k) {
    taken.rhop[k] = updates.rhop(c, k);
    if (sample) c.rhopm[k] = c.rhop[k] / niter_divisor(cfg) + c.rhopm[k];
  }
  for (int k = 2; k <= cfg.nchg + 1; ++k) {
    taken.tau[k] = updates.tau(c, k);
    if (sample) add_tau_mean(cfg, c, k);
  }
  for (int j = 1; j <= cfg.neff; ++j) {
    taken.b[j] = updates.effect(c, j);
    if (sample) c.b_mean[j] = c.b_mean[j] + c.b[j] / niter_divisor(cfg);
  }
  if (auto fault = draw_varr(m, c, kiss)) return fault;
  for (int a = 1; a <= cfg.nanim; ++a) {
    const int g = cfg.neff + a;
    taken.b[g] = updates.animal(c, a);
    if (sample) c.b_mean[g] = c.b_mean[g] + c.b[g] / niter_divisor(cfg);
  }
  if (auto fault = draw_vara(m, c, kiss)) return fault;
  if (sample) {
    c.loglik = updates.data_loglik(c);
    c.llm = c.loglik / niter_divisor(cfg) + c.llm;
  }
  return std::nullopt;
}

}  // namespace pwsurv::legacy
