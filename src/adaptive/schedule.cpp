/*
 * Runs one round of the enabled joint moves on the chain in a fixed order and, during burn-in,
 * tunes them. start_joint_moves must come first, since it sets up the totals, levels and
 * coefficient state that the moves read. The moves share the chain and the fast tables, so each
 * starts from what the one before left. The counts of draws made grow only after burn-in, while
 * tune_joint_moves closes each tuning round and, at the end of a batch, adjusts the widths and the
 * frailty slopes.
 */
#include "adaptive/schedule.h"

#include "adaptive/moves/change_point_block.h"
#include "adaptive/tuner.h"

namespace pwsurv {

namespace {

bool on(const JointMoves& moves, JointMove kind) { return (moves.enabled & kind) != 0; }

// A fixed effect whose levels the level draw takes needs neither the
// contrast move nor Newton draws: the draw is exact along both.
bool level_drawn(const JointMoves& moves, int k) {
  return on(moves, kLevelDraw) && moves.levels.level_draw_ok[k];
}

// A draw that is always made (or made exactly) counts only after burn-in.
void count_made(int64_t& total, bool made, bool tuning) {
  if (made && !tuning) ++total;
}

}  // namespace

// The totals come before start_fixed_levels, which takes their event sum.
void start_joint_moves(const Model& m, JointMoves& moves) {
  moves = JointMoves{};
  start_record_totals(m, moves.totals);
  start_animal_level(m, moves.animal_level);
  start_coefficient_moves(m, moves.coefficients);
  start_fixed_levels(m, moves.totals.events, moves.levels);
}

// Marks each coefficient that a joint move draws: all of them with Newton draws on, otherwise just
// the levels of effects the level draw takes. An effect with first level 4 and 3 levels marks 4, 5
// and 6.
void mark_drawn_elsewhere(const Model& m, const JointMoves& moves, SweepTables& f) {
  const int coefficients = m.cfg.nfixeq + m.cfg.ncov;
  f.drawn_elsewhere.assign(coefficients + 1, 0);
  for (int e = 1; e <= coefficients; ++e) f.drawn_elsewhere[e] = on(moves, kNewtonMove);
  for (int k = 1; k <= m.cfg.nfix; ++k)
    if (level_drawn(moves, k))
      for (int e = moves.levels.first_level[k]; e < moves.levels.first_level[k] + m.cfg.neq[k]; ++e)
        f.drawn_elsewhere[e] = 1;
}

void joint_moves(const Model& m, Chain& c, SweepTables& f, JointMoves& moves, const Widths& w,
                 bool tuning) {
  const int coefficients = m.cfg.nfixeq + m.cfg.ncov;
  // True in the first round of a tuning batch, as tune_joint_moves sets in_batch back to 0; false
  // after burn-in, so shift directions and frailty weights already set stay fixed from then on.
  const bool batch_start = tuning && moves.in_batch == 0;
  // The scale, ratio and frailty moves below share one set of fixed parts; a coefficient change
  // placed between them would leave it stale.
  start_ridge_round(moves.ridge);
  mark_drawn_elsewhere(m, moves, f);
  BaselineMoves& base = moves.baseline;
  ChangePointMoves& cp = moves.change_points;
  if (on(moves, kShapeMove))
    count_taken(base.shape, shape_move(m, c, f, moves.totals, base), tuning);
  if (on(moves, kCollapsedShapeMove)) {
    const double rho_new = c.rho + base.collapsed_shape.width * (c.stream.uniform() - 0.5);
    count_taken(base.collapsed_shape, collapsed_shape_move(m, c, f, cp, moves.totals, rho_new),
                tuning);
  }
  if (on(moves, kLocationMove)) count_taken(base.location, location_move(m, c, f, base), tuning);
  if (on(moves, kScaleMove))
    count_taken(moves.ridge.scale, scale_move(m, c, f, moves.totals, moves.ridge), tuning);
  if (on(moves, kRatioMove))
    count_taken(moves.ridge.ratio, ratio_move(m, c, f, moves.totals, moves.ridge), tuning);
  if (on(moves, kFrailtyMove))
    count_taken(moves.frailty.move,
                frailty_move(m, c, f, moves.totals, moves.ridge, moves.frailty, batch_start),
                tuning);
  if (on(moves, kAnimalLevelDraw))
    count_made(moves.animal_level.total, animal_level_draw(m, c, f, moves.animal_level), tuning);
  for (int k = 1; k <= m.cfg.nfix; ++k) {
    if (level_drawn(moves, k))
      count_made(moves.levels.total, level_draw(m, c, f, moves.levels, k), tuning);
    else if (on(moves, kContrastMove))
      count_taken(moves.levels.contrast[k], contrast_move(m, c, f, moves.levels, k), tuning);
  }
  // Covariates are numbered after the fixed levels and belong to no fixed effect, so the first
  // test keeps them from the effect_of lookup.
  if (on(moves, kNewtonMove))
    for (int e = 1; e <= coefficients; ++e)
      if (e > m.cfg.nfixeq || !level_drawn(moves, moves.levels.effect_of[e]))
        count_made(moves.coefficients.newton_total, newton_move(m, c, f, moves.coefficients, e),
                   tuning);
  if (on(moves, kShiftMove))
    for (int e = 1; e <= coefficients; ++e) {
      AnimalShift& s = moves.coefficients.shift[e];
      if (s.share.empty() || batch_start) set_shift_direction(m, c, f, moves.coefficients, e);
      count_taken(s.move, shift_move(m, c, f, moves.coefficients, e), tuning);
    }
  // The countdown drops once a round while either move is on, and restarts when it is found at 0:
  // with kBlockEvery = 4, the rounds after a run find 3, 2, 1 and then 0, so the next run comes
  // four rounds later.
  if ((on(moves, kChangePointBlockMove) || on(moves, kRelocationMove)) &&
      cp.block_countdown-- == 0) {
    cp.block_countdown = kBlockEvery - 1;
    if (on(moves, kChangePointBlockMove))
      for (int k = 2; k <= m.cfg.nchg + 1; ++k)
        count_made(cp.block_total, change_point_block(m, c, f, cp, k), tuning);
    if (on(moves, kRelocationMove))
      count_made(cp.relocation_total, change_point_relocation(m, c, f, cp), tuning);
  }
  if (on(moves, kScalesDraw)) count_made(cp.scales_total, scales_draw(m, c, f, cp), tuning);
  if (on(moves, kChangePointMove))
    for (int k = 2; k <= m.cfg.nchg + 1; ++k)
      if (w.tau[k] > 1)
        count_made(cp.local_total, change_point_draw(m, c, f, cp, k, 2 * w.tau[k]), tuning);
  if (tuning) tune_joint_moves(m, c, moves);
}

// The slope sums grow in each tuning round; the rest waits for a full batch. batches is raised
// before batch_gain and update_frailty_slope read it, so both count the batch just finished.
void tune_joint_moves(const Model& m, const Chain& c, JointMoves& moves) {
  learn_frailty_slope(m, c, moves.frailty);
  if (++moves.in_batch < kTuningBatch) return;
  moves.in_batch = 0;
  const double gain = batch_gain(++moves.batches);
  for (TunedWidth* move :
       {&moves.baseline.shape, &moves.baseline.collapsed_shape, &moves.ridge.scale,
        &moves.baseline.location, &moves.ridge.ratio, &moves.frailty.move})
    retune(*move, gain);
  for (int k = 1; k <= m.cfg.nfix; ++k) retune(moves.levels.contrast[k], gain);
  for (int e = 1; e <= m.cfg.nfixeq + m.cfg.ncov; ++e)
    retune(moves.coefficients.shift[e].move, gain);
  update_frailty_slope(moves.frailty, moves.batches);
}

}  // namespace pwsurv
