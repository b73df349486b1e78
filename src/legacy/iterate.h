// pwsurv's iteration: its sweep (legacy/sweep.h) with its fast updates.
#pragma once

#include <optional>

#include "legacy/tables.h"
#include "model/model.h"
#include "random/random.h"
#include "sampler/chain.h"
#include "textio/fault.h"

namespace pwsurv::legacy {

// One iteration (c.iter must already hold its number), the tables prepared
// first when they are not ready; `taken` receives which proposals were
// accepted.
std::optional<Fault> iterate(const Model& m, Chain& c, Tables& t, KissState& kiss, const Widths& w,
                             Acceptance& taken);

}  // namespace pwsurv::legacy
