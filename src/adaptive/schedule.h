// The joint moves of pwsurv-adaptive and their schedule: which moves each
// iteration makes, in which order, before the one-at-a-time sweep
// (adaptive/sweep/sweep.cpp), and which coefficients the sweep then leaves to
// them (SweepTables::drawn_elsewhere). pwsurv never makes them.
//
// Every iteration, in this order, each on the state the one before left:
//    1. shape                          (adaptive/moves/baseline_moves.h)
//    2. collapsed shape                (adaptive/moves/change_point_block.h)
//    3. location                       (adaptive/moves/baseline_moves.h)
//    4. scale, 5. ratio                (adaptive/moves/ridge.h)
//    6. frailty                        (adaptive/moves/frailty.h)
//    7. the animals' level draw        (adaptive/moves/animal_level.h)
//    8. per fixed effect: its level draw where every level has events, else
//       a contrast proposal            (adaptive/moves/fixed_levels.h)
//    9. a Newton draw per covariate and per fixed level that no level draw
//       takes, then 10. a move with its animals per fixed level and
//       covariate                      (adaptive/moves/coefficients.h)
//   11. every kBlockEvery-th iteration (the first included): the block draw
//       of each change point, then one relocation
//                                      (adaptive/moves/change_point_block.h)
//   12. the scales' draw               (adaptive/moves/change_point_block.h)
//   13. the local draw of each change point whose half-width in Widths is
//       above 1 (1 while the tuner holds the change points still)
//                                      (adaptive/moves/change_points.h)
// The sweep then skips the coefficients of step 9 and of the level draws of
// step 8: they have just been drawn from (nearly) their conditional.
//
// In burn-in, after every round: the frailty slopes learn from the state,
// and at the end of each batch of kTuningBatch rounds every joint move's
// width moves by the one tuning rule (adaptive/tuner.h), the frailty slopes
// are formed, and the next round sets the frailty move's weights and the
// shift directions afresh. After burn-in all of these stay as they are. The
// moves draw from the chain's stream (Chain::stream) through the portable
// transforms.
#pragma once

#include <cstdint>

#include "adaptive/moves/animal_level.h"
#include "adaptive/moves/baseline_moves.h"
#include "adaptive/moves/change_points.h"
#include "adaptive/moves/coefficients.h"
#include "adaptive/moves/fixed_levels.h"
#include "adaptive/moves/frailty.h"
#include "adaptive/moves/move_support.h"
#include "adaptive/moves/ridge.h"
#include "adaptive/sweep/sweep.h"
#include "model/model.h"
#include "sampler/chain.h"

namespace pwsurv {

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

// Every family's state, and the batches of burn-in.
struct JointMoves {
  unsigned enabled = kAllMoves;  // the kinds joint_moves makes (checks take one alone)
  RecordTotals totals;
  BaselineMoves baseline;
  RidgeMoves ridge;
  FrailtyMoves frailty;
  AnimalLevel animal_level;
  FixedLevels levels;
  CoefficientMoves coefficients;
  ChangePointMoves change_points;
  int in_batch = 0, batches = 0;
};

void start_joint_moves(const Model& m, JointMoves& moves);

// Which coefficients the sweep leaves this round (SweepTables::drawn_elsewhere,
// per coefficient 1..nfixeq+ncov): those of the Newton draws and of the level
// draws.
void mark_drawn_elsewhere(const Model& m, const JointMoves& moves, SweepTables& f);

// One round of the schedule above on the chain's state (the fast tables must
// describe that state, and follow it), mark_drawn_elsewhere first; while
// `tuning`, counts the moves' proposals in the batch and, after the round,
// tunes (tune_joint_moves). `w` holds the change points' half-widths.
void joint_moves(const Model& m, Chain& c, SweepTables& f, JointMoves& moves, const Widths& w,
                 bool tuning);

// Burn-in's bookkeeping after a round: the frailty slopes' sums, and at the
// end of a batch every width retuned and the slopes formed.
void tune_joint_moves(const Model& m, const Chain& c, JointMoves& moves);

}  // namespace pwsurv
