// Whole runs of the built programs whose outputs cannot be written or would
// overwrite another run's: each ends with its own status and one clear line,
// and no file is left half-written, mixed or overwritten.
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
