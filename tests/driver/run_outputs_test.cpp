// Whole runs of the built programs whose outputs cannot be written, are
// interrupted, or are checked for what a breeder takes away: each ends with
// its own status and one clear line, and no file is left half-written, mixed
// or overwritten.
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

TEST(Outputs, AScreenWhoseReaderHasGoneEndsWithStatusThree) {
  // pwsurv | head -1: once head has gone, the screen's writes fail.
  for (const char* binary : {PWSURV_BINARY, PWSURV_ADAPTIVE_BINARY}) {
    LongRun run;
    EXPECT_EQ(
        run_into_closed_pipe(binary, {}, run.scratch.path() / "stderr", run.dir, run.dir / "stdin"),
        3)
        << binary << "\n"
        << run.err();
    EXPECT_NE(run.err().find(": standard output: cannot write: Broken pipe"), std::string::npos)
        << run.err();
  }
}

TEST(Outputs, ARefusedRunOfPwsurvAdaptiveCreatesNoSortida) {
  // pwsurv creates an empty sortida where there was none, as it always has.
  for (const char* binary : {PWSURV_ADAPTIVE_BINARY, PWSURV_BINARY}) {
    ScratchFolder scratch;
    const fs::path dir = scratch.path() / "work";
    fs::create_directory(dir);
    for (auto [name, text] : small_model()) {
      if (name == "data.txt") text = "100 1 2 0,5 1\n" + text.substr(text.find('\n') + 1);
      write_file(dir / name, text);
    }
    const Outcome o = run_binary(binary, dir, "param.txt\n");
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(fs::exists(dir / "sortida"), binary == std::string(PWSURV_BINARY)) << binary;
  }
}

TEST(Outputs, AResultFileThatCannotBeWrittenEndsWithStatusThree) {
  struct WriteCase {
    const char* what;
    std::function<void(const fs::path&)> arrange;
    std::string prefix, stdout_to, err;
  };
  const std::vector<WriteCase> write_cases = {
      {"samples is a link to a full device",
       [](const fs::path& d) { fs::create_symlink("/dev/full", d / "samples"); }, "", "",
       "pwsurv: samples: is a link to a device, where the run writes one of its results"},
      {"samples is a folder", [](const fs::path& d) { fs::create_directory(d / "samples"); }, "",
       "", "pwsurv: samples: is a folder, where the run writes one of its results"},
      {"posterior is a folder that holds a file",
       [](const fs::path& d) {
         fs::create_directory(d / "posterior");
         write_file(d / "posterior" / "x", "x");
       },
       "", "", "pwsurv: posterior: is a folder"},
      {"standard output is a full device", [](const fs::path&) {}, "", "/dev/full",
       "pwsurv: standard output: cannot write: No space left on device"},
      // Where the descriptors run out depends on how many the test's own
      // process leaves open; the message names the file and the reason.
      {"too few file descriptors", [](const fs::path&) {}, "ulimit -n 6;", "",
       ": Too many open files"},
  };
  for (const WriteCase& c : write_cases) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own runtime needs more descriptors than the limit leaves.
    if (!c.prefix.empty()) continue;
#endif
    ScratchFolder scratch;
    const fs::path dir = scratch.path() / "work";
    fs::create_directory(dir);
    for (const auto& [name, text] : small_model()) write_file(dir / name, text);
    c.arrange(dir);
    const Outcome o = run_binary(PWSURV_BINARY, dir, "param.txt\n", "", c.prefix, c.stdout_to);
    EXPECT_EQ(o.status, 3) << c.what << "\n" << o.err;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << c.what << "\n" << o.err;
    // Nothing half-written is left: no temporary file, no partial summary.
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos)
          << c.what << " " << e.path();
  }
}

TEST(Outputs, ASecondRunInABusyFolderIsRefused) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  for (const auto& [name, text] : small_model()) write_file(dir / name, text);
  // This process holds sortida's lock, as a running program does.
  const int fd = open((dir / "sortida").c_str(), O_RDWR | O_CREAT, 0644);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n");
  close(fd);
  EXPECT_EQ(o.status, 5) << o.err;
  EXPECT_NE(
      o.err.find("pwsurv-adaptive: sortida: another run (process " + std::to_string(getpid())),
      std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(dir / "samples1"));
  // Released, the folder takes a run again.
  EXPECT_EQ(run_binary(PWSURV_BINARY, dir, "param.txt\n").status, 0);
}

TEST(Outputs, AnEarlierRunsResultsAreRemovedBeforeANewRunWritesItsOwn) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  for (const auto& [name, text] : small_model()) write_file(dir / name, text);
  ASSERT_EQ(run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n").status, 0);
  ASSERT_TRUE(fs::exists(dir / "coda_chain2.txt"));
  write_file(dir / "coda_chain.txt", "1 0.5\n");  // an older pwsurv run's
  ASSERT_EQ(run_binary(PWSURV_BINARY, dir, "param.txt\n").status, 0);
  for (const char* gone : {"samples1", "samples2", "coda_chain1.txt", "coda_chain2.txt"})
    EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  for (const char* kept : {"samples", "coda_chain.txt", "coda_index.txt", "solutions", "posterior"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  EXPECT_NE(slurp(dir / "coda_chain.txt"), "1 0.5\n");
  ASSERT_EQ(run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n").status, 0);
  EXPECT_FALSE(fs::exists(dir / "coda_chain.txt"));
  EXPECT_FALSE(fs::exists(dir / "samples"));
}

}  // namespace
}  // namespace pwsurv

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
Outcome run_four_records(const ScratchFolder& scratch, int burn_in, int iterations = 4) {
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  write_file(dir / "param.txt", "ped.txt\n4\ndata.txt\n4\n0\n0\n0\n0\n0\n0\n1\n" +
                                    std::to_string(burn_in) + "\n" + std::to_string(iterations) +
                                    "\n");
  write_file(dir / "ped.txt", "1 0 0\n2 0 0\n3 0 0\n4 0 0\n");
  write_file(dir / "data.txt", "10 1 1\n20 1 2\n100 0 3\n60 0 4\n");
  return run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n");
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

}  // namespace
}  // namespace pwsurv

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

TEST(AdaptiveDataModel, LongNamesBesideTheParameterFileAndNoLegacyLimits) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directories(dir / "run");
  // 25,000 animals: over pwsurv's limit of 20,000.
  std::string ped;
  for (int a = 1; a <= 25000; ++a) ped += std::to_string(a) + " 0 0\n";
  std::string data;
  for (int i = 1; i <= 60; ++i)
    data += std::to_string(50 + 7 * i) + " " + (i % 4 ? "1 " : "0 ") + std::to_string(1 + i % 2) +
            " " + std::to_string(i) + "\n";
  write_file(dir / "run" / "pedigree_holstein_2024.txt", ped);
  write_file(dir / "run" / "data_holstein_2024_december.txt", data);
  write_file(dir / "run" / "param.txt",
             "pedigree_holstein_2024.txt\n25000\ndata_holstein_2024_december.txt\n60\n1 2\n0\n0\n"
             "0\n0\n0\n0\n5\n10\n");
  const Outcome adaptive = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "", "run/param.txt --quiet");
  EXPECT_EQ(adaptive.status, 0) << adaptive.err;
  EXPECT_TRUE(fs::exists(dir / "posterior"));
  // pwsurv keeps its data model: 20-character names from the working folder,
  // at most 20,000 animals.
  const Outcome legacy = run_binary(PWSURV_BINARY, dir, "", "run/param.txt");
  EXPECT_EQ(legacy.status, 2);
  EXPECT_NE(legacy.err.find("the number of animals is 25000; it must lie in 3..20000"),
            std::string::npos)
      << legacy.err;
}

TEST(AdaptiveDataModel, ReadsTheFilesOfPwsurvsRecordedRuns) {
  // Comments after values, records over two lines, CR LF, names padded to
  // 20 characters with a comment, a typed name past 20, pedigrees with
  // parents in both roles: whatever pwsurv reads, pwsurv-adaptive reads too
  // (the time-dependent file apart, whose third value it reads as a time).
  for (const char* name : {"a_typical_small", "b_baseline_only_nchg0", "m_crlf_fancy_format"}) {
    ScratchFolder scratch;
    const fs::path dir = scratch.path() / "work";
    fs::create_directory(dir);
    const fs::path recorded = fs::path(PWSURV_GOLDEN_DIR) / name;
    for (const fs::directory_entry& e : fs::directory_iterator(recorded)) {
      const std::string file = e.path().filename().string();
      if (file.rfind("expected_", 0) != 0 && file != "stdin") fs::copy_file(e.path(), dir / file);
    }
    const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, dir, slurp(recorded / "stdin"),
                                 "--burn-in 20 --iterations 20 --chains 1 --quiet");
    EXPECT_EQ(o.status, 0) << name << "\n" << o.err;
    for (const std::string& line : lines_of(o.err))
      EXPECT_EQ(line.rfind("pwsurv-adaptive: warning: ", 0), 0u) << name << ": " << line;
  }
}

TEST(AdaptiveDataModel, ARunTooLargeForTheMachineIsRefusedBeforeLoading) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "work";
  fs::create_directory(dir);
  write_file(dir / "param.txt",
             "ped.txt\n1000000000\ndata.txt\n1000000000\n1 2\n1\n0\n0\n0\n0\n2\n10\n10\n");
  const Outcome o = run_binary(PWSURV_ADAPTIVE_BINARY, dir, "param.txt\n");
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_NE(o.err.find("pwsurv-adaptive: param.txt: the run ran out of memory before it "
                       "started: it needs about "),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("1000000000 animals, 1000000000 records, 2 chains on "), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("; most of it for the 1000000000 animals of item 2), and "),
            std::string::npos)
      << o.err;
  EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
}

}  // namespace
}  // namespace pwsurv

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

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
