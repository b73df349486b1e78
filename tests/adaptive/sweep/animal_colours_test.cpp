// pwsurv-adaptive updates the stretches of animals of one colour side by
// side: no two stretches of a colour may hold relatives of each other
// (animals that share a row of A^-1), or two threads would update an animal
// and its relative at once; and every stretch must be in exactly one colour,
// so that a sweep updates every animal once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "adaptive/sweep/sweep.h"
#include "adaptive/tuning.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"
#include "support/random_models.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;
using namespace pwsurv::testing;

// `n` animals, those after the first tenth with parents drawn among the
// animals before them, either anywhere or among the last 100; a record for
// every other animal.
Model pedigree_model(int n, bool recent) {
  RandomPlan plan;
  plan.animals = n;
  plan.records = n / 2;
  plan.parents = [n, recent](int a, Draws& d) {
    if (a <= n / 10) return std::pair{0, 0};
    const int from = recent ? std::max(1, a - 100) : 1;
    const int sire = pick(d, from, a - 1), dam = pick(d, from, a - 1);
    return std::pair{sire, dam == sire ? 0 : dam};
  };
  plan.time = [](int, Draws& d) { return pick(d, 1, 500); };
  plan.censored = [](int i) { return i % 3 == 0; };
  plan.animal = [](int i) { return 2 * i; };
  return random_model(plan, 29);
}

TEST(AnimalColours, NoTwoStretchesOfAColourHoldRelatives) {
  for (const bool recent : {false, true}) {
    SCOPED_TRACE(recent ? "parents among the last 100" : "parents anywhere");
    const int n = 3000;
    const Model m = pedigree_model(n, recent);
    Chain c;
    ASSERT_FALSE(start_adaptive_chain(m, c));
    SweepTables f;
    prepare_tables(m, c, f);
    KissState kiss;
    Acceptance taken;
    c.iter = 1;
    ASSERT_FALSE(adaptive_sweep(m, c, f, adaptive_widths(m.cfg), taken));
    const SideBySide& s = f.side;
    const int stretches = (n + kAnimalStretch - 1) / kAnimalStretch;
    ASSERT_EQ(s.colour_order.size(), static_cast<size_t>(stretches));
    ASSERT_EQ(s.colour_start.back(), stretches);
    EXPECT_GT(s.colour_start.size(), 2u) << "related stretches need more than one colour";
    std::vector<int> colour_of(stretches, -1);
    for (size_t k = 0; k + 1 < s.colour_start.size(); ++k)
      for (int64_t p = s.colour_start[k]; p < s.colour_start[k + 1]; ++p) {
        const int stretch = s.colour_order[p];
        ASSERT_EQ(colour_of[stretch], -1) << "stretch " << stretch << " in two colours";
        colour_of[stretch] = static_cast<int>(k);
        if (p > s.colour_start[k]) {
          EXPECT_LT(s.colour_order[p - 1], stretch) << "in their order";
        }
      }
    int links = 0;
    for (int a = 1; a <= n; ++a) {
      const RowView row = row_of(m.a, a);
      for (int64_t e = 0; e < row.size; ++e) {
        const int own = (a - 1) / kAnimalStretch, other = (row.col[e] - 1) / kAnimalStretch;
        if (own == other) continue;
        ++links;
        ASSERT_NE(colour_of[own], colour_of[other])
            << "animal " << a << " and its relative " << row.col[e];
      }
    }
    EXPECT_GT(links, n);
  }
}

}  // namespace
}  // namespace pwsurv
