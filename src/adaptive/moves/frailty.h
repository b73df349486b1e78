// The frailty move: the scale and ratio moves together (adaptive/moves/
// ridge.h), the coefficients' step the animals' step a times kappa, the
// slope of log rho on log sqrt(vara) learned in burn-in: a wider spread of
// genetic values goes with steeper conditional hazards and larger effects.
//
// Each multiplier rhop(k) follows as well, times e^(kappa_k a), kappa_k the
// slope of its log on log sqrt(vara) learned in burn-in (the frail die
// first, so a wider spread goes with higher multipliers later in time): the
// events of piece k gain kappa_k a in their log hazard, and the flat prior
// on rhop(k) gives the Jacobian e^(kappa_k a). And each animal's value x
// goes to the same place in an approximate conditional at the new vara
// instead of being scaled:
//   x' = m' + sqrt(v' / v) (x - m),  v = 1 / (q / vara + w),  m = v (e - w),
// q the animal's own element of A^-1, e its record's event code and w its
// record's rr H e^-x as set in burn-in (both 0 without a record): the
// Gaussian of the record's log-likelihood e x - w e^x at x = 0 times the
// animal's own prior (its relatives left out). q, e and w stay put, so the
// move by -a from the proposal maps every value back; the values' Jacobian
// is the product of the sqrt(v' / v), and the pedigree prior
// -n/2 log vara - x'A^-1 x / (2 vara) no longer cancels and enters the ratio
// in full. An animal without a record scales with sqrt(vara) as in the scale
// move; one whose record tells much stays nearly where it is; between them,
// the part of a value that the record explains grows like vara.
#pragma once

#include <vector>

#include "adaptive/moves/move_support.h"
#include "adaptive/moves/ridge.h"
#include "adaptive/tuner.h"

namespace pwsurv {

// Running sums for the slopes of log rho and of each log rhop(k) on
// log sqrt(vara): y and xy for rho, y_rhop and xy_rhop per multiplier.
struct FrailtySums {
  double n = 0.0, x = 0.0, y = 0.0, xx = 0.0, xy = 0.0;
  std::vector<double> y_rhop, xy_rhop;
};

struct FrailtyMoves {
  TunedWidth move = tuned_from(0.1);  // step of log sqrt(vara) (rho, rhop, animals follow)
  double slope = 0.0;                 // of log rho on log sqrt(vara), learned in burn-in
  std::vector<double> rhop_slope;     // of each log rhop(k) on it, likewise (2..nchg+1)
  FrailtySums sums;
  // Per animal, set in burn-in: its own element of A^-1 (q), its record's
  // rr H e^-x (w), and its event code less w.
  std::vector<double> shrink_q, shrink_weight, shrink_gap;
  std::vector<double> animal_new;         // per animal, scratch: the mapped values
  double quad_now = 0.0, quad_new = 0.0;  // x'A^-1 x before and after the move
};

// q, w and e - w per animal from the chain's state (the fast tables must
// describe it).
void set_shrink_weights(const Model& m, const Chain& c, const SweepTables& f, FrailtyMoves& fr);

// One frailty move, its step drawn from the chain's stream; the weights are
// set first when there are none yet or when `set_weights` (the start of a
// tuning batch) asks for them. True when taken.
bool frailty_move(const Model& m, Chain& c, SweepTables& f, const RecordTotals& t, RidgeMoves& r,
                  FrailtyMoves& fr, bool set_weights);

// The pieces ridge_move takes for the mapped animals.
// Whether the weights are set for the model's animals.
bool frailty_map_ready(const Config& cfg, const FrailtyMoves& fr);
// The mapped values at vara e^2a (`factor` e^a) into fr.animal_new, and the
// log of their Jacobian.
double map_animals(const Model& m, const Chain& c, const SweepTables& f, FrailtyMoves& fr,
                   double factor);
// The pedigree prior's log change to the mapped values, with x'A^-1 x before
// and after it into fr.quad_now and fr.quad_new.
double mapped_prior_change(const Model& m, const Chain& c, const SweepTables& f, FrailtyMoves& fr,
                           double step, double factor);

// Burn-in's learning of the slopes: the chain's state after a round of
// moves added to the sums; at the end of batch `batches`, the slopes from
// the sums (over the later part of burn-in: they restart whenever the
// number of batches reaches a power of two, so they cover the last half or
// more of the batches so far).
void learn_frailty_slope(const Model& m, const Chain& c, FrailtyMoves& fr);
void update_frailty_slope(FrailtyMoves& fr, int batches);

}  // namespace pwsurv
