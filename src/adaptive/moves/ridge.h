// The general ridge move: every animal's genetic value times e^a with vara
// times e^2a, and rho and every fixed level and covariate coefficient times
// e^r with lambda following as in the shape move (adaptive/moves/
// baseline_moves.h). The animals' values relative to their spread,
// a / sqrt(vara), stay where they are, so the pedigree prior cancels against
// the animals' Jacobian; what is left is the likelihood, vara's Jacobian e^2a
// (under a flat prior), and for the coefficients e^(rK) (lambda's Jacobian
// lambda' / lambda cancels against its flat prior on log lambda), K the
// number of scaled coefficients; the model's priors on vara, rho, lambda,
// the coefficients and the multipliers enter over the flat ones
// (adaptive/prior_terms.h).
//   scale:   a = step, r = 0: vara travels its posterior width in one move,
//            where one-at-a-time draws of weakly informed animals creep;
//   ratio:   a = 0, r = step: the effects keep their size relative to the
//            spread of log time (b / rho), the ridge along which they grow
//            with rho;
//   frailty: a = step, r = kappa step, and the multipliers and the animals
//            moved as adaptive/moves/frailty.h describes.
#pragma once

#include <vector>

#include "adaptive/moves/move_support.h"
#include "adaptive/tuner.h"

namespace pwsurv {

struct FrailtyMoves;

struct RidgeMoves {
  TunedWidth scale = tuned_from(0.1);   // step of log sqrt(vara)
  TunedWidth ratio = tuned_from(0.05);  // step of log rho (the fixed coefficients follow)
  // Each record's share of the linear predictor from the scaled
  // coefficients, formed once per round of joint moves (start_ridge_round)
  // and kept while only these moves change the coefficients.
  bool fixed_part_ready = false;
  std::vector<double> fixed_part;  // per record
  std::vector<double> risk_new;    // per record, scratch: e^shift - 1
  std::vector<double> rhop_new;    // per piece, scratch: the proposed multipliers ...
  std::vector<double> rhop_step;   // ... and each one's log step
};

// A new round of joint moves: the coefficients may have moved since the last.
void start_ridge_round(RidgeMoves& r);

// One proposal: the animals by `animal_step`, the coefficients by `coef_step`
// (both on the log scale); with `frailty`, the frailty move's multipliers and
// mapped animals (adaptive/moves/frailty.h). True when taken; the fast
// tables follow, and SweepTables::animal_quad is kept.
bool ridge_move(const Model& m, Chain& c, SweepTables& f, const RecordTotals& t, RidgeMoves& r,
                double animal_step, double coef_step, FrailtyMoves* frailty = nullptr);

// The scale and ratio moves: one step drawn from the chain's stream each.
bool scale_move(const Model& m, Chain& c, SweepTables& f, const RecordTotals& t, RidgeMoves& r);
bool ratio_move(const Model& m, Chain& c, SweepTables& f, const RecordTotals& t, RidgeMoves& r);

}  // namespace pwsurv
