// The program pwsurv-simulate: its exit statuses and messages, and the output
// folders it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../report/lock_holder.h"
#include "driver/params.h"
#include "model/model.h"
#include "simulate.h"
#include "simulate_fixtures.h"
#include "support/binaries.h"

namespace sim = pwsurv::simulate;
namespace fs = std::filesystem;

namespace {

using namespace pwsurv::simulate_testing;

// ---------------------------------------------------------------- the program

// Runs the program through the shell, after `setup` (shell commands, such
// as a limit on the size of files).
int run(const std::string& args, const fs::path& out, const fs::path& err,
        const std::string& setup = "") {
  std::string cmd = "(" + setup + "exec " + std::string(SIMULATE_BINARY) + " " + args + ") >" +
                    out.string() + " 2>" + err.string() + " </dev/null";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, ExitStatusAndMessages) {
  TempDir tmp;
  const fs::path out = tmp / "out.txt", err = tmp / "err.txt";
  EXPECT_EQ(run("--help", out, err), 0);
  EXPECT_NE(slurp(out).find("Usage: pwsurv-simulate"), std::string::npos);

  EXPECT_EQ(run("--animals 2 --out " + (tmp / "x").string(), out, err), 2);
  EXPECT_EQ(slurp(err).rfind("pwsurv-simulate: --animals: is 2; expected 3..1073741823", 0), 0u)
      << slurp(err);
  EXPECT_FALSE(fs::exists(tmp / "x"));

  EXPECT_EQ(run("--lambda 0.05 --out " + (tmp / "x").string(), out, err), 2);
  EXPECT_NE(slurp(err).find("pwsurv-simulate: --lambda: time 0 and true change time"),
            std::string::npos)
      << slurp(err);

  // Files that cannot be written: status 3 and one line naming the file and
  // the reason. A file size limit stands in for a full disk: every file is
  // written under a temporary name first, so nothing half-written is left.
  std::ofstream(tmp / "plain").put('x');
  EXPECT_EQ(run("--out " + (tmp / "plain" / "sub").string(), out, err), 3);
  EXPECT_EQ(slurp(err).rfind("pwsurv-simulate: " + (tmp / "plain" / "sub").string() +
                                 ": cannot write: cannot create the folder: ",
                             0),
            0u)
      << slurp(err);
  fs::create_directories(tmp / "limited");
  EXPECT_EQ(run("--out " + (tmp / "limited").string(), out, err, "trap '' XFSZ; ulimit -f 1; "), 3);
  EXPECT_EQ(slurp(err), "pwsurv-simulate: " + (tmp / "limited" / "ped.txt").string() +
                            ": cannot write: " + std::strerror(EFBIG) + "\n");
  EXPECT_TRUE(listing(tmp / "limited").empty());

  EXPECT_EQ(run("--animals 400 --records 300 --out " + (tmp / "ok").string(), out, err), 0)
      << slurp(err);
  EXPECT_TRUE(slurp(err).empty());
  for (const char* name : kFiles)
    EXPECT_EQ(fs::exists(tmp / "ok" / name), std::string(name) != "tdep.txt") << name;

  // Time-dependent covariate values are written, with a warning that pwsurv
  // reads that field otherwise.
  EXPECT_EQ(run("--animals 400 --records 300 --td-covariates 2 --td-changes 1 --out " +
                    (tmp / "td").string(),
                out, err),
            0)
      << slurp(err);
  EXPECT_EQ(slurp(err),
            "pwsurv-simulate: warning: tdep.txt gives the time-dependent covariates their values, "
            "a field pwsurv reads as a position in 1..2 and refuses outside that range\n");
  EXPECT_TRUE(fs::exists(tmp / "td" / "tdep.txt"));
}

// --out over a folder that a run is using, or that holds a run's results:
// refused with status 5 before anything is written. A folder that holds only
// an earlier simulated set is written over.
TEST(Program, RefusesAFolderOfARun) {
  TempDir tmp;
  const fs::path out = tmp / "out.txt", err = tmp / "err.txt", dir = tmp / "run";
  const std::string args = "--animals 400 --records 300 --out " + dir.string();
  ASSERT_EQ(run(args, out, err), 0) << slurp(err);
  const std::string data = slurp(dir / "data.txt");
  // An earlier set of the same folder is written over.
  EXPECT_EQ(run(args + " --seed 8", out, err), 0) << slurp(err);
  EXPECT_NE(slurp(dir / "data.txt"), data);
  struct Case {
    const char* what;
    std::vector<std::string> results;  // files a run wrote
    bool running;                      // a run holds sortida's lock
    std::string says;
  };
  const Case cases[] = {
      {"a finished run",
       {"sortida", "posterior", "solutions", "samples"},
       false,
       ": holds the results of a run (posterior, samples, solutions, ...), which new data written "
       "here would be paired with; expected a folder without a run's results"},
      {"a run of two chains stopped early",
       {"samples1", "samples2"},
       false,
       ": holds the results of a run (samples1, samples2)"},
      {"a run going", {}, true, ": a run (process "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : c.results) pwsurv::testing::write_file(dir / name, "x\n");
    std::optional<pwsurv::testing::LockHolder> holder;
    if (c.running) {
      holder.emplace((dir / "sortida").string(), "pwsurv");
      ASSERT_TRUE(holder->holding());
    }
    const std::vector<std::string> before = listing(dir);
    const std::string previous = slurp(dir / "data.txt");
    EXPECT_EQ(run(args + " --seed 9", out, err), 5);
    const std::string e = slurp(err);
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.rfind("pwsurv-simulate: " + dir.string() + c.says, 0), 0u) << e;
    if (c.running) {
      EXPECT_NE(e.find(std::to_string(holder->pid()) +
                       ", pwsurv) is using this folder (its sortida is locked)"),
                std::string::npos)
          << e;
    }
    EXPECT_EQ(listing(dir), before);
    EXPECT_EQ(slurp(dir / "data.txt"), previous);
    holder.reset();
    for (const std::string& name : c.results) fs::remove(dir / name);
    fs::remove(dir / "sortida");
  }
  // The library's writer refuses it too.
  pwsurv::testing::write_file(dir / "coda_chain3.txt", "x\n");
  auto p = sim::write_files(simulate_ok(options_from("--animals 300 --records 300")), dir.string());
  ASSERT_TRUE(p);
  EXPECT_EQ(pwsurv::exit_status(*p), 5);
}

// A folder that holds files of the names this program writes, but no earlier
// simulated set (whose truth.txt is always there), is someone's data: refused
// with status 5, the files untouched. An empty sortida, which a refused run
// leaves, is no run's result.
TEST(Program, NeverReplacesSomeonesData) {
  TempDir tmp;
  const fs::path out = tmp / "out.txt", err = tmp / "err.txt";
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // in the folder before
    int status;
    std::string says;  // after "pwsurv-simulate: DIR: "
  };
  const Case cases[] = {
      {"one's own data file",
       {{"data.txt", "real\n"}},
       5,
       "holds data.txt, which a new set would replace, and it is not of an earlier simulated set "
       "(the folder holds no truth.txt, which every set has); expected a folder holding an "
       "earlier set or none of the files pwsurv-simulate writes: give another --out, or move it "
       "away"},
      {"one's own inputs",
       {{"stdin", "param.txt\n"}, {"param.txt", "real\n"}, {"ped.txt", "real\n"}},
       5,
       "holds param.txt, ped.txt, stdin, which a new set would replace, and they are not"},
      {"an earlier set", {{"truth.txt", "rho 1\n"}, {"data.txt", "real\n"}}, 0, ""},
      {"other files only", {{"notes.txt", "real\n"}}, 0, ""},
      {"an empty sortida", {{"sortida", ""}}, 0, ""},
      {"a sortida with a run's trace",
       {{"sortida", "trace\n"}},
       5,
       "holds the results of a run (sortida)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = tmp / "u";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, text] : c.files) pwsurv::testing::write_file(dir / name, text);
    const std::vector<std::string> before = listing(dir);
    EXPECT_EQ(run("--animals 300 --records 300 --out " + dir.string(), out, err), c.status)
        << slurp(err);
    const std::string e = slurp(err);
    if (c.status == 0) {
      EXPECT_EQ(e, "");
      EXPECT_NE(slurp(dir / "data.txt"), "real\n");
      EXPECT_TRUE(fs::exists(dir / "truth.txt"));
      continue;
    }
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.rfind("pwsurv-simulate: " + dir.string() + ": " + c.says, 0), 0u) << e;
    EXPECT_EQ(listing(dir), before);
    for (const auto& [name, text] : c.files) EXPECT_EQ(slurp(dir / name), text) << name;
  }
}

// Memory that runs out, while drawing or while writing: one line saying so
// and status 2, never an abort; a folder this run created is removed, one
// that was there is left as it was.
TEST(Program, RunningOutOfMemoryIsOneLineAndStatusTwo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than these limits leave";
#endif
  TempDir tmp;
  const fs::path out = tmp / "out.txt", err = tmp / "err.txt", dir = tmp / "s";
  const std::string args = "--animals 200000 --records 100000 --out " + dir.string();
  ASSERT_EQ(run("--animals 300 --records 300 --out " + (tmp / "earlier").string(), out, err), 0);
  enum State { kAbsent, kEmpty, kEarlierSet };
  bool ran_out = false;
  // Limits of the address space in KiB, from one in which the set cannot be
  // drawn to one in which it is written.
  for (int limit : {20000, 40000, 50000, 400000})
    for (State state : {kAbsent, kEmpty, kEarlierSet}) {
      SCOPED_TRACE(std::to_string(limit) + " KiB, folder " + std::to_string(state));
      fs::remove_all(dir);
      if (state == kEmpty) fs::create_directories(dir);
      if (state == kEarlierSet) fs::copy(tmp / "earlier", dir);
      const std::vector<std::string> before =
          state == kAbsent ? std::vector<std::string>{} : listing(dir);
      const std::string data = state == kEarlierSet ? slurp(dir / "data.txt") : "";
      const int status = run(args, out, err, "ulimit -v " + std::to_string(limit) + "; ");
      const std::string e = slurp(err);
      if (status == 0) {
        EXPECT_TRUE(fs::exists(dir / "truth_animals.txt"));
        continue;
      }
      ran_out = true;
      EXPECT_EQ(status, 2) << e;
      EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
      EXPECT_EQ(e.rfind("pwsurv-simulate: ran out of memory while ", 0), 0u) << e;
      EXPECT_EQ(fs::exists(dir), state != kAbsent);
      if (state != kAbsent) {
        EXPECT_EQ(listing(dir), before);
      }
      if (state == kEarlierSet) {
        EXPECT_EQ(slurp(dir / "data.txt"), data);
      }
    }
  EXPECT_TRUE(ran_out);
  EXPECT_TRUE(fs::exists(dir / "truth_animals.txt"));  // with enough memory, the set
}

// Standard output a pipe whose reader has closed, SIGPIPE ignored (as
// prepare_process() leaves it): the write fails with EPIPE, and that is
// status 3 with one line, the files written all the same.
TEST(Program, APipeWhoseReaderHasClosedIsStatusThree) {
  TempDir tmp;
  const std::string broken =
      "pwsurv-simulate: standard output cannot be written: " + std::string(std::strerror(EPIPE)) +
      "\n";
  struct Case {
    std::vector<std::string> args;
    const char* written;  // a file the run writes all the same, or nullptr
  };
  const std::string dir = (tmp / "set").string();
  const Case cases[] = {
      {{"--help"}, nullptr},
      {{"--animals", "300", "--records", "300", "--out", dir}, "data.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::string err = (tmp / "err.txt").string();
    EXPECT_EQ(pwsurv::testing::run_into_closed_pipe(SIMULATE_BINARY, c.args, err), 3);
    EXPECT_EQ(slurp(err), broken);
    if (c.written) {
      EXPECT_TRUE(fs::exists(fs::path(dir) / c.written));
    }
  }
}

TEST(Program, StandardOutputThatCannotBeWrittenIsStatusThree) {
  TempDir tmp;
  const fs::path err = tmp / "err.txt";
  const std::string cannot =
      "pwsurv-simulate: standard output cannot be written: " + std::string(std::strerror(ENOSPC)) +
      "\n";
  EXPECT_EQ(run("--help", "/dev/full", err), 3);
  EXPECT_EQ(slurp(err), cannot);
  EXPECT_EQ(run("--help", "/dev/null", err), 0);
  EXPECT_EQ(slurp(err), "");
  // The line saying what was written: the files are there all the same.
  const fs::path dir = tmp / "set";
  EXPECT_EQ(run("--animals 300 --records 300 --out " + dir.string(), "/dev/full", err), 3);
  EXPECT_EQ(slurp(err), cannot);
  EXPECT_TRUE(fs::exists(dir / "data.txt"));
}

}  // namespace
