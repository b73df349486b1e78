// Each chain of pwsurv-adaptive starts its change points at its own
// event-time ranks.
#include "sampler/change_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace pwsurv {
namespace {

TEST(ChangePointBlock, ChainsStartAtTheirOwnRanks) {
  std::vector<int32_t> time, event;
  // Ten distinct times, each an event, make an event's rank equal its time, so the expected starts
  // below read directly as ranks.
  for (int t = 1; t <= 10; ++t) {
    time.push_back(t);
    event.push_back(1);
  }
  struct Case {
    int nchg;
    double offset;
    std::vector<int32_t> start;
  };
  // The expected starts fit rank floor(events * (i + offset) / (nchg + 1)) for i = 0..nchg-1: with
  // 2 change points and offset 1.35, 13.5 / 3 gives 4 and 23.5 / 3 gives 7.
  for (const Case& c : std::vector<Case>{{1, 0.5, {2}},
                                         {1, 1.0, {5}},
                                         {1, 1.7, {8}},
                                         {2, 0.43, {1, 4}},
                                         {2, 1.35, {4, 7}},
                                         {3, 1.99, {4, 7, 9}}})
    EXPECT_EQ(dispersed_change_points(time, event, c.nchg, c.offset), c.start)
        << c.nchg << " change points, offset " << c.offset;
  // Ten change points would cut ten events into eleven pieces; the refusal is an empty vector.
  EXPECT_TRUE(dispersed_change_points(time, event, 10, 1.0).empty()) << "fewer events than pieces";
  EXPECT_EQ(chain_offset(0), 1.0);
  for (size_t chain = 1; chain < 8; ++chain) {
    EXPECT_GT(chain_offset(chain), 0.25);
    EXPECT_LT(chain_offset(chain), 1.75);
    // Comparing with every earlier chain, chain 0 included, covers all 28 pairs of the eight
    // chains.
    for (size_t other = 0; other < chain; ++other)
      EXPECT_GT(std::abs(chain_offset(chain) - chain_offset(other)), 0.05) << chain << " " << other;
  }
}

}  // namespace
}  // namespace pwsurv
