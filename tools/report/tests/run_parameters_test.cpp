// The program pwsurv-report reading the run's parameter file: the burn-in and
// records, and the data file where the run found it.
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

TEST_F(ReportRun, BurnInAndRecordsFromTheRunsParameterFile) {
  std::filesystem::create_directories(dir_ / "run");
  write("run/coda_index.txt", "rho 1 3\n");
  write("run/coda_chain.txt", "1 1.5\n2 1.25\n3 1.75\n");
  write("run/solutions",
        "kind effect level mean psd rcr reliability\nanimal 1 1 0.1 0.2 1.1 0.4\n"
        "animal 1 2 -0.1 0.2 0.9 0.3\nanimal 1 3 0.0 0.2 1.0 0.2\n");
  // Two records, of animals 3 and 1; no fixed effects or covariates.
  write("run/param.txt", "ped.txt\n3\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  write("run/data.txt", "10 1 3\n12 0 1\n");
  struct Case {
    const char* typed;  // the run folder's stdin; nullptr: none
    std::vector<std::string> extra;
    const char* page;     // what the page says
    const char* warning;  // a warning, or ""
  };
  const Case cases[] = {
      {"param.txt\n", {}, "Burn-in: 500 iterations (from ", ""},
      {"param.txt\n",
       {},
       "<strong>0.300</strong> for the 2 animals with a record, "
       "<strong>0.300</strong> for the 1 without",
       ""},
      {"param.txt\n", {"--burn-in", "20"}, "Burn-in: 20 iterations (from --burn-in)", ""},
      {nullptr, {}, "The burn-in is unknown", ""},
      {nullptr, {}, "Which animals have a record is unknown", ""},
      {nullptr, {"--param", path("run/param.txt")}, "for the 2 animals with a record", ""},
      {"gone.txt\n", {}, "The burn-in is unknown", "run/gone.txt: cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::filesystem::remove(path("run/stdin"));
    if (c.typed) write("run/stdin", c.typed);
    std::vector<std::string> args = {path("run"), "--out", path("report.html")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    out_.str("");
    err_.str("");
    ASSERT_EQ(run_report(args, out_, err_), 0) << err_.str();
    const std::string page = read("report.html");
    EXPECT_EQ(check_xml(page).error, "");
    EXPECT_NE(page.find(c.page), std::string::npos);
    if (*c.warning) {
      EXPECT_NE(err_.str().find(c.warning), std::string::npos) << err_.str();
    } else {
      EXPECT_EQ(err_.str(), "");
    }
  }
  // A run of pwsurv-adaptive beyond pwsurv's 20,000 animals: its parameter
  // file is read as that program reads it.
  write("run/param.txt", "ped.txt\n25000\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  write("run/stdin", "param.txt\n");
  const std::string solutions = read("run/solutions");  // of 3 animals, not 25,000
  std::filesystem::remove(path("run/solutions"));
  out_.str("");
  err_.str("");
  ASSERT_EQ(run_report({path("run"), "--out", path("report.html")}, out_, err_), 0) << err_.str();
  EXPECT_NE(read("report.html").find("Burn-in: 500 iterations (from "), std::string::npos);
  EXPECT_EQ(err_.str(), "");
  write("run/solutions", solutions);
  // A parameter file named by --param outside the run folder (a run of
  // pwsurv-adaptive with --out): its data file is found beside it.
  std::filesystem::create_directories(dir_ / "inputs");
  write("inputs/param.txt", "ped.txt\n3\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n400\n3\n");
  write("inputs/data.txt", "10 1 3\n12 0 1\n");
  std::filesystem::remove(path("run/data.txt"));
  std::filesystem::remove(path("run/stdin"));
  out_.str("");
  err_.str("");
  ASSERT_EQ(
      run_report({path("run"), "--param", path("inputs/param.txt"), "--out", path("report.html")},
                 out_, err_),
      0)
      << err_.str();
  EXPECT_NE(read("report.html").find("for the 2 animals with a record"), std::string::npos);
  EXPECT_EQ(err_.str(), "");
  write("run/data.txt", "10 1 3\n12 0 1\n");
  // The page may not replace the run's own input.
  write("run/param.txt", "ped.txt\n3\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  write("run/stdin", "param.txt\n");
  out_.str("");
  err_.str("");
  EXPECT_EQ(run_report({path("run"), "--out", path("run/data.txt")}, out_, err_), 2);
  EXPECT_NE(err_.str().find("is the same file as the run's data file (item 3)"), std::string::npos)
      << err_.str();
}

// A data file named by more than 20 characters: the page reads the file the
// run read, by the rule of the program that ran (input_paths()): pwsurv's
// first 20 characters in the run folder, pwsurv-adaptive's whole line beside
// the parameter file, wherever that is.
TEST_F(ReportRun, ReadsTheDataFileWhereTheRunFoundIt) {
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "inputs");
  write("run/coda_index.txt", "rho 1 3\n");
  write("run/coda_chain.txt", "1 1.5\n2 1.25\n3 1.75\n");
  write("run/solutions",
        "kind effect level mean psd rcr reliability\nanimal 1 1 0.1 0.2 1.1 0.4\n"
        "animal 1 2 -0.1 0.2 0.9 0.3\nanimal 1 3 0.0 0.2 1.0 0.2\n");
  const std::string param =
      "ped.txt\n3\nrecords_of_the_herd_2024.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n";
  struct Case {
    const char* what;
    std::string data;  // where the run's data file is
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"pwsurv's 20 characters in the run folder",
       "run/records_of_the_herd_",
       {path("run"), "--param", path("inputs/param.txt")}},
      {"pwsurv-adaptive's whole line beside the parameter file",
       "inputs/records_of_the_herd_2024.txt",
       {path("run"), "--param", path("inputs/param.txt")}},
      {"the whole line beside a parameter file in the run folder",
       "run/records_of_the_herd_2024.txt",
       {path("run")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"run/records_of_the_herd_", "inputs/records_of_the_herd_2024.txt",
                          "run/records_of_the_herd_2024.txt"})
      std::filesystem::remove(path(f));
    write("inputs/param.txt", param);
    write("run/param.txt", param);
    write("run/stdin", "param.txt\n");
    write(c.data, "10 1 3\n12 0 1\n");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", path("report.html")});
    out_.str("");
    err_.str("");
    ASSERT_EQ(run_report(args, out_, err_), 0) << err_.str();
    EXPECT_EQ(err_.str(), "");
    const std::string page = read("report.html");
    EXPECT_NE(page.find("for the 2 animals with a record"), std::string::npos);
    EXPECT_NE(page.find(path(c.data)), std::string::npos) << "the page names the file read";
    // The file read is an input of the run: the page may not replace it.
    args.back() = path(c.data);
    EXPECT_EQ(run_report(args, out_, err_), 2);
    EXPECT_NE(err_.str().find("is the same file as the run's data file (item 3)"),
              std::string::npos)
        << err_.str();
  }
}

}  // namespace
}  // namespace pwsurv
