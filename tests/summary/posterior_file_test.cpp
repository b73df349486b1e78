// posterior as a file: its first line, the table after it, and the line
// that says where a stopped run stopped.
#include "summary/posterior_file.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pwsurv
