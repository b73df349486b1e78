// Runs still going, runs that did not end, and the files of a run that the
// page must never replace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "report.h"
#include "report_fixtures.h"
#include "report_parts.h"
#include "support/binaries.h"
#include "textio/run_lock.h"
#include "xml_check.h"

namespace pwsurv {
namespace {

using namespace report_testing;

TEST(RunLock, SeesAnotherProcessesRunAndTakesNoLock) {
  pwsurv::testing::ScratchFolder dir;
  const std::string sortida = (dir.path() / "sortida").string();
  EXPECT_EQ(run_in_progress(sortida), std::nullopt);  // no file: no run
  std::ofstream(sortida) << "an earlier run's trace\n";
  EXPECT_EQ(run_in_progress(sortida), std::nullopt);  // a file nobody holds
  {
    pwsurv::testing::LockHolder run(sortida, "pwsurv-adaptive");
    ASSERT_TRUE(run.holding());
    EXPECT_EQ(run_in_progress(sortida),
              "a run (process " + std::to_string(run.pid()) + ", pwsurv-adaptive)");
    EXPECT_EQ(lock_holder(run.pid()), "process " + std::to_string(run.pid()) + ", pwsurv-adaptive");
  }
  // The run has ended, and asking took no lock: a new run takes it at once.
  EXPECT_EQ(run_in_progress(sortida), std::nullopt);
  pwsurv::testing::LockHolder next(sortida, "pwsurv");
  EXPECT_TRUE(next.holding());
  next.release();
  // A pipe of that name does not keep the question waiting for a writer.
  const std::string pipe = (dir.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(run_in_progress(pipe), std::nullopt);
}

TEST_F(ReportRun, RefusesAFolderInWhichARunIsGoing) {
  std::filesystem::create_directories(dir_ / "run");
  write("run/coda_index.txt", "rho 1 2\n");
  write("run/coda_chain.txt", "1 1\n2 2\n");
  pwsurv::testing::LockHolder run(path("run/sortida"), "pwsurv");
  ASSERT_TRUE(run.holding());
  const std::string says = "run/sortida: a run (process " + std::to_string(run.pid()) +
                           ", pwsurv) is still writing this folder; wait for it to end";
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{path("run")}},
      {{path("elsewhere"), path("run")}},  // any of the folders, before any is read
      {{"--index", path("run/coda_index.txt"), "--chain", path("run/coda_chain.txt")}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", path("report.html")});
    out_.str("");
    err_.str("");
    EXPECT_EQ(run_report(args, out_, err_), 5);
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find(says), std::string::npos) << e;
    EXPECT_FALSE(std::filesystem::exists(path("report.html")));
  }
  run.release();
  out_.str("");
  err_.str("");
  EXPECT_EQ(run_report({path("run"), "--out", path("report.html")}, out_, err_), 0) << err_.str();
}

// What a run of two chains leaves when it is stopped while it writes its
// summaries, or before: the page is refused, naming the file that is missing
// or short, never made of the chains that happen to be there.
TEST_F(ReportRun, ChainsOfARunThatDidNotEndAreRefused) {
  const std::string index = "rho 1 3\nlambda 4 6\n";
  const std::string chain = "1 1\n2 2\n3 3\n1 4\n2 5\n3 6\n";
  const std::string rhat = "concordance 0.7\nname mean sd q2.5 q50 q97.5 ess geweke_z rhat\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    const char* says;  // nullptr: the page is made
  };
  const Case cases[] = {
      {"the second chain file not written yet",
       {{"samples1", "x"},
        {"samples2", "x"},
        {"coda_index.txt", index},
        {"coda_chain1.txt", chain}},
       "run/coda_chain2.txt: is missing, though the folder holds samples2 of a run of 2 chains; "
       "the run may not have finished, or was stopped before its summaries were written"},
      {"no summaries at all",
       {{"samples1", "x"}, {"samples2", "x"}},
       "run/coda_index.txt: is missing, though the folder holds the samples of a run; the run "
       "may not have finished"},
      {"one chain's samples, no summaries",
       {{"samples", "x"}, {"coda_index.txt", index}},
       "run/coda_chain.txt: is missing, though the folder holds the samples of a run"},
      {"an index without its chain",
       {{"coda_index.txt", index}},
       "run/coda_chain.txt: is missing, though the folder holds coda_index.txt; the run may not "
       "have finished"},
      {"a chain file between others missing",
       {{"coda_index.txt", index}, {"coda_chain1.txt", chain}, {"coda_chain3.txt", chain}},
       "run/coda_chain2.txt: is missing, though the folder holds coda_chain3.txt of a run of 3 "
       "chains"},
      {"a chain file cut short",
       {{"samples1", "x"},
        {"samples2", "x"},
        {"coda_index.txt", index},
        {"coda_chain1.txt", chain},
        {"coda_chain2.txt", "1 1\n2 2\n3 3\n1 4\n"}},
       "run/coda_chain2.txt: holds 4 lines, but the range 4..6 of lambda in "},
      {"a posterior of several chains over one chain file",
       {{"coda_index.txt", index}, {"coda_chain.txt", chain}, {"posterior", rhat}},
       "run/posterior: has an R-hat column, so its run had several chains, but the folder holds "
       "no coda_chain1.txt"},
      {"a finished run of two chains",
       {{"samples1", "x"},
        {"samples2", "x"},
        {"coda_index.txt", index},
        {"coda_chain1.txt", chain},
        {"coda_chain2.txt", chain},
        {"posterior", rhat}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ / "run");
    std::filesystem::create_directories(dir_ / "run");
    for (const auto& [name, text] : c.files) write("run/" + name, text);
    out_.str("");
    err_.str("");
    const int status = run_report({path("run"), "--out", path("report.html")}, out_, err_);
    const std::string e = err_.str();
    if (!c.says) {
      EXPECT_EQ(status, 0) << e;
      EXPECT_NE(out_.str().find("2 chains"), std::string::npos);
      continue;
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
    EXPECT_NE(e.find("the run may not have finished"), std::string::npos) << e;
  }
}

// --out may name no file of the run: none of its inputs (read by the page or
// not, where either program reads them), and none of the files a run writes
// in its folder (there or not).
TEST_F(ReportRun, RefusesAnOutputThatIsAFileOfTheRun) {
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "inputs");
  write("run/coda_index.txt", "rho 1 2\n");
  write("run/coda_chain.txt", "1 1\n2 2\n");
  write("run/posterior", "concordance 0.7\nname mean sd q2.5 q50 q97.5 ess geweke_z\n");
  write("run/sortida", "trace\n");
  // Item 1 names the pedigree by more than 20 characters: pwsurv opens the
  // first 20, pwsurv-adaptive the whole line. Items 8-10 declare one
  // time-dependent fixed effect, so item 11 names a file.
  const std::string param =
      "pedigree_of_the_herd_2024.txt\n3\ndata.txt\n2\n0\n0\n0\n1 2\n0\n0\ntdep.txt\n4\n0\n500\n"
      "3\n";
  write("run/param.txt", param);
  write("inputs/param.txt", param);
  write("run/data.txt", "10 1 3\n12 0 1\n");
  write("run/stdin", "param.txt\n");
  std::filesystem::create_symlink(path("run/posterior"), path("link.html"));
  std::filesystem::create_symlink(path("run/samples3"), path("dangling.html"));
  std::filesystem::create_directories(dir_ / "other");
  write("other/sortida", "");
  std::filesystem::create_directories(dir_ / "plain");
  struct Case {
    std::string out;
    std::vector<std::string> extra;
    std::string says;
  };
  const std::string input = "is the same file as the run";
  const Case cases[] = {
      {path("run/stdin"), {}, input + " folder's file stdin"},
      {path("run/param.txt"), {}, input + "'s parameter file"},
      {path("run/data.txt"), {}, input + "'s data file (item 3)"},
      {path("run/pedigree_of_the_herd"), {}, input + "'s pedigree file (item 1)"},
      {path("run/pedigree_of_the_herd_2024.txt"), {}, input + "'s pedigree file (item 1)"},
      {path("run/tdep.txt"), {}, input + "'s time-dependent file (item 11)"},
      {path("run/../run/data.txt"), {}, input + "'s data file (item 3)"},
      // A parameter file elsewhere: its files are where pwsurv reads them
      // (the run folder) and where pwsurv-adaptive does (beside it).
      {path("inputs/param.txt"), {"--param", path("inputs/param.txt")}, input + "'s parameter"},
      {path("inputs/data.txt"), {"--param", path("inputs/param.txt")}, input + "'s data file"},
      {path("run/data.txt"), {"--param", path("inputs/param.txt")}, input + "'s data file"},
      {path("inputs/pedigree_of_the_herd_2024.txt"),
       {"--param", path("inputs/param.txt")},
       input + "'s pedigree file"},
      // The files a run writes, there or not.
      {path("run/sortida"), {}, "names " + path("run/sortida") + ", one of the files a run writes"},
      {path("run/samples3"), {}, "one of the files a run writes in the run folder"},
      {path("run/coda_chain7.txt"), {}, "one of the files a run writes"},
      {path("run/solutions"), {}, "one of the files a run writes"},
      {path("link.html"), {}, "posterior"},
      {path("dangling.html"), {}, ""},  // replaces the link alone: allowed
      // A result's name in another run's folder (its sortida is there),
      // though the report reads nothing of it.
      {path("other/posterior"),
       {},
       "--out: names posterior, one of the files a run writes, in a folder that holds a run (" +
           path("other/sortida") + " is there)"},
      {path("other/samples2"), {}, "in a folder that holds a run"},
      {path("other/report.html"), {}, ""},  // not a result's name
      {path("plain/posterior"), {}, ""},    // a folder that holds no run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {path("run"), "--out", c.out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    out_.str("");
    err_.str("");
    const int status = run_report(args, out_, err_);
    const std::string e = err_.str();
    if (c.says.empty()) {
      EXPECT_EQ(status, 0) << e;
      EXPECT_FALSE(std::filesystem::exists(path("run/samples3")));
      continue;
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.rfind("pwsurv-report: " + c.out + ": --out: ", 0), 0u) << e;
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
  }
  EXPECT_EQ(read("run/stdin"), "param.txt\n");
  EXPECT_EQ(read("run/param.txt"), param);
  EXPECT_EQ(read("run/sortida"), "trace\n");
  for (const char* never : {"run/tdep.txt", "run/pedigree_of_the_herd", "run/solutions"})
    EXPECT_FALSE(std::filesystem::exists(path(never))) << never;
}

}  // namespace
}  // namespace pwsurv

namespace pwsurv {
namespace {

using namespace report_testing;

// Folders pooled into one page hold chains under the same priors: one whose
// posterior names other priors (or none, beside one that names them) is
// refused, naming both posteriors and the first group that differs.
TEST_F(ReportRun, FoldersUnderDifferentPriorsAreNotPooled) {
  const std::string index = "rho 1 3\nlambda 4 6\n";
  const std::string chain = "1 1\n2 2\n3 3\n1 4\n2 5\n3 6\n";
  const std::string head = "concordance 0.7\nname mean sd q2.5 q50 q97.5 ess geweke_z\n";
  auto posterior = [&](const Priors* p) {
    std::string text = head;
    if (p)
      for (const std::string& l : testing::lines_of(priors_text(*p))) text += "# prior " + l + "\n";
    return text;
  };
  const Priors defaults = default_priors();
  Priors firmer = defaults;
  firmer.vara = {false, 4.0, 0.1};
  struct Case {
    const char* what;
    const Priors* a;
    const Priors* b;
    const char* says;  // nullptr: the page is made
  };
  const Case cases[] = {
      {"the same priors", &defaults, &defaults, nullptr},
      {"neither names priors (pwsurv's runs)", nullptr, nullptr, nullptr},
      {"another vara prior", &defaults, &firmer,
       "/a/posterior (\"vara scaled-inv-chi2 4 0.1\" against \"vara scaled-inv-chi2 2 0.3\")"},
      {"one names none", &defaults, nullptr, "/a/posterior (none against its own)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"a", "b"}) {
      std::filesystem::remove_all(dir_ / f);
      std::filesystem::create_directories(dir_ / f);
      write(std::string(f) + "/coda_index.txt", index);
      write(std::string(f) + "/coda_chain.txt", chain);
      write(std::string(f) + "/posterior", posterior(f[0] == 'a' ? c.a : c.b));
    }
    out_.str("");
    err_.str("");
    const int status = run_report({path("a"), path("b"), "--out", path("report.html")}, out_, err_);
    const std::string e = err_.str();
    if (!c.says) {
      EXPECT_EQ(status, 0) << e;
      continue;
    }
    EXPECT_EQ(status, 2) << e;
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find("/b/posterior: names other priors than "), std::string::npos) << e;
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace pwsurv
