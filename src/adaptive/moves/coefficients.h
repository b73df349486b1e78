// The fixed levels' and covariates' coefficients, one at a time.
//   Newton: each coefficient drawn from the Gaussian that matches its
//           conditional log-likelihood's slope and curvature (a
//           Metropolis-Hastings step, nearly always taken); the iteration's
//           random-walk steps then leave these coefficients
//           (SweepTables::drawn_elsewhere, set by adaptive/schedule.h).
//   with its animals: each coefficient plus d, and each animal of its
//           records less the share of d x that its value would take up on
//           its own (set in burn-in, then frozen).
// Coefficient e is 1..nfixeq (the fixed levels' equations) then the
// covariates; its records are the elements of its row of the store.
#pragma once

#include <cstdint>
#include <vector>

#include "adaptive/moves/move_support.h"
#include "adaptive/tuner.h"

namespace pwsurv {

// A coefficient's move with the animals of its records: the coefficient + d
// and each such animal's value - d times its share.
struct AnimalShift {
  TunedWidth move = tuned_from(0.05);
  std::vector<double> share;        // per element of the coefficient's row
  std::vector<int> prior_at;        // animals where A^-1 s (s the shares) is not zero ...
  std::vector<double> prior_value;  // ... and its value there
  double prior_quad = 0.0;          // s'A^-1 s
};

struct CoefficientMoves {
  std::vector<AnimalShift> shift;  // per fixed level and covariate
  std::vector<double> dense;       // per animal, scratch of the shift directions
  std::vector<int> touched;        // animals set in `dense`
  std::vector<double> risk_new;    // per element of a row, scratch
  int64_t newton_total = 0;        // Newton draws taken, after burn-in
};

void start_coefficient_moves(const Model& m, CoefficientMoves& cm);

// One Newton draw of coefficient e; true when taken.
bool newton_move(const Model& m, Chain& c, SweepTables& f, CoefficientMoves& cm, int e);

// Coefficient e's shares from the chain's state (the fast tables must
// describe it), and its move with its animals (true when taken; SweepTables::
// animal_quad is kept).
void set_shift_direction(const Model& m, const Chain& c, const SweepTables& f, CoefficientMoves& cm,
                         int e);
bool shift_move(const Model& m, Chain& c, SweepTables& f, CoefficientMoves& cm, int e);

}  // namespace pwsurv
