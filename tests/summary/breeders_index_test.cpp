// The breeders' index from the animals' posterior means, on cases worked by
// hand (every value below is exact in binary).
#include "summary/breeders_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace pwsurv {
namespace {

TEST(BreedersIndex, OneHundredAtTheBaseAndTenPointsPerGeneticSd) {
  struct Case {
    const char* what;
    std::vector<double> means;  // 1-based
    std::vector<int32_t> base;
    double variance;
    std::vector<double> index;  // 1-based
  };
  const Case cases[] = {
      // Base 1 and 2, mean 0; sd 0.5: 0.5 above the base is 10 points below 100.
      {"the base averages 100", {0, 0.5, -0.5, 1.0, 0.25}, {1, 2}, 0.25, {0, 90, 110, 80, 95}},
      // sd 2: 2 above the base mean 1 is 10 points; a lower risk scores higher.
      {"10 points per genetic sd", {0, 1.0, 3.0, -1.0}, {1}, 4.0, {0, 100, 90, 110}},
      // The same means with 4 times the variance: half the points.
      {"a larger variance, fewer points", {0, 1.0, 3.0, -1.0}, {1}, 16.0, {0, 100, 95, 105}},
      // Only the listed animals make the base, whatever the others.
      {"a base of one other animal", {0, 1.0, 3.0, -1.0}, {3}, 4.0, {0, 90, 80, 100}},
      // Added in the order listed; (3 - 1) / 2 = 1.
      {"a base of two", {0, 1.0, 3.0, -1.0}, {3, 2}, 4.0, {0, 100, 90, 110}},
      // No animal in the base: its mean is 0.
      {"an empty base", {0, 0.5, -1.0}, {}, 1.0, {0, 95, 110}},
      // Every animal of the base at 0.75: each of them at 100 exactly.
      {"a constant base", {0, 0.75, 0.75, 0.75, 1.75}, {1, 2, 3}, 1.0, {0, 100, 100, 100, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> index = breeders_index(c.means, c.base, c.variance);
    ASSERT_EQ(index.size(), c.means.size());
    for (size_t a = 1; a < index.size(); ++a) EXPECT_EQ(index[a], c.index[a]) << "animal " << a;
  }
}

TEST(BreedersIndex, NoGeneticVarianceGivesNoFiniteIndex) {
  // solutions writes these NA.
  const std::vector<double> means{0, 0.0, 0.5, -0.5};
  const std::vector<int32_t> base{1};
  const std::vector<double> index = breeders_index(means, base, 0.0);
  for (size_t a = 1; a < index.size(); ++a) EXPECT_FALSE(std::isfinite(index[a])) << a;
}

TEST(BreedersIndex, TheBaseIsTheChosenAnimalsOrElseThoseWithRecords) {
  Model m;
  m.cfg.nanim = 5;
  m.rec.loc = {0, 2, 0, 1, 0, 3};  // animals 1, 3 and 5 have records
  EXPECT_EQ(index_base_animals(m, {}), (std::vector<int32_t>{1, 3, 5}));
  const std::vector<int32_t> chosen{4, 2};
  EXPECT_EQ(index_base_animals(m, chosen), chosen);  // as listed
}

}  // namespace
}  // namespace pwsurv
