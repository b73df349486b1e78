// pwsurv's draws of the random-effect variances and the genetic variance:
// the windowed draw chin (random/random.h) from the primary generator and
// the secondary one.
#pragma once

#include <optional>

#include "model/model.h"
#include "random/random.h"
#include "sampler/chain.h"
#include "textio/fault.h"

namespace pwsurv::legacy {

// varr(k) of every random effect from the sum of squares of its levels.
std::optional<Fault> draw_varr(const Model& m, Chain& c, KissState& kiss);
// vara from x'A^-1 x of the animals' values, summed over A^-1 row by row.
std::optional<Fault> draw_vara(const Model& m, Chain& c, KissState& kiss);

}  // namespace pwsurv::legacy
