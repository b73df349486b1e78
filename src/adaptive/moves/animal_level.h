// The animals' level against the baseline's scale: every animal's value + d
// and lambda^rho times e^-d (lambda e^(-d/rho), a step of log lambda whose
// Jacobian cancels against its prior). Every record's hazard stays the
// same, so only the pedigree prior sees d, and it makes d Gaussian: with
// r = A^-1 1 (each animal's row sum) and R = 1'A^-1 1,
//   x'A^-1 x changes by 2 d r'x + d^2 R,  so  d ~ N(-r'x / R, vara / R),
// drawn exactly (the model's prior on lambda then a second stage,
// adaptive/prior_terms.h). The animals' level trades against the baseline's scale (and
// through it every record's hazard), which one-at-a-time draws of the
// animals move only slowly: together they would all have to step the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "adaptive/moves/move_support.h"

namespace pwsurv {

struct AnimalLevel {
  std::vector<double> row_sum;  // per animal, its row sum of A^-1 (A^-1 1) ...
  double row_total = 0.0;       // ... and their total, 1'A^-1 1
  int64_t total = 0;            // draws made, after burn-in
};

void start_animal_level(const Model& m, AnimalLevel& a);

// One draw on the chain's state; false (the chain untouched) when the step
// leaves the doubles. SweepTables::animal_quad is kept.
bool animal_level_draw(const Model& m, Chain& c, SweepTables& f, const AnimalLevel& a);

}  // namespace pwsurv
