// A data set with a second mode: pwsurv-simulate's seed 22 with two change
// points (truth 274 and 445, multipliers 1.6 and 0.8). Its posterior has a
// minor mode with the change points near 97 and 271, a larger vara and a
// smaller rho, about e^-21 of the mass but a genuine local peak with a higher
// data log-likelihood (the larger vara lets the genetic values take up the
// data). Chains that move the change points only locally settle there and
// agree with each other, R-hat and all. Every chain of pwsurv-adaptive must
// be in the major mode before burn-in ends, with the default seed and with
// seeds 8 and 9. Before a change point could pass the other, about one chain
// in four over seeds 1 to 16 was still in the minor mode after burn-in; with
// seed 8 both chains stayed there through all 5,000 iterations, every R-hat
// of the change points and multipliers at most 1.01, and with seed 9 one
// chain did. Each chain's median change points must lie within a few units
// of the truth, and the R-hat of the change points be at most 1.01. The
// other scalars have 150 to 500 effective samples per chain in these 5,000
// iterations, where R-hat passes 1.01 by chance alone now and then (a
// multiplier's did at one seed): theirs is held to 1.05, far below what a
// chain in the other mode would give (vara near 0.58 against 0.34, the
// second multiplier near 2.5 against 0.75).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "stats_support.h"

namespace pwsurv::stats {
namespace {

TEST(Modes, EveryAdaptiveChainFindsTheMajorMode) {
  ScratchDir dir("pwsurv-modes");
  ASSERT_TRUE(simulate(dir.path(),
                       "--animals 3000 --records 2000 --fixed 3 --covariates 1 --random 20 "
                       "--change-points 2 --seed 22"));
  ASSERT_TRUE(set_lengths(dir.path(), 3000, 5000));
  const auto truth = read_truth(dir.path());
  for (const std::string seed : {"", "--seed 8", "--seed 9"}) {
    SCOPED_TRACE(seed.empty() ? "the default seed" : seed);
    std::printf("%s\n", seed.empty() ? "the default seed" : seed.c_str());
    ASSERT_TRUE(run_program(PWSURV_ADAPTIVE_BINARY, dir.path(), seed));
    const Draws draws = read_coda(dir.path(), 2);
    for (const auto& [name, chains] : draws) {
      const Summary s = summarize_draws(chains);
      std::printf("%-10s mean %12.6g  R-hat %.4f  chain means", name.c_str(), s.mean, s.rhat);
      for (double m : s.chain_means) std::printf(" %12.6g", m);
      std::printf("\n");
      const bool change_point = name.rfind("tau[", 0) == 0;
      EXPECT_LE(s.rhat, change_point ? 1.01 : 1.05) << name;
      // Which mode a chain is in, by its median: a change point also makes
      // rare visits beyond the data (where few events hold it back), which
      // move a chain's mean by several units.
      if (name.rfind("tau[", 0) == 0) {
        ASSERT_EQ(truth.count(name), 1u) << name;
        for (size_t c = 0; c < chains.size(); ++c) {
          std::vector<double> sorted = chains[c];
          std::sort(sorted.begin(), sorted.end());
          EXPECT_NEAR(sorted[sorted.size() / 2], truth.at(name), 10.0)
              << name << ", chain " << c + 1 << "'s median";
        }
      }
    }
  }
  if (HasFailure()) dir.keep();
}

}  // namespace
}  // namespace pwsurv::stats
