// The baseline's shape and location against the rest of the model.
// The moves are built on a prior flat on log lambda (prior density
// 1 / lambda): a move that changes lambda carries the prior ratio
// lambda / lambda' beside its Jacobian, which cancels lambda's part of it;
// the model's priors on rho and lambda enter over it (adaptive/prior_terms.h).
//   shape:    rho by a random-walk step, lambda with it so that the baseline
//             cumulative hazard at a reference time t_ref (the geometric mean
//             of the event times) stays the same: (lambda' t_ref)^rho' =
//             (lambda t_ref)^rho. A random walk in (rho, rho log(lambda t_ref)),
//             so the acceptance ratio carries the Jacobian lambda / rho; with
//             lambda's prior, 1 / rho.
//   location: lambda^rho times e^d and every level of the first random
//             effect less d, which leaves every record's hazard unchanged.
// The collapsed shape move (rho with the pieces' scales integrated out) is
// the change points' (adaptive/moves/change_point_block.h); its width is
// kept here with the other two.
#pragma once

#include "adaptive/moves/move_support.h"
#include "adaptive/tuner.h"

namespace pwsurv {

struct BaselineMoves {
  TunedWidth shape = tuned_from(0.02);            // rho step (lambda follows)
  TunedWidth collapsed_shape = tuned_from(0.02);  // rho step (lambda, multipliers drawn after)
  TunedWidth location = tuned_from(0.1);          // step of log lambda^rho
};

// One proposal each on the chain's state (the fast tables must describe it,
// and follow); true when taken.
bool shape_move(const Model& m, Chain& c, SweepTables& f, const RecordTotals& t,
                const BaselineMoves& b);
bool location_move(const Model& m, Chain& c, SweepTables& f, const BaselineMoves& b);

}  // namespace pwsurv
