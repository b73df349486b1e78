#include "adaptive/iteration.h"

#include <algorithm>

#include "adaptive/sweep/sweep.h"
#include "adaptive/sweep/updates.h"

namespace pwsurv {

std::optional<Fault> start_adaptive(const Model& m, Chain& c, size_t index, AdaptiveChain& a) {
  if (auto f = start_adaptive_chain(m, c, index)) return f;
  a.widths = adaptive_widths(m.cfg);
  start_tuning(m.cfg, a.widths, a.tuner);
  if (a.joint) start_joint_moves(m, a.moves);
  // A chain starts within its prior: no move takes rho from above the
  // ceiling to below it unless its step is that long.
  c.rho = std::min(c.rho, a.tables.rho_ceiling);
  return std::nullopt;
}

std::optional<Fault> adaptive_iteration(const Model& m, Chain& c, AdaptiveChain& a, int64_t iter) {
  c.iter = iter;
  const bool burn_in = iter <= m.cfg.nburn;
  if (!a.tables.ready) prepare_tables(m, c, a.tables);

  if (a.joint) joint_moves(m, c, a.tables, a.moves, a.widths, burn_in);

  const bool batch_starts = burn_in && (iter - 1) % kTuningBatch == 0;
  if (a.newton_animals && (a.widths.animal_curvature.empty() || batch_starts))
    set_animal_curvatures(m, c, a.tables, a.widths);

  if (auto f = adaptive_sweep(m, c, a.tables, a.widths, a.taken)) return f;

  if (burn_in) tune_widths(m.cfg, a.taken, a.tuner, a.widths);
  return std::nullopt;
}

}  // namespace pwsurv
