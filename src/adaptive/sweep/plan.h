// pwsurv-adaptive's plan of the sweep: which effect levels and which
// stretches of animals are updated side by side (adaptive/sweep/sweep.cpp
// builds it once; adaptive/sweep/plan_checks.h checks it).
#pragma once

#include <cstdint>
#include <vector>

namespace pwsurv {

// pwsurv-adaptive's plan for updating effect levels and animals side by side
// (adaptive/sweep/sweep.cpp). Levels of one class effect share no record, so
// given everything else they are independent and may be updated together;
// animals are updated in stretches coloured so that no two stretches of a
// colour hold relatives, a colour's stretches side by side.
struct EffectClass {
  int first = 0, count = 0;   // equations first .. first + count - 1
  int64_t offset = 0;         // the store position of its first row's first element
  bool side_by_side = false;  // levels updated together (short rows), or one by one in blocks
  // A class effect (each record at most one level, with x = 1) updated side
  // by side is summed record by record rather than level by level: its
  // levels' records lie anywhere, and a pass over them in order reads each
  // record's data once, in the order memory holds it. Per record its level
  // (0 .. count - 1; -1 none), and per level its events.
  bool by_records = false;
  std::vector<int32_t> level_of;
  std::vector<double> level_events;
};
// pwsurv-adaptive updates the animals in stretches of this many (stretch k:
// animals 1 + 32 k .. 32 k + 32), a stretch's animals one after another:
// they, their values and (in most data files) their records lie side by side
// in memory.
inline constexpr int kAnimalStretch = 32;

struct SideBySide {
  bool ready = false;
  std::vector<EffectClass> classes;
  // Scratch of a class summed record by record: per block of records its
  // levels' sums, and per level the sum, the proposal's step and factor.
  std::vector<double> level_parts, level_hazard, level_step, level_factor;
  std::vector<char> level_moved;
  // The stretches of kAnimalStretch consecutive animals by colour (no two
  // stretches of a colour hold animals that share a row of A^-1), each
  // colour's in their order: colour k holds stretches
  // colour_order[colour_start[k] .. colour_start[k + 1]).
  std::vector<int64_t> colour_start;
  std::vector<int32_t> colour_order;
  std::vector<double> quad_change;  // per colour and block: the change of x'A^-1 x in the sweep
};

}  // namespace pwsurv
