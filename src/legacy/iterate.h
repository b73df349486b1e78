// pwsurv's iteration: its sweep (legacy/sweep.h) with its fast updates.
#pragma once

#include <optional>

#include "legacy/tables.h"
#include "model/model.h"
#include "random/random.h"
#include "sampler/chain.h"
#include "textio/fault.h"

namespace pwsurv::legacy {

// pwsurv's sampler state of one chain (its values are the Chain that both
// programs share).
struct ChainState {
  Tables tables;     // the time tables and baselines of its fast updates
  KissState kiss;    // the chain's secondary generator (the variance draws)
  Widths widths;     // its fixed proposal widths
  Acceptance taken;  // the last iteration's decisions
};

// One iteration (c.iter must already hold its number), the tables prepared
// first when they are not ready; `taken` receives which proposals were
// accepted.
std::optional<Fault> iterate(const Model& m, Chain& c, Tables& t, KissState& kiss, const Widths& w,
                             Acceptance& taken);

}  // namespace pwsurv::legacy
