/*
 * Walks the finished plan and reports the first breach as an internal fault, or nothing when it
 * holds. check_plan runs the colour check, then the class check, then cuts each range with
 * blocks_of and has check_blocks compare the cut with its range. The checks only read the plan and
 * the rows of the store; their scratch arrays are local.
 */
#include "adaptive/sweep/plan_checks.h"

#include <string>
#include <vector>

#include "parallel/blocks.h"
#include "textio/invariant.h"

namespace pwsurv {

std::optional<Fault> check_colours(const Store& a, int nanim, const SideBySide& s) {
  // Rounded up, so a short last stretch counts: 70 animals give (70 + 31) / 32 = 3 stretches.
  const int64_t stretches = (int64_t{nanim} + kAnimalStretch - 1) / kAnimalStretch;
  if (s.colour_start.empty() || s.colour_start.front() != 0 || s.colour_start.back() != stretches ||
      static_cast<int64_t>(s.colour_order.size()) != stretches)
    return internal_fault("the colours do not hold the " + std::to_string(stretches) +
                          " stretches of animals, each once");
  std::vector<int32_t> colour_of(stretches, -1);
  for (size_t c = 0; c + 1 < s.colour_start.size(); ++c) {
    if (s.colour_start[c + 1] < s.colour_start[c])
      return internal_fault("colour " + std::to_string(c) + " ends before it starts");
    for (int64_t p = s.colour_start[c]; p < s.colour_start[c + 1]; ++p) {
      const int32_t k = s.colour_order[p];
      // The range tests come first because k then indexes colour_of. As there are exactly as many
      // places as stretches, refusing repeats and strays also proves that none is left out.
      if (k < 0 || k >= stretches || colour_of[k] != -1)
        return internal_fault("stretch " + std::to_string(k) + " of the animals is in colour " +
                              std::to_string(c) +
                              (k >= 0 && k < stretches ? " and another" : ", past the animals"));
      colour_of[k] = static_cast<int32_t>(c);
    }
  }
  for (int an = 1; an <= nanim; ++an) {
    const int32_t own = (an - 1) / kAnimalStretch;
    const RowView row = row_of(a, an);
    for (int64_t e = 0; e < row.size; ++e) {
      const int32_t relative = row.col[e];
      if (relative < 1 || relative > nanim)
        return internal_fault("animal " + std::to_string(an) + "'s row of A^-1 holds " +
                              std::to_string(relative) + ", not an animal");
      // Animals count from 1: animal 32 falls in stretch 0 and animal 33 in stretch 1. Relatives
      // within one stretch are allowed, since its animals are updated one after another.
      const int32_t theirs = (relative - 1) / kAnimalStretch;
      if (theirs != own && colour_of[theirs] == colour_of[own])
        return internal_fault(
            "stretches " + std::to_string(own) + " and " + std::to_string(theirs) +
            " are both of colour " + std::to_string(colour_of[own]) + ", but animals " +
            std::to_string(an) + " and " + std::to_string(relative) + " share a row of A^-1");
    }
  }
  return std::nullopt;
}

std::optional<Fault> check_classes(const Store& a, int nanim, int ndat, const SideBySide& s) {
  // Holds the last equation seen for each record, and is kept from class to class without
  // clearing.
  std::vector<int32_t> level_of(static_cast<size_t>(ndat) + 1, -1);
  for (const EffectClass& k : s.classes) {
    if (!k.side_by_side) continue;
    for (int l = 0; l < k.count; ++l) {
      const RowView row = row_of(a, int64_t{nanim} + k.first + l);
      for (int64_t e = 0; e < row.size; ++e) {
        const int32_t i = row.col[e];
        if (i < 1 || i > ndat)
          return internal_fault("equation " + std::to_string(k.first + l) + " holds " +
                                std::to_string(i) + ", not a record");
        // Marks of earlier classes are below k.first when the classes stand in equation order, so
        // a record may recur across classes. With k.first = 5, a mark of 3 passes and a mark of 5
        // is a fault, even from the same row.
        if (level_of[i] >= k.first)
          return internal_fault(
              "equations " + std::to_string(level_of[i]) + " and " + std::to_string(k.first + l) +
              ", levels of a class updated side by side, share record " + std::to_string(i));
        level_of[i] = k.first + l;
      }
    }
  }
  return std::nullopt;
}

std::optional<Fault> check_plan(const Model& m, const SideBySide& s, int64_t least_stretches) {
  const Config& cfg = m.cfg;
  if (auto f = check_colours(m.a, cfg.nanim, s)) return f;
  if (auto f = check_classes(m.a, cfg.nanim, cfg.ndat, s)) return f;
  // One past the last record and animal, as the ranges are half-open and start at 1.
  const int64_t records = int64_t{cfg.ndat} + 1, animals = int64_t{cfg.nanim} + 1;
  if (auto f = check_blocks(blocks_of(1, records), 1, records)) return f;
  if (auto f = check_blocks(blocks_of(1, animals), 1, animals)) return f;
  for (size_t c = 0; c + 1 < s.colour_start.size(); ++c) {
    const int64_t lo = s.colour_start[c], hi = s.colour_start[c + 1];
    // The cut depends on least_stretches, so it must be the value the sweep itself passes to
    // blocks_of.
    if (auto f = check_blocks(blocks_of(lo, hi, least_stretches), lo, hi)) return f;
  }
  return std::nullopt;
}

}  // namespace pwsurv
