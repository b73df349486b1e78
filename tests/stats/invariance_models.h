// The invariance test's models, drawn from known values.
#pragma once

#include <cstdint>
#include <optional>

#include "model/model.h"

namespace pwsurv::invariance {

// A model drawn from known values: a pedigree of `founders` unrelated animals
// and their offspring (sires among the first half of the founders, dams among
// the other animals), one record on each of the last `records` animals; a
// fixed effect of 3 levels, a covariate, a random effect of `levels` levels,
// one change point; optionally time-dependent effects besides (TimedepPlan).
//
// The time-dependent part: a fixed effect of 3 levels and a random effect of
// `levels` levels, each record's value of each from its start, changing once
// or twice at random times before the record's time (fewer on records too
// short for that). The record's time is drawn with its first values; the
// changes placed within it afterwards put the data a little off the model,
// which does not matter here: every kernel is set against the sweep on the
// same posterior.
struct TimedepPlan {
  double fixed[3];  // the fixed effect's levels (level 1 the reference)
  int levels;
  double var;  // the random effect's variance
};

struct Plan {
  const char* name;
  int animals, founders, records, levels;
  double rho, lambda, multiplier, vara, varr;
  int change;               // the change point's time
  double fixed[3];          // the fixed effect's levels (level 1 the reference)
  double covariate;         // its coefficient; the values are standard normal
  double censor;            // censoring times are uniform on (censor / 2, 3 censor / 2)
  int burn_in, iterations;  // of each kernel (the reference runs longer)
  uint64_t seed;
  double rho_ceiling;  // every kernel's bound on rho (its prior cut there)
  std::optional<TimedepPlan> timedep = std::nullopt;
};

// The model, with the priors every kernel samples under (kernel_priors).
Model simulated_model(const Plan& p);

// Proper priors that weigh on these few hundred records (near the plan's
// truth, and narrower than pwsurv-adaptive's defaults), so that a move that
// leaves a prior's term out of its ratio, or a variance draw with the wrong
// degrees of freedom, shifts its chain measurably.
Priors kernel_priors(const Plan& p);

}  // namespace pwsurv::invariance
