#include "adaptive/schedule.h"

#include "adaptive/moves/change_point_block.h"
#include "adaptive/tuner.h"

namespace pwsurv {

namespace {

bool on(const JointMoves& j, JointMove kind) { return (j.enabled & kind) != 0; }

// A fixed effect whose levels the level draw takes needs neither the
// contrast move nor Newton draws: the draw is exact along both.
bool level_drawn(const JointMoves& j, int k) {
  return on(j, kLevelDraw) && j.levels.level_draw_ok[k];
}

// A draw that is always made (or made exactly) counts only after burn-in.
void count_made(int64_t& total, bool made, bool tuning) {
  if (made && !tuning) ++total;
}

}  // namespace

void start_joint_moves(const Model& m, JointMoves& j) {
  j = JointMoves{};
  start_record_totals(m, j.totals);
  start_animal_level(m, j.animal_level);
  start_coefficient_moves(m, j.coefficients);
  start_fixed_levels(m, j.totals.events, j.levels);
}

void mark_drawn_elsewhere(const Model& m, const JointMoves& j, SweepTables& f) {
  const int coefficients = m.cfg.nfixeq + m.cfg.ncov;
  f.drawn_elsewhere.assign(coefficients + 1, 0);
  for (int e = 1; e <= coefficients; ++e) f.drawn_elsewhere[e] = on(j, kNewtonMove);
  for (int k = 1; k <= m.cfg.nfix; ++k)
    if (level_drawn(j, k))
      for (int e = j.levels.first_level[k]; e < j.levels.first_level[k] + m.cfg.neq[k]; ++e)
        f.drawn_elsewhere[e] = 1;
}

void joint_moves(const Model& m, Chain& c, SweepTables& f, JointMoves& j, const Widths& w,
                 bool tuning) {
  const int coefficients = m.cfg.nfixeq + m.cfg.ncov;
  const bool batch_start = tuning && j.in_batch == 0;
  start_ridge_round(j.ridge);
  mark_drawn_elsewhere(m, j, f);
  BaselineMoves& base = j.baseline;
  ChangePointMoves& cp = j.change_points;
  if (on(j, kShapeMove)) count_taken(base.shape, shape_move(m, c, f, j.totals, base), tuning);
  if (on(j, kCollapsedShapeMove)) {
    const double rho_new = c.rho + base.collapsed_shape.width * (c.stream.uniform() - 0.5);
    count_taken(base.collapsed_shape, collapsed_shape_move(m, c, f, cp, j.totals, rho_new), tuning);
  }
  if (on(j, kLocationMove)) count_taken(base.location, location_move(m, c, f, base), tuning);
  if (on(j, kScaleMove)) count_taken(j.ridge.scale, scale_move(m, c, f, j.totals, j.ridge), tuning);
  if (on(j, kRatioMove)) count_taken(j.ridge.ratio, ratio_move(m, c, f, j.totals, j.ridge), tuning);
  if (on(j, kFrailtyMove))
    count_taken(j.frailty.move, frailty_move(m, c, f, j.totals, j.ridge, j.frailty, batch_start),
                tuning);
  if (on(j, kAnimalLevelDraw))
    count_made(j.animal_level.total, animal_level_draw(m, c, f, j.animal_level), tuning);
  for (int k = 1; k <= m.cfg.nfix; ++k) {
    if (level_drawn(j, k))
      count_made(j.levels.total, level_draw(m, c, f, j.levels, k), tuning);
    else if (on(j, kContrastMove))
      count_taken(j.levels.contrast[k], contrast_move(m, c, f, j.levels, k), tuning);
  }
  if (on(j, kNewtonMove))
    for (int e = 1; e <= coefficients; ++e)
      if (e > m.cfg.nfixeq || !level_drawn(j, j.levels.effect_of[e]))
        count_made(j.coefficients.newton_total, newton_move(m, c, f, j.coefficients, e), tuning);
  if (on(j, kShiftMove))
    for (int e = 1; e <= coefficients; ++e) {
      AnimalShift& s = j.coefficients.shift[e];
      if (s.share.empty() || batch_start) set_shift_direction(m, c, f, j.coefficients, e);
      count_taken(s.move, shift_move(m, c, f, j.coefficients, e), tuning);
    }
  if ((on(j, kChangePointBlockMove) || on(j, kRelocationMove)) && cp.block_countdown-- == 0) {
    cp.block_countdown = kBlockEvery - 1;
    if (on(j, kChangePointBlockMove))
      for (int k = 2; k <= m.cfg.nchg + 1; ++k)
        count_made(cp.block_total, change_point_block(m, c, f, cp, k), tuning);
    if (on(j, kRelocationMove))
      count_made(cp.relocation_total, change_point_relocation(m, c, f, cp), tuning);
  }
  if (on(j, kScalesDraw)) count_made(cp.scales_total, scales_draw(m, c, f, cp), tuning);
  if (on(j, kChangePointMove))
    for (int k = 2; k <= m.cfg.nchg + 1; ++k)
      if (w.tau[k] > 1)
        count_made(cp.local_total, change_point_draw(m, c, f, cp, k, 2 * w.tau[k]), tuning);
  if (tuning) tune_joint_moves(m, c, j);
}

void tune_joint_moves(const Model& m, const Chain& c, JointMoves& j) {
  learn_frailty_slope(m, c, j.frailty);
  if (++j.in_batch < kTuningBatch) return;
  j.in_batch = 0;
  const double gain = batch_gain(++j.batches);
  for (TunedWidth* move : {&j.baseline.shape, &j.baseline.collapsed_shape, &j.ridge.scale,
                           &j.baseline.location, &j.ridge.ratio, &j.frailty.move})
    retune(*move, gain);
  for (int k = 1; k <= m.cfg.nfix; ++k) retune(j.levels.contrast[k], gain);
  for (int e = 1; e <= m.cfg.nfixeq + m.cfg.ncov; ++e) retune(j.coefficients.shift[e].move, gain);
  update_frailty_slope(j.frailty, j.batches);
}

}  // namespace pwsurv
