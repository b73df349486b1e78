// A fixed effect's levels against the baseline's scale.
//   contrast:   every non-reference level of the effect plus d and
//               lambda^rho times e^-d: only the records at the reference
//               level change their hazard (by e^-d).
//   level draw: the effect's levels and lambda drawn together, exactly: in
//               theta_l = rho log lambda + b_l (b_1 = 0 for the reference
//               level) the records of each level depend on their own theta
//               alone, and each e^theta_l given the rest is a gamma draw. Made
//               for a fixed effect whose every level has events
//               (level_draw_ok); its levels then need neither the contrast
//               move nor Newton draws (adaptive/schedule.h).
#pragma once

#include <cstdint>
#include <vector>

#include "adaptive/moves/move_support.h"
#include "adaptive/tuner.h"

namespace pwsurv {

struct FixedLevels {
  std::vector<TunedWidth> contrast;  // per fixed effect
  std::vector<int> first_level;      // per fixed effect, its first equation
  std::vector<int> effect_of;        // per fixed level's equation, its fixed effect
  std::vector<char> level_draw_ok;   // per fixed effect: every level has events
  std::vector<double> level_sums;    // per level of a fixed effect, scratch: events and rr H
  std::vector<double> level_steps;   // per level, scratch: the drawn step of its theta
  std::vector<char> marked;          // per record, scratch
  int64_t total = 0;                 // level draws made, after burn-in
};

// `events` the sum of the records' event codes (RecordTotals::events).
void start_fixed_levels(const Model& m, double events, FixedLevels& l);

// One contrast proposal for fixed effect k, and one level draw (false, the
// chain untouched, when a level has no events or a step leaves the doubles).
bool contrast_move(const Model& m, Chain& c, SweepTables& f, FixedLevels& l, int k);
bool level_draw(const Model& m, Chain& c, SweepTables& f, FixedLevels& l, int k);

}  // namespace pwsurv
