// A chain of pwsurv-adaptive gives the same results to the bit on one thread
// or several: in the library (every value of the chain after each iteration,
// the joint moves included, and the check of those values), and in whole runs
// of the program (every output file and the screen), one chain on 1 or 2
// threads and two chains on 1 or 2 threads each. The animals are swept in
// stretches, colour by colour; on several threads a colour's stretches are
// updated side by side, in blocks: the comparison checks that this agrees
// with one thread. The set is simulated: 20,000 animals (parents anywhere
// among the earlier ones: some 37 colours of about 17 stretches, two blocks
// each), 5,000 records (several blocks per sum), a fixed effect of 3 levels
// and a random effect of 60 (their levels updated side by side), a covariate
// (its one long row summed in blocks), two change points. Built with
// ThreadSanitizer (make test-threads), the same runs show any data race.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/chain_start.h"
#include "driver/check_finite.h"
#include "driver/loading.h"
#include "driver/run.h"
#include "parallel/blocks.h"
#include "support/binaries.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

class SameChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder;
    set_ = folder_->path() / "set";
    const std::string command = std::string("'") + PWSURV_SIMULATE_BINARY + "' --out '" +
                                set_.string() +
                                "' --animals 20000 --records 5000 --fixed 3 --covariates 1 "
                                "--random 60 --change-points 2 --burn-in 20 --iterations 20 "
                                "--seed 11 > /dev/null 2>&1";
    simulated_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(simulated_) << "pwsurv-simulate failed"; }

  static RunOptions adaptive_options() {
    RunOptions o;
    o.program = "pwsurv-adaptive";
    o.adapt = true;
    o.joint = true;
    o.open_limits = true;
    o.input = Strictness::refuse;
    o.parfile = (set_ / "param.txt").string();
    return o;
  }

  static inline ScratchFolder* folder_ = nullptr;
  static inline std::filesystem::path set_;
  static inline bool simulated_ = false;
};

// Every value the chain carries from one iteration to the next.
std::vector<double> state_of(const ChainRun& r) {
  const Chain& c = r.chain;
  std::vector<double> s = {c.rho, c.lambda, c.vara, c.loglik, c.rhom, c.lambdam, c.llm};
  for (const auto* v :
       {&c.rhop, &c.b, &c.rr, &c.varr, &c.rhopm, &c.taum, &c.b_mean, &r.adaptive.tables.log_rr})
    s.insert(s.end(), v->begin(), v->end());
  for (int32_t t : c.tau) s.push_back(t);
  for (const auto* w : {&r.adaptive.moves.baseline.shape, &r.adaptive.moves.ridge.scale,
                        &r.adaptive.moves.baseline.location, &r.adaptive.moves.ridge.ratio,
                        &r.adaptive.moves.frailty.move})
    s.push_back(w->width);
  s.push_back(r.adaptive.widths.rho);
  s.insert(s.end(), r.adaptive.widths.b.begin(), r.adaptive.widths.b.end());
  return s;
}

TEST_F(SameChain, InTheLibraryOnOneTwoOrThreeThreads) {
  Model m;
  const RunOptions options = adaptive_options();
  ASSERT_FALSE(load(m, nullptr, options));
  ASSERT_GT(m.cfg.ndat, 2 * kLeastBlock) << "the sums must run in several blocks";
  const int64_t iterations = int64_t{m.cfg.nburn} + m.cfg.niter;

  std::vector<std::vector<double>> alone;  // the chain on this thread, per iteration
  for (int threads : {1, 2, 3}) {
    ChainRun r;
    if (threads > 1) {
      r.workers = std::make_unique<Workers>(threads);
      r.adaptive.tables.workers = r.workers.get();
    }
    ASSERT_FALSE(start_chain_run(m, r, options, 0));
    for (int64_t iter = 1; iter <= iterations; ++iter) {
      ASSERT_FALSE(step(m, r, iter, options)) << "iteration " << iter;
      const std::vector<double> s = state_of(r);
      if (threads == 1) {
        alone.push_back(s);
        continue;
      }
      ASSERT_EQ(s.size(), alone[iter - 1].size());
      for (size_t k = 0; k < s.size(); ++k)
        ASSERT_EQ(s[k], alone[iter - 1][k])
            << "value " << k << " after iteration " << iter << " on " << threads << " threads";
    }
    if (threads == 1) continue;

    // The risks the updates kept, against the values' linear predictors.
    const Chain& c = r.chain;
    std::vector<double> eta(m.cfg.ndat + 1, 0.0);
    for (int i = 1; i <= m.cfg.ndat; ++i) eta[i] = c.b[m.cfg.neff + m.rec.iden[i]];
    for (int j = 1; j <= m.cfg.neff; ++j) {
      const RowView row = row_of(m.a, m.cfg.nanim + j);
      for (int64_t e = 0; e < row.size; ++e) eta[row.col[e]] += row.val[e] * c.b[j];
    }
    for (int i = 1; i <= m.cfg.ndat; ++i) {
      ASSERT_NEAR(std::log(c.rr[i]), eta[i], 1e-9) << "record " << i;
      ASSERT_NEAR(r.adaptive.tables.log_rr[i], eta[i], 1e-9) << "record " << i;
    }

    // The levels of a class updated side by side share no record.
    const SideBySide& side = r.adaptive.tables.side;
    ASSERT_TRUE(side.ready);
    int together = 0;
    for (const EffectClass& k : side.classes) {
      if (!k.side_by_side) continue;
      ++together;
      std::set<int32_t> records;
      for (int j = k.first; j < k.first + k.count; ++j) {
        const RowView row = row_of(m.a, m.cfg.nanim + j);
        for (int64_t e = 0; e < row.size; ++e)
          ASSERT_TRUE(records.insert(row.col[e]).second) << "record " << row.col[e] << " twice";
      }
    }
    EXPECT_EQ(together, 2) << "the fixed and the random effect's levels side by side";

    // The check after each iteration, its sums in blocks, finds a value gone
    // wrong in any block and names it as on one thread.
    ASSERT_FALSE(check_finite(m, c, r.workers.get()));
    struct Poison {
      int64_t at;  // index into rr (record) or b (effect, animal)
      bool record;
      double value;
      const char* named;
    };
    const Poison poisons[] = {
        {m.cfg.ndat - 7, true, std::nan(""), "the relative risk of record "},
        {m.cfg.ndat / 2, true, 0.0, "(exp underflowed)"},
        {m.cfg.neff + m.cfg.nanim - 3, false, HUGE_VAL, "the genetic value of animal "},
    };
    for (const Poison& p : poisons) {
      Chain bad = c;
      (p.record ? bad.rr : bad.b)[p.at] = p.value;
      const auto split = check_finite(m, bad, r.workers.get());
      const auto alone_fault = check_finite(m, bad);
      ASSERT_TRUE(split && alone_fault) << p.named;
      EXPECT_EQ(split->message, alone_fault->message);
      EXPECT_NE(split->message.find(p.named), std::string::npos) << split->message;
    }
  }
}

// The files a run writes, by name.
std::vector<std::string> outputs_of(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SameChain, InWholeRunsOfTheProgram) {
  struct Case {
    const char* options;  // the same results with...
    const char* again;    // ...these
  };
  const Case cases[] = {
      {"--chains 1 --threads 1", "--chains 1 --threads 2"},
      {"--chains 2 --threads 2", "--chains 2 --threads 4"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::filesystem::path> out;
    std::vector<std::string> screens;
    for (const char* options : {c.options, c.again}) {
      out.push_back(set_ / ("run" + std::to_string(++n)));
      const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, set_, "",
                                   std::string("param.txt --thin 5 --seed 3 ") + options +
                                       " --out " + out.back().filename().string());
      ASSERT_EQ(o.status, 0) << options << "\n" << o.err;
      screens.push_back(o.out);
    }
    EXPECT_EQ(screens[0], screens[1]) << "the screen, " << c.options << " and " << c.again;
    const std::vector<std::string> names = outputs_of(out[0]);
    ASSERT_EQ(names, outputs_of(out[1]));
    ASSERT_TRUE(std::find(names.begin(), names.end(), "solutions") != names.end());
    for (const std::string& name : names)
      EXPECT_EQ(slurp(out[0] / name), slurp(out[1] / name))
          << name << " differs between " << c.options << " and " << c.again;
  }
}

}  // namespace
}  // namespace pwsurv
