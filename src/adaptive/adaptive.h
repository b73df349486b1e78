// pwsurv-adaptive's sampler: the map of this folder. Same model, files and
// outputs as pwsurv; pwsurv's own sampler is in legacy/ and shares nothing
// of this one but the chain's values and the baseline's arithmetic
// (sampler/).
//
// One iteration is adaptive_iteration (adaptive/iteration.h), over one
// chain's AdaptiveChain: the joint moves, the sweep with its variance
// draws, the tuning, in that order. Everything it calls:
//
//   adaptive/schedule.h   the joint moves along the posterior's ridges, their
//                         order each iteration, and which coefficients the
//                         sweep then leaves to them
//                         (SweepTables::drawn_elsewhere); one family per
//                         file in adaptive/moves/, each with its own state:
//       baseline_moves.h      shape, location;
//       ridge.h               scale, ratio (and the frailty move's core);
//       frailty.h             frailty, with its learned slopes;
//       animal_level.h        the animals' level, drawn exactly;
//       fixed_levels.h        contrast, and a fixed effect's levels drawn
//                             exactly;
//       coefficients.h        Newton draws of the coefficients, a coefficient
//                             with its animals;
//       change_points.h       each change point from its local conditional;
//       change_point_block.h  each change point with every piece's scale
//                             over every admissible position, a change point
//                             put back anywhere, the scales alone, the
//                             collapsed shape move;
//       move_support.h        what the moves share;
//   adaptive/sweep/       the one-at-a-time sweep in pwsurv's order of steps,
//                         spread over the chain's threads with results that
//                         do not depend on their number:
//       sweep.h               adaptive_sweep: the order, the effects class by
//                             class, the animals colour by colour;
//       tables.h              SweepTables: the time tables, baselines and
//                             time-dependent stretches of a chain;
//       plan.h, plan_checks.h which levels and animals go side by side, and
//                             the check that none of them share a record or
//                             a relative;
//       updates.h             each update (rho, lambda and the multipliers
//                             on the log scale, the change points, the
//                             effects, the animals by Newton steps nearly
//                             from their conditional, the time-dependent
//                             parameters), the exact variance draws, the
//                             starting values;
//       draws.h               the Metropolis decision and the log-scale step;
//   adaptive/tuner.h      the one rule by which every proposal width moves in
//                         burn-in (toward an acceptance rate of
//                         kTargetAcceptance, within 1e-4..100 times its
//                         start), then stays: the joint moves' widths, and
//                         through adaptive/tuning.h every width of the sweep
//                         (the change points held still for the first
//                         batches, their half-widths within bounds of their
//                         own).
//
//   adaptive/prior_terms.h the model's priors (model/priors.h) in every move:
//                         each move is built on flat priors (flat on rho,
//                         on log lambda, on the multipliers, the fixed
//                         levels and the variances) and the model's enter
//                         over them, in the ratio of a Metropolis-Hastings
//                         move or as a second stage after an exact draw.
//
// rho is bounded by SweepTables::rho_ceiling (unbounded in the program). What the driver adds
// for pwsurv-adaptive (several chains, seeds, the command line, threads) is
// in driver/.
#pragma once

#include "adaptive/iteration.h"
#include "adaptive/schedule.h"
#include "adaptive/sweep/sweep.h"
#include "adaptive/tuner.h"
#include "adaptive/tuning.h"
