// The soundness check after every iteration of a chain.
#pragma once

#include <optional>

#include "adaptive/sweep/sweep.h"
#include "model/model.h"
#include "parallel/workers.h"
#include "sampler/chain.h"
#include "textio/fault.h"

namespace pwsurv {

// Whether the chain's state is sound after an iteration: every scalar, effect,
// genetic value and relative risk finite (and the risks positive), and, with
// `fast` given, the risks of the time-dependent stretches too. The fault
// names the iteration, the value and its likely cause. The sums over effects
// and records run in blocks on `workers` (null: on this thread).
std::optional<Fault> check_finite(const Model& m, const Chain& c, Workers* workers = nullptr,
                                  const SweepTables* fast = nullptr);

}  // namespace pwsurv
