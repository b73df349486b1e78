// One iteration of pwsurv-adaptive's chain, the whole of it, over the one
// struct that holds a chain's sampler state (its values are the Chain that
// both programs share, sampler/chain.h). In order:
//
//   1. the joint moves along the posterior's ridges     adaptive/schedule.h
//   2. at the start of the run and of each tuning batch of burn-in: the
//      curvatures of the animals' Newton steps           adaptive/sweep/updates.h
//   3. the sweep: one update of every parameter in pwsurv's order, the
//      variance draws among them                         adaptive/sweep/sweep.h
//   4. in burn-in: every random-walk width tuned         adaptive/tuning.h
//      (the joint moves tune their own widths in step 1, by the same rule,
//      adaptive/tuner.h)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "adaptive/schedule.h"
#include "adaptive/sweep/tables.h"
#include "adaptive/tuning.h"
#include "model/model.h"
#include "sampler/chain.h"
#include "textio/fault.h"

namespace pwsurv {

// The sampler's state of one chain of pwsurv-adaptive.
struct AdaptiveChain {
  SweepTables tables;  // time tables, baselines, the sweep's plan, the chain's threads
  Widths widths;       // the sweep's proposal widths, tuned in burn-in
  Tuner tuner;         // their tuning
  JointMoves moves;    // the joint moves' own state and widths
  Acceptance taken;    // the sweep's decisions of the last iteration, for the tuner
  // The program makes the joint moves and draws the animals by their Newton
  // steps; the invariance tests' reference kernels leave either out.
  bool joint = true;
  bool newton_animals = true;
};

// Chain `index`'s starting values (from its stream, which must be set) and
// its sampler's starting state: the widths it starts from, tuning started,
// the joint moves' state, rho within the ceiling of its prior
// (SweepTables::rho_ceiling, set before). `a.joint` and `a.newton_animals`
// must already say what the chain makes.
std::optional<Fault> start_adaptive(const Model& m, Chain& c, size_t index, AdaptiveChain& a);

// Iteration `iter` (1-based; burn-in while iter <= nburn), the steps above.
std::optional<Fault> adaptive_iteration(const Model& m, Chain& c, AdaptiveChain& a, int64_t iter);

}  // namespace pwsurv
