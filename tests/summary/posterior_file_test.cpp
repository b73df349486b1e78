// posterior as a file: its first line, the table after it, and the line
// that says where a stopped run stopped.
#include "summary/posterior_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "summary/recorded_chains.h"
#include "support/binaries.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

// posterior's first line names the run's own burn-in, iterations, thinning
// and chains (the command line's, not the parameter file's), after the
// concordance, and nothing else is added: the rest of the file stays a table.
TEST(PosteriorFile, FirstLineNamesTheRunsOwnIterations) {
  struct Case {
    const char* what;
    int chains, draws;
    RunEnd end;
    const char* first;  // the line after "concordance C"
    const char* last;   // the start of the last line
  };
  RunEnd thinned;
  thinned.burn_in = 5000;
  thinned.iterations = 20000;
  thinned.thin = 5;
  RunEnd stopped;
  stopped.burn_in = 100;
  stopped.iterations = 100000;
  stopped.stopped = true;
  stopped.last_iter = 295;
  stopped.total_iter = 100100;
  RunEnd in_burn_in = stopped;
  in_burn_in.last_iter = 40;
  const Case cases[] = {
      {"a run of two chains, thinned", 2, 12, thinned,
       " burn-in 5000 iterations 20000 thin 5 chains 2", "h2 "},
      {"one chain", 1, 12, RunEnd{}, " burn-in 0 iterations 0 thin 1 chains 1", "h2 "},
      {"a stopped run", 1, 6, stopped, " burn-in 100 iterations 100000 thin 1 chains 1",
       "# the run was stopped at iteration 295 of 100100"},
      {"stopped during burn-in", 3, 0, in_burn_in, " burn-in 100 iterations 100000 thin 1 chains 3",
       "# the run was stopped at iteration 40 of 100100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    RecordedChains run;
    ASSERT_NO_FATAL_FAILURE(record_chains(three_animal_model(), scratch.path().string(), c.chains,
                                          c.draws, nullptr, run));
    std::vector<std::string> warnings;
    ASSERT_FALSE(run.write(nullptr, warnings, c.end));
    const std::vector<std::string> post = lines_of(slurp(scratch.path() / "posterior"));
    ASSERT_GE(post.size(), 2u);
    EXPECT_EQ(post[0], "concordance NA" + std::string(c.first));
    // The header, or the line saying there are no samples, comes second.
    EXPECT_TRUE(post[1].starts_with(c.draws > 0 ? "name mean sd" : "no samples")) << post[1];
    EXPECT_TRUE(post.back().starts_with(c.last)) << post.back();
    for (size_t k = 1; k + 1 < post.size(); ++k)
      EXPECT_FALSE(post[k].starts_with("#") || post[k].starts_with("burn-in")) << post[k];
  }
}

// pwsurv-adaptive's posterior names the priors in force after its table, in
// the prior file's form, as notes; pwsurv's never does, whatever the model holds. Its
// warning names a scalar whose posterior spread is its prior's (vara, drawn
// with a log sd of about 0.85 against the prior's 0.80), and never one whose
// prior is flat.
TEST(PosteriorFile, AdaptiveRunsNameTheirPriorsAndWhatTheDataLeaveToThem) {
  auto wide_vara = [](int, int i, Chain& c) { c.vara = 0.1 * std::exp(1.2 * std::sin(0.9 * i)); };
  // vara's prior with nu = 4: a log sd of sqrt(trigamma(2)) = 0.80.
  Priors priors = default_priors();
  priors.vara = {false, 4.0, 0.1};
  Priors flat_vara = priors;
  flat_vara.vara.flat = true;
  struct Case {
    const char* what;
    bool adaptive;
    Priors priors;
    bool stopped_in_burn_in;
    bool lines, warning;
  };
  const Case cases[] = {
      {"pwsurv-adaptive", true, priors, false, true, true},
      {"pwsurv, with the same priors in its model", false, priors, false, false, false},
      {"pwsurv-adaptive, vara flat", true, flat_vara, false, true, false},
      {"pwsurv-adaptive without samples", true, priors, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    RecordedChains run;
    Model m = three_animal_model();
    m.priors = c.priors;
    ASSERT_NO_FATAL_FAILURE(record_chains(std::move(m), scratch.path().string(), 2,
                                          c.stopped_in_burn_in ? 0 : 60, wide_vara, run));
    RunEnd end;
    end.adaptive = c.adaptive;
    if (c.stopped_in_burn_in) {
      end.stopped = true;
      end.burn_in = 100;
      end.last_iter = 40;
      end.total_iter = 200;
    }
    std::vector<std::string> warnings;
    ASSERT_FALSE(run.write(nullptr, warnings, end));
    const std::string post = slurp(scratch.path() / "posterior");
    std::string lines;
    for (const std::string& l : lines_of(priors_text(c.priors))) lines += "# prior " + l + "\n";
    const size_t at = post.find("# prior rho ");
    ASSERT_EQ(at != std::string::npos, c.lines) << post;
    if (c.lines) {
      EXPECT_EQ(post.substr(at, lines.size()), lines);
      // After the table, before the stopped run's note.
      if (c.stopped_in_burn_in)
        EXPECT_TRUE(post.substr(at + lines.size()).starts_with("# the run was stopped"));
      else
        EXPECT_LT(post.find("\nh2 "), at);
    }
    bool warned = false;
    for (const std::string& w : warnings)
      if (w.find("posterior nearly its prior") != std::string::npos) {
        warned = true;
        EXPECT_TRUE(w.starts_with("1 scalar has a posterior nearly its prior: vara (1.0")) << w;
      }
    EXPECT_EQ(warned, c.warning);
  }
}

}  // namespace
}  // namespace pwsurv
