// A change point drawn with the baseline's scale from their joint
// conditional, over every admissible position: the move that lets a chain
// leave a change point's minor mode, however far away the major one lies.
//
// On piece j the baseline hazard is s_j rho t^(rho - 1), s_j = lambda^rho
// rhop(j) (rhop(1) = 1). Given rho, the change points and the relative risks,
// the data log-likelihood is, up to terms that hold none of them,
//   sum over pieces j of  E_j log s_j - s_j A_j,
// E_j the events in piece j and A_j the sum over records of rr times the
// piece's share of t^rho. A record with time-dependent stretches adds, for
// each stretch (s, e] of risk r (its rr times exp of the stretch's terms),
// r times the piece's share of e^rho - s^rho; its event stays at its time
// (the terms in force there hold no baseline parameter). Both moves take
// the risks summed per distinct time, such a stretch as +r at e and -r at s:
// every sum over times that forms an A_j is linear in them, so the signs
// change nothing in the formulas. Under a prior flat on log lambda and on
// each rhop(j), which is s_1^(-1-nchg) in the s_j, given the change points
// the s_j are independent gammas,
//   s_1 ~ Gamma(E_1 - nchg, A_1),   s_j ~ Gamma(E_j + 1, A_j) (j >= 2),
// and with them integrated out, change point k has the conditional mass
//   sum over pieces j of  log Gamma(a_j) - a_j log A_j
// (a_j the gamma's shape) at each position, of which only the two pieces on
// either side of k vary. The move draws change point k from that mass over
// every whole-number position that keeps more than 50 from its neighbours
// (and makes every shape positive), then every s_j from its gamma: a Gibbs
// step on the change point and the whole baseline scale together, always
// taken under those priors. lambda and the multipliers follow from the s_j;
// the model's priors on lambda and the multipliers then take the draw or
// leave the chain as it was, a second stage (adaptive/prior_terms.h), in
// each of the moves below that draws the s_j.
#pragma once

#include "adaptive/moves/change_points.h"

namespace pwsurv {

// Change point k (2..nchg+1) and every s_j drawn as above on the chain's
// state; the fast tables follow. False when no position is admissible (the
// chain keeps its state).
// A change point whose window spans kMostPositions whole-number times or
// more is not drawn this way (the chain warns once): the masses of so many
// positions would cost memory and time out of all proportion.
constexpr int64_t kMostPositions = int64_t{1} << 22;
// The schedule (adaptive/schedule.h) makes the block draw every kBlockEvery-th iteration: each draw
// takes a pass over every admissible position, while a chain needs only a
// few of them to leave a minor mode (the local draw moves the change points
// every iteration).
constexpr int kBlockEvery = 5;
bool change_point_block(const Model& m, Chain& c, SweepTables& f, ChangePointMoves& cp, int k);

// The index among the sorted distinct times (f.td.sorted) of record i's time.
size_t record_time_index(const SweepTables& f, int i);

// The event codes summed per sorted distinct time into cp.events_at (once:
// kept while its size fits).
void change_point_events(const Model& m, const SweepTables& f, ChangePointMoves& cp);

// Those, and the risks summed per sorted distinct time into cp.risk, signed
// where records have time-dependent stretches (as above).
void change_point_sums(const Model& m, const Chain& c, const SweepTables& f, ChangePointMoves& cp);

// The conditional log-mass of the admissible positions of change point k,
// up to a constant, as the move draws from it: the positions from `first`
// on, their masses in `log_mass` (-inf where a shape is not positive), and
// the largest mass `top`. Positions whose mass lies more than 40 below the
// top (where exp(mass - top) adds nothing to the doubles of a total of at
// least 1) may hold -inf. False when no position is admissible.
struct PositionMass {
  int32_t first = 0;
  std::vector<double> log_mass;
  double top = 0.0;
};
bool change_point_mass(const Model& m, const Chain& c, const SweepTables& f, ChangePointMoves& cp,
                       int k, PositionMass& out);

// A change point taken out and put back anywhere: change point k removed,
// the others left where they are, and a position drawn for it over every
// gap between them (and the ends) that keeps more than 50 from each, with
// every s_j, from their joint conditional; the change points are then
// numbered again in order, and each piece's scale belongs to the piece where
// it now lies. The block draw keeps a change point between its neighbours;
// this move lets one pass them: from change points at 97 and 271 it can
// reach 271 and 444 at once, where the block draw would first have to move
// the upper one over the major mode's empty stretch above 271.
//
// Its conditional log-mass: per gap g (0 below the first other change
// point), the masses of its positions as in change_point_mass for a change
// point with the gap's ends as neighbours, plus the terms of the pieces that
// the position does not split (which differ from gap to gap); `top` is the
// largest over all. A gap where some other piece's shape is not positive, or
// with no admissible position, has no positions (empty log_mass).
struct RelocationMass {
  std::vector<PositionMass> gaps;
  double top = 0.0;
};
// The chain's change points serve as scratch and are put back.
bool relocation_mass(const Model& m, Chain& c, const SweepTables& f, ChangePointMoves& cp, int k,
                     RelocationMass& out);

// The move: which change point is taken out drawn uniformly (a choice by
// rank would not keep the posterior), its new place from the mass above,
// then every s_j from its gamma. For two change points or more, and only
// while their range spans fewer than kMostPositions times; false when the
// chain keeps its change points.
bool change_point_relocation(const Model& m, Chain& c, SweepTables& f, ChangePointMoves& cp);

// Every s_j (so lambda and the multipliers) drawn from its gamma given rho,
// the change points and the relative risks: the block draw's last step made
// alone, exact and always taken. The one-at-a-time steps of lambda and the
// multipliers move them only a little each iteration, and the multipliers of
// pieces with few events mix slowly without it. False (the chain untouched)
// when a piece's shape is not positive or a scale falls beyond the doubles.
bool scales_draw(const Model& m, Chain& c, SweepTables& f, ChangePointMoves& cp);

// rho with the s_j integrated out: with them, the data log-likelihood and
// the prior (flat on rho, on log lambda and on each multiplier, which is
// rho^-1 s_1^(-1-nchg) in rho and the s_j) leave rho the marginal
//   (E - 1) log rho + (rho - 1) sum of d log t - sum over pieces of a_j log A_j(rho),
// E the events. A proposal `rho_new` (symmetric about the chain's rho) is
// taken with the ratio of that marginal, and then every s_j is drawn from its
// gamma at rho_new: a Metropolis-Hastings step on rho and the whole
// baseline's scale together, which the multipliers no longer hold back (each
// compensates a change of shape on its piece). False (the chain untouched)
// when the proposal is refused or leaves (0, f.rho_ceiling].
bool collapsed_shape_move(const Model& m, Chain& c, SweepTables& f, ChangePointMoves& cp,
                          const RecordTotals& t, double rho_new);

}  // namespace pwsurv
