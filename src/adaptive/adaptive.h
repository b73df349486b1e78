// What pwsurv-adaptive adds to pwsurv. Same model, files and outputs; the
// sampler differs in these pieces, and only in these:
//
//   tuning.h    every random-walk proposal width tuned during burn-in toward
//               an acceptance rate of kTargetAcceptance, batch by batch, then
//               frozen (the change points held still for the first batches);
//   joint.h     joint moves along the posterior's ridges, made at the start
//               of every iteration: shape, scale, location, ratio, frailty,
//               the animals' level, contrast, Newton draws of the
//               coefficients, a coefficient with its animals, change points
//               from their local conditional;
//   change_point_block.h  each change point with every piece's scale, drawn
//               from their joint conditional over every admissible position;
//   the driver  (driver/run.h, RunOptions) several chains side by side, each
//               from its own generator states (seed_generators), with R-hat
//               in posterior; values left over on a record's line refused
//               (model/model.h, Strictness); the command
//               line of driver/command_line.h (--chains, --seed, --out, ...)
//               and progress on standard error.
//
// The one-at-a-time updates, the sweep that orders them and the variance
// draws are pwsurv's own (sampler/), with the tuned widths, but for the
// animals: each drawn from nearly its conditional by a Newton step
// (sampler/fast.h, newton_update_animal), exactly when it has no record.
#pragma once

#include "adaptive/change_point_block.h"
#include "adaptive/joint.h"
#include "adaptive/tuning.h"
