// Whole runs of the built programs that are interrupted: each ends with its
// own status and one clear line, and every file agrees on where the chain
// stopped.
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

TEST(Interrupted, TheFilesAgreeOnTheLastIterationAndSayTheRunWasStopped) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    LongRun run;
    write_file(run.dir / "solutions", "a file of an earlier run\n");
    const int status = run.interrupt(PWSURV_BINARY, sig, 1000);
    ASSERT_EQ(status, 128 + sig) << run.err();
    const std::vector<std::string> trace = lines_of(slurp(run.dir / "sortida"));
    const std::vector<std::string> screen = lines_of(run.out());
    const std::vector<std::string> samples = lines_of(slurp(run.dir / "samples"));
    ASSERT_GT(trace.size(), 20u);
    // The prompt, then one progress line per iteration, the last one whole.
    ASSERT_EQ(screen.size(), trace.size() + 1);
    EXPECT_EQ(std::stol(screen.back().substr(0, 6)), static_cast<long>(trace.size()));
    EXPECT_EQ(run.out().back(), '\n');
    // The header, then one line per iteration after the 20 of burn-in.
    ASSERT_EQ(samples.size(), trace.size() - 20 + 1);
    EXPECT_EQ(slurp(run.dir / "samples").back(), '\n');
    const std::string posterior = slurp(run.dir / "posterior");
    EXPECT_NE(posterior.find("# the run was stopped at iteration " + std::to_string(trace.size()) +
                             " of 10000020"),
              std::string::npos)
        << posterior;
    EXPECT_NE(slurp(run.dir / "solutions"), "a file of an earlier run\n");
    EXPECT_EQ(lines_of(slurp(run.dir / "coda_index.txt")).size(), 10u);
    EXPECT_NE(run.err().find("stopped by"), std::string::npos) << run.err();
  }
}

TEST(Interrupted, EveryChainStopsAtTheSameIterationAndEveryFileHoldsItsDraws) {
  // Three chains of pwsurv-adaptive, the first on two threads: each chain's
  // samples, its CODA file and the pooled summaries hold the same draws.
  LongRun run;
  const int status = run.interrupt(PWSURV_ADAPTIVE_BINARY, SIGINT, 300,
                                   {"param.txt", "--quiet", "--chains", "3", "--threads", "4"});
  ASSERT_EQ(status, 130) << run.err();
  const size_t trace = lines_of(slurp(run.dir / "sortida")).size();
  ASSERT_GT(trace, 20u);
  const size_t draws = trace - 20;  // after the 20 of burn-in
  const size_t scalars = lines_of(slurp(run.dir / "coda_index.txt")).size();
  ASSERT_GT(scalars, 0u);
  for (int k = 1; k <= 3; ++k) {
    const std::string n = std::to_string(k);
    EXPECT_EQ(lines_of(slurp(run.dir / ("samples" + n))).size(), draws + 1) << "samples" << n;
    EXPECT_EQ(lines_of(slurp(run.dir / ("coda_chain" + n + ".txt"))).size(), draws * scalars)
        << "coda_chain" << n;
  }
  const std::string posterior = slurp(run.dir / "posterior");
  EXPECT_NE(posterior.find("# the run was stopped at iteration " + std::to_string(trace) +
                           " of 10000020; these summaries hold the " + std::to_string(3 * draws) +
                           " samples"),
            std::string::npos)
      << posterior;
}

// 300,000 unrelated animals, 1,000 records and two iterations: the summaries
// (a line of solutions per animal) take a while to write.
struct ManyAnimals {
  ScratchFolder scratch;
  fs::path dir = scratch.path() / "work";
  ManyAnimals() {
    fs::create_directory(dir);
    std::string ped, data;
    for (int a = 1; a <= 300000; ++a) ped += std::to_string(a) + " 0 0\n";
    for (int i = 1; i <= 1000; ++i)
      data += std::to_string(10 + i % 300) + (i % 3 ? " 1 " : " 0 ") + std::to_string(i) + "\n";
    write_file(dir / "ped.txt", ped);
    write_file(dir / "data.txt", data);
    write_file(dir / "param.txt", "ped.txt\n300000\ndata.txt\n1000\n0\n0\n0\n0\n0\n0\n0\n0\n2\n");
    write_file(dir / "stdin", "param.txt\n");
  }
  bool writing_summaries() const {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
      if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
  }
  std::string err() const { return slurp(scratch.path() / "stderr"); }
};

TEST(Interrupted, ASignalWhileTheSummariesAreWrittenStillGivesItsStatus) {
  const std::vector<std::string> args = {"param.txt", "--chains", "1", "--quiet"};
  {
    // One signal: the summaries are finished, and the status says the run
    // was signalled.
    ManyAnimals run;
    const pid_t pid = start_program(run.dir, PWSURV_ADAPTIVE_BINARY, args);
    wait_until([&] { return run.writing_summaries(); });
    kill(pid, SIGTERM);
    const int status = exit_status_of(pid);
    EXPECT_EQ(status, 143) << run.err();
    EXPECT_NE(run.err().find("pwsurv-adaptive: SIGTERM came after the last iteration, while the "
                             "summaries were written; the results are complete"),
              std::string::npos)
        << run.err();
    EXPECT_EQ(lines_of(slurp(run.dir / "solutions")).size(), 1u + 300000u);
    EXPECT_FALSE(run.writing_summaries());
  }
  {
    // Two signals: the program ends at once, says so, and leaves no
    // temporary and no summary behind.
    ManyAnimals run;
    const pid_t pid = start_program(run.dir, PWSURV_ADAPTIVE_BINARY, args);
    wait_until([&] { return run.writing_summaries(); });
    kill(pid, SIGTERM);
    // Two signals sent at once may arrive as one: the second follows once
    // the first has been taken (the summaries take far longer).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGTERM);
    const int status = exit_status_of(pid);
    EXPECT_EQ(status, 143) << run.err();
    EXPECT_NE(run.err().find("pwsurv-adaptive: stopped at once by a second signal; the results "
                             "of this run are incomplete"),
              std::string::npos)
        << run.err();
    EXPECT_FALSE(run.writing_summaries());
    EXPECT_FALSE(fs::exists(run.dir / "solutions"));
  }
}

}  // namespace
}  // namespace pwsurv
