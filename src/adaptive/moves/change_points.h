// The change points' moves share one state (ChangePointMoves): the sums per
// distinct time and per piece that each of them forms, and their counts.
// Here, the local draw: each change point proposed from its conditional over
// the admissible whole-number positions near it and accepted with the ratio
// of the conditional's mass around the two positions (it waits while the
// tuner holds the change points still). A random walk of whole-number steps
// crosses even a narrow posterior slowly: most of its proposals land outside
// the few positions that count. The block draw, the relocation, the scales'
// draw and the collapsed shape move are in adaptive/moves/change_point_block.h.
#pragma once

#include <cstdint>
#include <vector>

#include "adaptive/moves/move_support.h"

namespace pwsurv {

struct ChangePointMoves {
  std::vector<double> events_at;   // event weights summed per distinct time
  std::vector<double> risk;        // relative risks summed per time (or window position, per block)
  std::vector<double> risk_parts;  // per block of records, their risks per distinct time
  std::vector<double> weights;     // per position, scratch of the local draw
  std::vector<double> piece_events, piece_exposure, piece_scale;  // per piece, scratch
  std::vector<double> log_position;    // log p per whole-number position p, for the block draw
  int64_t block_countdown = 0;         // iterations to the next block draw
  bool block_too_wide_warned = false;  // a window beyond the block draw's reach, told once
  int64_t local_total = 0;             // local draws that moved a change point, after burn-in
  int64_t block_total = 0;             // block draws that moved a change point, after burn-in
  int64_t relocation_total = 0;        // relocations that moved a change point, after burn-in
  int64_t scales_total = 0;            // scales draws made, after burn-in
};

// Change point k drawn from its conditional over the admissible positions
// within `reach` of where it stands (more than 50 above the change point
// below and 50 below the one above), then accepted with probability
// min(1, Z(p) / Z(p')), Z(x) the conditional mass within reach of x. True
// when it moved; the fast tables follow.
bool change_point_draw(const Model& m, Chain& c, SweepTables& f, ChangePointMoves& cp, int k,
                       int reach);

}  // namespace pwsurv
