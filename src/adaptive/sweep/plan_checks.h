// The checks of pwsurv-adaptive's plan of updates side by side (SideBySide,
// adaptive/sweep/updates.h), made once when the plan is built: a plan that broke one
// would let two threads update related values at once, or leave some out,
// and give a wrong chain without a sign. A broken one is a bug (an internal
// fault, textio/invariant.h).
#pragma once

#include <cstdint>
#include <optional>

#include "adaptive/sweep/sweep.h"
#include "model/model.h"
#include "textio/fault.h"

namespace pwsurv {

// The colours of the animals' stretches (kAnimalStretch animals each, over
// animals 1..nanim of `a`): every stretch in exactly one colour, and no two
// stretches of one colour holding animals that share a row of A^-1.
std::optional<Fault> check_colours(const Store& a, int nanim, const SideBySide& s);

// The class effects whose levels are updated side by side: no two levels of
// such a class holding the same record in their rows of `a` (records
// 1..ndat; the effects' rows follow the nanim animals').
std::optional<Fault> check_classes(const Store& a, int nanim, int ndat, const SideBySide& s);

// The whole plan of model m: its colours and classes, and the blocks of the
// ranges the sweep cuts (the records, the animals, and each colour's
// stretches in blocks of at least `least_stretches`) covering their ranges
// (parallel/blocks.h).
std::optional<Fault> check_plan(const Model& m, const SideBySide& s, int64_t least_stretches);

}  // namespace pwsurv
