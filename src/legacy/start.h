// pwsurv's starting values.
#pragma once

#include <optional>

#include "model/model.h"
#include "sampler/chain.h"
#include "textio/fault.h"

namespace pwsurv::legacy {

// Starting values from the chain's primary generator (Chain::seed), in the
// fixed draw order: rho, lambda, the multipliers, the change points at
// event-time ranks, every effect and animal, vara, varr; the posterior sums;
// the relative risks. Fails when there are fewer than nchg+1 events to place
// the change points.
std::optional<Fault> start_chain(const Model& m, Chain& c);

}  // namespace pwsurv::legacy
