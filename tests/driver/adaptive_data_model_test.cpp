// pwsurv-adaptive's reading of a run's files: long names beside the
// parameter file without pwsurv's limits, pwsurv's recorded runs, and runs
// too large for the machine refused before loading.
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
