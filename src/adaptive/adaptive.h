// What pwsurv-adaptive adds to pwsurv. Same model, files and outputs; the
// sampler differs in these pieces:
//
//   adaptive/schedule.h  the joint moves along the posterior's ridges, made
//               at the start of every iteration, their order, and which
//               coefficients the sweep then leaves to them
//               (SweepTables::drawn_elsewhere). Each family of moves has its
//               own state and header in adaptive/moves/:
//                 baseline_moves.h  shape, location;
//                 ridge.h           scale, ratio (and the frailty move's core);
//                 frailty.h         frailty, with its learned slopes;
//                 animal_level.h    the animals' level, drawn exactly;
//                 fixed_levels.h    contrast, and a fixed effect's levels
//                                   drawn exactly;
//                 coefficients.h    Newton draws of the coefficients, a
//                                   coefficient with its animals;
//                 change_points.h   each change point from its local
//                                   conditional;
//                 change_point_block.h  each change point with every piece's
//                                   scale over every admissible position, a
//                                   change point put back anywhere, the
//                                   scales alone, the collapsed shape move;
//                 move_support.h    what the moves share;
//   adaptive/tuner.h   the one rule by which every proposal width moves in
//               burn-in (toward an acceptance rate of kTargetAcceptance,
//               within 1e-4..100 times its start), then frozen: the joint
//               moves' widths (TunedWidth) and, through adaptive/tuning.h,
//               every random-walk width of the sweep (Widths), the change
//               points held still for the first batches and their
//               whole-number half-widths within bounds of their own;
//   the sweep  (adaptive/sweep/sweep.cpp, adaptive_sweep) pwsurv's updates in
//               pwsurv's order with the tuned widths, spread over the chain's
//               threads with results independent of their number: rho,
//               lambda and the multipliers on the log scale (adaptive_widths);
//               the effects class by class, skipping the coefficients the
//               joint moves drew; the animals colour by colour, each by a
//               Newton step nearly from its conditional (adaptive/sweep/updates.h,
//               newton_update_animal, set_animal_curvatures: curvatures set
//               at the start of each tuning batch), exactly so when it has no
//               record; vara from x'A^-1 x carried along by the moves;
//   the time-dependent effects (adaptive/sweep/timedep.cpp, update_timedep) their
//               parameters fitted, each walking the stretches it enters, with
//               their random effects' variances (pwsurv reads the file and
//               leaves them out);
//   the driver  (driver/run.h, RunOptions) several chains side by side, each
//               from its own generator states (seed_generators), with R-hat
//               in posterior; values left over on a record's line refused
//               (model/model.h, Strictness); the command
//               line of driver/command_line.h (--chains, --seed, --out, ...)
//               and progress on standard error.
//
// The variance draws and the one-at-a-time updates' formulas are pwsurv's
// own (sampler/); pwsurv-adaptive's prior on lambda is flat on log lambda,
// and on rho flat up to SweepTables::rho_ceiling.
#pragma once

#include "adaptive/schedule.h"
#include "adaptive/tuner.h"
#include "adaptive/tuning.h"
