// Joint proposals of the adaptive sampler: Metropolis moves along the
// ridges of the posterior that one-at-a-time steps cross slowly, made at the
// start of every iteration of pwsurv-adaptive (pwsurv never makes them).
// pwsurv-adaptive's prior on lambda is flat on log lambda (prior density
// 1 / lambda): a move that changes lambda carries the prior ratio
// lambda / lambda' beside its Jacobian, which cancels lambda's part of it.
//   shape:  rho by a random-walk step, lambda with it so that the baseline
//           cumulative hazard at a reference time t_ref (the geometric mean
//           of the event times) stays the same: (lambda' t_ref)^rho' =
//           (lambda t_ref)^rho. A random walk in (rho, rho log(lambda t_ref)),
//           so the acceptance ratio carries the Jacobian lambda / rho; with
//           lambda's prior, 1 / rho.
//   scale:  every animal's genetic value times c = exp(step) and vara times
//           c^2: the values relative to their spread stay put, so the
//           pedigree prior cancels and the likelihood and vara's Jacobian c^2
//           are all the ratio carries; vara travels its posterior width in one
//           move where one-at-a-time draws of weakly informed animals creep.
//   ratio:  rho and every fixed level and covariate coefficient times c,
//           lambda as in the shape move: along the ridge where the effects
//           grow with rho (b / rho, their size on the scale of log time, held);
//           the Jacobian is c^K lambda' / lambda; with lambda's prior, c^K.
//   frailty: the scale and ratio moves together, the coefficients' step the
//           animals' step times the slope of log rho on log sqrt(vara) learned
//           in burn-in: a wider spread of genetic values goes with steeper
//           conditional hazards and larger effects. Each multiplier rhop(k)
//           follows too, by the slope of its log on log sqrt(vara) learned in
//           burn-in (the frail die first, so a wider spread goes with higher
//           multipliers later in time); and each animal's value goes to the
//           same place in its approximate conditional at the new vara
//           instead of being scaled: the part of a value that its record
//           explains grows like vara, the rest like sqrt(vara), and an
//           animal without a record scales as in the scale move.
//   location: lambda^rho times e^d and every level of the first random
//           effect less d, which leaves every record's hazard unchanged.
//   animals' level: every animal's value + d and lambda^rho times e^-d,
//           which leaves every record's hazard unchanged too; d drawn
//           exactly from the Gaussian the pedigree prior gives it.
//   level draw: a fixed effect's levels and lambda drawn together, exactly:
//           in theta_l = rho log lambda + b_l (b_1 = 0 for the reference
//           level) the records of each level depend on their own theta
//           alone, and each e^theta_l given the rest is a gamma draw. Made for
//           a fixed effect whose every level has events; its levels then need
//           neither the contrast move nor Newton draws.
//   contrast: every non-reference level of a fixed effect plus d and
//           lambda^rho times e^-d: only the records at the reference level
//           change their hazard (by e^-d).
//   change point: each change point proposed from its conditional over the
//           admissible whole-number positions near it and accepted with the
//           ratio of the conditional's mass around the two positions (it waits
//           while the tuner holds the change points still). A random walk of
//           whole-number steps crosses even a narrow posterior slowly: most of
//           its proposals land outside the few positions that count.
//   block draw and relocation (every kBlockEvery-th iteration): each change
//           point drawn with the baseline's scale over every position
//           between its neighbours; then one change point, picked at random,
//           put back anywhere, past the others if need be
//           (adaptive/change_point_block.h).
//   collapsed shape: rho proposed with lambda and the multipliers integrated
//           out, then drawn from their conditional at the new rho
//           (adaptive/change_point_block.h, collapsed_shape_move).
//   scales: lambda and every multiplier drawn together from their exact
//           conditional given rho and the change points (each piece's
//           lambda^rho rhop(j) a gamma), every iteration: the step the block
//           draw ends with, made alone.
//   Newton: each fixed level and covariate coefficient drawn from the
//           Gaussian that matches its conditional log-likelihood's slope and
//           curvature (a Metropolis-Hastings step, nearly always taken);
//           the iteration's random-walk steps then leave these coefficients
//           (FastState::drawn_elsewhere).
//   with its animals: each fixed level and covariate plus d, and each animal
//           of its records less the share of d x that its value would take up
//           on its own (set in burn-in, then frozen).
// Their widths (and the frailty slope) are tuned in burn-in, toward 0.44 like
// the others, and then frozen. They draw from the chain's stream
// (Chain::stream) through the portable transforms.
#pragma once

#include <cstdint>

#include "model/model.h"
#include "sampler/chain.h"
#include "sampler/fast.h"

namespace pwsurv {

// A move's random-walk width, tuned toward an acceptance rate of 0.44 in
// burn-in, with its acceptances in the current batch and after burn-in.
struct MoveWidth {
  double width = 0.1;
  int taken = 0;
  int64_t total = 0;
};

// A fixed level's or covariate's move with the animals of its records: the
// coefficient + d and each such animal's value - d times its share.
struct AnimalShift {
  MoveWidth move{0.05};
  std::vector<double> share;        // per element of the coefficient's row
  std::vector<int> prior_at;        // animals where A^-1 s (s the shares) is not zero ...
  std::vector<double> prior_value;  // ... and its value there
  double prior_quad = 0.0;          // s'A^-1 s
};

// Running sums for the slopes of log rho and of each log rhop(k) on
// log sqrt(vara): y and xy for rho, y_rhop and xy_rhop per multiplier.
struct FrailtySums {
  double n = 0.0, x = 0.0, y = 0.0, xx = 0.0, xy = 0.0;
  std::vector<double> y_rhop, xy_rhop;
};

// The kinds of joint move, as bits of JointMoves::enabled.
enum JointMove : unsigned {
  kShapeMove = 1u << 0,
  kLocationMove = 1u << 1,
  kScaleMove = 1u << 2,
  kRatioMove = 1u << 3,
  kFrailtyMove = 1u << 4,
  kContrastMove = 1u << 5,
  kNewtonMove = 1u << 6,
  kShiftMove = 1u << 7,
  kChangePointMove = 1u << 8,
  kChangePointBlockMove = 1u << 9,
  kLevelDraw = 1u << 10,
  kRelocationMove = 1u << 11,
  kAnimalLevelDraw = 1u << 12,
  kScalesDraw = 1u << 13,
  kCollapsedShapeMove = 1u << 14,
  kAllMoves = (1u << 15) - 1,
};

struct JointMoves {
  unsigned enabled = kAllMoves;     // the kinds joint_moves makes (checks take one alone)
  MoveWidth shape{0.02};            // rho step (lambda follows)
  MoveWidth collapsed_shape{0.02};  // rho step (lambda and the multipliers drawn after)
  MoveWidth scale{0.1};             // step of log sqrt(vara)
  MoveWidth location{0.1};          // step of log lambda^rho
  MoveWidth ratio{0.05};            // step of log rho (the fixed coefficients follow)
  MoveWidth frailty{0.1};           // step of log sqrt(vara) (rho, rhop, animals follow)
  std::vector<MoveWidth> contrast;  // per fixed effect
  std::vector<AnimalShift> shift;   // per fixed level and covariate
  double frailty_slope = 0.0;       // of log rho on log sqrt(vara), learned in burn-in
  std::vector<double> rhop_slope;   // of each log rhop(k) on it, likewise (2..nchg+1)
  // Per animal, set in burn-in for the frailty move: its own element of
  // A^-1, its record's rr H e^-x (w), and its event code less w.
  std::vector<double> shrink_q, shrink_weight, shrink_gap;
  bool fixed_part_ready = false;      // fixed_part holds this round's coefficients
  std::vector<double> animal_new;     // per animal, scratch of the frailty move
  std::vector<double> rhop_new;       // per piece, scratch of the ridge moves ...
  std::vector<double> rhop_step;      // ... and each multiplier's log step
  FrailtySums frailty_sums;
  double log_tref = 0.0;
  double events = 0.0;             // sum of the event codes
  double events_log_t = 0.0;       // sum of event code times log(time)
  std::vector<double> risk;        // relative risks summed per window position, per block
  std::vector<double> risk_parts;  // per block of records, their risks per distinct time
  std::vector<double> fixed_part;  // per record, scratch of the ridge moves
  std::vector<double> risk_new;    // per record, scratch of the ridge and Newton moves
  std::vector<char> marked;        // per record, scratch of the contrast move
  std::vector<double> events_at;   // event weights summed per distinct time
  std::vector<double> weights;     // per position, scratch of the change-point draw
  std::vector<double> piece_events, piece_exposure, piece_scale;  // per piece, scratch
  std::vector<double> log_position;    // log p per whole-number position p, for the block draw
  std::vector<double> dense;           // per animal, scratch of the shift directions
  std::vector<int> touched;            // animals set in `dense`
  int64_t change_point_total = 0;      // draws that moved a change point, after burn-in
  int64_t block_total = 0;             // block draws that moved a change point, after burn-in
  int64_t relocation_total = 0;        // relocations that moved a change point, after burn-in
  int64_t block_countdown = 0;         // iterations to the next block draw
  bool block_too_wide_warned = false;  // a window beyond the block draw's reach, told once
  int64_t newton_total = 0;            // coefficient draws taken, after burn-in
  int64_t level_total = 0;             // level draws made, after burn-in
  int64_t animal_level_total = 0;      // animals' level draws made, after burn-in
  int64_t scales_total = 0;            // scales draws made, after burn-in
  std::vector<double> animal_row_sum;  // per animal, its row sum of A^-1 (A^-1 1) ...
  double animal_row_total = 0.0;       // ... and their total, 1'A^-1 1
  double quad_now = 0.0, quad_new = 0.0;  // x'A^-1 x before and after the frailty move
  std::vector<int> first_level;        // per fixed effect, its first equation
  std::vector<int> effect_of;          // per fixed level's equation, its fixed effect
  std::vector<char> level_draw_ok;     // per fixed effect: every level has events
  std::vector<double> level_sums;      // per level of a fixed effect, events and rr H
  std::vector<double> level_steps;     // per level, the drawn step of its theta
  int in_batch = 0, batches = 0;
};

void start_joint_moves(const Model& m, JointMoves& j);

// One shape, location, scale, ratio and frailty proposal, one level draw (or
// else one contrast proposal) per fixed effect, one Newton draw per covariate
// and per fixed level that the level draw leaves, one move with its animals
// per fixed level and covariate, and one draw per change point, on the
// chain's state (the fast tables must describe that state); tunes the widths
// in burn-in. A change point whose half-width in `w` is 1 is being held still
// and is not drawn.
void joint_moves(const Model& m, Chain& c, FastState& f, JointMoves& j, const Widths& w,
                 bool tuning);

}  // namespace pwsurv
