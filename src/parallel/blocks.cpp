/*
 * Tests that a cut of a range into blocks covers it in order, and returns the first broken
 * condition as a fault.
 */
#include "parallel/blocks.h"

#include <string>

#include "textio/invariant.h"

namespace pwsurv {

std::optional<Fault> check_blocks(const Blocks& blocks, int64_t lo, int64_t hi) {
  const std::string range = "[" + std::to_string(lo) + ", " + std::to_string(hi) + ")";
  // The count is tested first because begin() divides by it.
  if (blocks.count < 1 || blocks.count > kMostBlocks)
    return internal_fault("the range " + range + " is cut into " + std::to_string(blocks.count) +
                          " blocks, not 1 to " + std::to_string(kMostBlocks));
  // With hi below lo the range counts as empty, as in blocks_of: for 5 to 3, both ends must be 5.
  if (blocks.begin(0) != lo || blocks.begin(blocks.count) != std::max(lo, hi))
    return internal_fault("the blocks of the range " + range + " run over [" +
                          std::to_string(blocks.begin(0)) + ", " +
                          std::to_string(blocks.begin(blocks.count)) + ")");
  for (int b = 0; b < blocks.count; ++b)
    if (blocks.begin(b + 1) < blocks.begin(b))
      return internal_fault("block " + std::to_string(b) + " of the range " + range +
                            " ends before it starts");
  return std::nullopt;
}

}  // namespace pwsurv
