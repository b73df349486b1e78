// Whole runs of the built programs checked for what a breeder takes away:
// the summaries of a short or runaway chain, the warnings, the breeding
// values' index base.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/small_runs.h"
#include "support/binaries.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

TEST(Outputs, ASingleSampleHasNoSpreadAndNoReliability) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  for (auto [name, text] : small_model()) {
    if (name == "param.txt") text = "ped.txt\n6\ndata.txt\n5\n1 2\n1\n0\n0\n0\n0\n0\n0\n1\n";
    write_file(dir / name, text);
  }
  ASSERT_EQ(run_binary(PWSURV_BINARY, dir, "param.txt\n").status, 0);
  const std::vector<std::string> rows = lines_of(slurp(dir / "solutions"));
  ASSERT_EQ(rows.size(), 1u + 2u + 6u);
  for (size_t k = 3; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].substr(0, 7), "animal ");
    char reliability[16];
    ASSERT_EQ(std::sscanf(rows[k].c_str(), "%*s %*s %*s %*s %*s %*s %15s", reliability), 1);
    EXPECT_STREQ(reliability, "NA") << rows[k];
  }
}

// pwsurv-adaptive on four unrelated animals with a record each (events at 10
// and 20, censored at 60 and 100), one change point, `burn_in` iterations of
// burn-in and 4 after it.
Outcome run_four_records(const ScratchFolder& scratch, int burn_in, int iterations = 4,
                         const std::string& args = "--priors flat") {
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  write_file(dir / "param.txt", "ped.txt\n4\ndata.txt\n4\n0\n0\n0\n0\n0\n0\n1\n" +
                                    std::to_string(burn_in) + "\n" + std::to_string(iterations) +
                                    "\n");
  write_file(dir / "ped.txt", "1 0 0\n2 0 0\n3 0 0\n4 0 0\n");
  write_file(dir / "data.txt", "10 1 1\n20 1 2\n100 0 3\n60 0 4\n");
  return run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n", args);
}

TEST(Outputs, AChainThatFollowsATailWithoutEndSaysSo) {
  // Four records, two events: with the flat priors on rho and vara nothing
  // holds a chain away from the posterior's tail in vara, and
  // pwsurv-adaptive's finds it within 200 iterations, until exp overflows.
  // The failure names the tail, not the covariates (there are none).
  ScratchFolder scratch;
  const Outcome o = run_four_records(scratch, 200);
  EXPECT_EQ(o.status, 4) << o.err;
  EXPECT_NE(o.err.find("the chain has followed a tail of the posterior without end"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("on 4 records with 2 events"), std::string::npos) << o.err;
}

TEST(Outputs, TheDefaultPriorsGiveFourRecordsAnAnswer) {
  // The same four records under the default priors: proper, so the chain
  // stays in the posterior's body and the run ends with finite summaries.
  ScratchFolder scratch;
  const Outcome o = run_four_records(scratch, 1000, 2000, "");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err.find("flat priors"), std::string::npos) << o.err;
  const std::string posterior = slurp(scratch.path() / "work" / "posterior");
  for (const char* bad : {"nan", "inf"})
    EXPECT_EQ(posterior.find(bad), std::string::npos) << posterior;
  // On four records vara is nearly its prior, whose tail is long: its
  // median, not its mean, says where it is.
  double rho = 0.0, vara_median = 0.0;
  for (const std::string& line : lines_of(posterior)) {
    std::sscanf(line.c_str(), "rho %lf", &rho);
    std::sscanf(line.c_str(), "vara %*s %*s %*s %lf", &vara_median);
  }
  EXPECT_LT(rho, 5.0) << posterior;
  EXPECT_GT(vara_median, 0.0) << posterior;
  EXPECT_LT(vara_median, 2.0) << posterior;
}

TEST(Outputs, MeansFarFromTheDrawsEndTheRunAfterItsSummaries) {
  // Four records, 20 + 4 iterations: the flat priors leave lambda a tail
  // that a few draws reach, and their means outweigh the others'. The
  // summaries of the draws are written, the screen has no DIC, MSE or
  // correlation, and the status is 4.
  ScratchFolder scratch;
  const Outcome o = run_four_records(scratch, 20, 4);
  EXPECT_EQ(o.status, 4) << o.err;
  EXPECT_NE(o.err.find("the posterior means do not describe the chain's draws"), std::string::npos)
      << o.err;
  const fs::path dir = scratch.path() / "work";
  for (const char* name : {"posterior", "solutions", "coda_index.txt", "coda_chain2.txt"})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_EQ(o.out.find("MSE:"), std::string::npos) << o.out;
  EXPECT_EQ(slurp(dir / "posterior").rfind("concordance NA", 0), 0u);
}

TEST(Outputs, EveryWarningStartsWithItsProgramsName) {
  // Events at 10 and 20 put the change point at 10, and the largest time of
  // 100 leaves it no admissible position (more than 50 from 0 and from 100):
  // each chain warns once, in its first iteration. The run is short, and
  // keeps no sample: on four records the flat priors leave the posterior
  // without an upper bound in rho, which a chain that mixes well runs into
  // within a few dozen iterations, and whose draws the means would not
  // describe.
  ScratchFolder scratch;
  const Outcome o = run_four_records(scratch, 20, 0);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("pwsurv-adaptive: warning: the DIC, MSE and the correlation are NA"),
            std::string::npos)
      << o.err;
  for (const std::string& line : lines_of(o.err))
    EXPECT_EQ(line.rfind("pwsurv-adaptive: warning: ", 0), 0u) << line;
  EXPECT_NE(o.err.find("pwsurv-adaptive: warning: chain 2: change point 2 at 10"),
            std::string::npos)
      << o.err;
}

TEST(IndexBase, TheChosenAnimalsAverageOneHundred) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  for (const auto& [name, text] : small_model()) write_file(dir / name, text);
  write_file(dir / "base.txt", "2, 6\n");
  const Outcome o = run_binary(PWSURV_BINARY, dir, "param.txt\n", "--index-base base.txt");
  ASSERT_EQ(o.status, 0) << o.err;
  std::map<int, double> index;
  for (const std::string& row : lines_of(slurp(dir / "solutions"))) {
    int a;
    double points;
    if (std::sscanf(row.c_str(), "animal 1 %d %*s %*s %*s %*s %lf", &a, &points) == 2)
      index[a] = points;
  }
  ASSERT_EQ(index.size(), 6u);
  EXPECT_NEAR((index[2] + index[6]) / 2, 100.0, 0.006);

  struct Bad {
    const char* text;
    const char* says;
  };
  for (Bad b :
       {Bad{"1 7\n",
            "base.txt, line 1: an animal of the index base must be a code in 1..6, found \"7\""},
        Bad{"1\n2\n1\n", "base.txt, line 3: animal 1 is listed twice"},
        Bad{"\n", "base.txt: the index base lists no animal"}}) {
    write_file(dir / "base.txt", b.text);
    const Outcome bad = run_binary(PWSURV_BINARY, dir, "param.txt\n", "--index-base base.txt");
    EXPECT_EQ(bad.status, 2) << b.text;
    EXPECT_NE(bad.err.find(b.says), std::string::npos) << bad.err;
  }
}

}  // namespace
}  // namespace pwsurv
