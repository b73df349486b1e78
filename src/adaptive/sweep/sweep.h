// pwsurv-adaptive's sweep: one update of every parameter in pwsurv's order,
// spread over the chain's threads (adaptive/sweep/sweep.cpp says how).
#pragma once

#include <optional>

#include "adaptive/sweep/tables.h"
#include "adaptive/sweep/updates.h"
#include "model/model.h"
#include "sampler/chain.h"
#include "textio/fault.h"

namespace pwsurv {

// The sweep of one iteration (c.iter must already hold its number), in
// pwsurv's order of steps (legacy/sweep.h): every sum over records in
// blocks on f.workers, the levels of a class effect with short rows side by
// side, and the stretches of animals of one colour side by side, each level
// and block of stretches drawing from its own substream
// (adaptive/sweep/sweep.cpp); `taken` receives which proposals were
// accepted. Every draw comes from the chain's stream.
std::optional<Fault> adaptive_sweep(const Model& m, Chain& c, SweepTables& f, const Widths& w,
                                    Acceptance& taken);

}  // namespace pwsurv
