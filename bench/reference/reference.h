// The straightforward updates, one per step of an iteration, in the written
// order of operations: every cumulative hazard is recomputed from scratch.
// pwsurv uses its fast updates (legacy/updates.h); tests and benchmarks run
// these through the same sweep (legacy/sweep.h) to check that both give the
// same chain, and to time them.
#pragma once

#include <optional>

#include "legacy/tables.h"
#include "model/model.h"
#include "random/random.h"
#include "sampler/chain.h"
#include "textio/fault.h"

namespace pwsurv::reference {

// Each returns true when the proposal was taken.
bool update_rho(const Model& m, Chain& c, const Widths& w);
bool update_lambda(const Model& m, Chain& c, const Widths& w);
bool update_rhop(const Model& m, Chain& c, const Widths& w, int k);
bool update_tau(const Model& m, Chain& c, const Widths& w, int k);
bool update_effect(const Model& m, Chain& c, const Widths& w, int j);
bool update_animal(const Model& m, Chain& c, const Widths& w, int a);
double data_loglik(const Model& m, const Chain& c);

// One whole iteration with these updates (c.iter must already hold its
// number); `taken` receives which proposals were accepted.
std::optional<Fault> iterate(const Model& m, Chain& c, KissState& kiss, const Widths& w,
                             Acceptance& taken);

// The same in the form RunOptions::iterate takes; the fast tables go unused.
std::optional<Fault> iterate_for_run(const Model& m, Chain& c, legacy::Tables& unused,
                                     KissState& kiss, const Widths& w, Acceptance& taken);

}  // namespace pwsurv::reference
