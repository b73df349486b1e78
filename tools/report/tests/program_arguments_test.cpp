// The program pwsurv-report's arguments: folders and options that do not fit,
// and options given twice.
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

// Builds three small run folders, a, b and c, that differ from each other in one respect, then
// calls run_report on argument lists that cannot work together. Each list must end in status 2
// with a single line on err_ holding the text in says. The last step passes folder a twice, which
// is accepted.
TEST_F(ReportRun, FoldersAndOptionsThatDoNotFit) {
  auto folder = [&](const std::string& name, const std::string& index, const std::string& chain) {
    std::filesystem::create_directories(dir_ / name);
    write(name + "/coda_index.txt", index);
    write(name + "/coda_chain.txt", chain);
    return path(name);
  };
  const std::string a = folder("a", "rho 1 2\nlambda 3 4\n", "1 1\n2 2\n1 3\n2 4\n");
  // Same chain text as a, so the scalar names are the only thing that can be refused.
  const std::string b = folder("b", "rho 1 2\nvara 3 4\n", "1 1\n2 2\n1 3\n2 4\n");
  // Same names as a but ranges 1..3 and 4..6, so rho has 3 draws here against 2 in a.
  const std::string c = folder("c", "rho 1 3\nlambda 4 6\n", "1 1\n2 2\n3 3\n1 3\n2 4\n3 5\n");
  const std::string out = "--out=" + path("report.html");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{a, b, out}, "b/coda_index.txt: names the scalars rho vara, but "},
      {{a, c, out}, "c/coda_chain.txt: holds 3 draws of rho, but "},
      {{a, path("none"), out}, "none/coda_index.txt: cannot be read"},
      {{a, "--chain", path("a/coda_chain.txt"), out}, "give either run folders or --index"},
      {{a, "--burn-in", "-3", out}, "--burn-in: expected a whole number"},
      {{a, "--burn-in=1e3", out}, "found \"1e3\""},
      {{a, "--param", path("nothere"), out}, "nothere: cannot be read"},
      {{a, "--solutions", path("a/coda_chain.txt"), out},
       "coda_chain.txt, line 1: expected the header"},
  };
  // The fixture's streams outlive one call, so both are emptied first; otherwise the line count
  // below would include the messages of earlier cases.
  for (const Case& k : cases) {
    out_.str("");
    err_.str("");
    EXPECT_EQ(run_report(k.args, out_, err_), 2) << k.says;
    const std::string e = err_.str();
    // Exactly one newline means one message, without a second fault or usage text after it.
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find(k.says), std::string::npos) << e;
  }
  // The same folder twice is two identical chains: drawn, with a warning.
  out_.str("");
  err_.str("");
  // A repeated folder is only worth a warning, so the status stays 0 although err_ is not empty.
  ASSERT_EQ(run_report({a, a, out}, out_, err_), 0) << err_.str();
  EXPECT_NE(err_.str().find("warning: chains 1 and 2 are the same draw for draw"),
            std::string::npos);
  EXPECT_NE(out_.str().find("2 chains"), std::string::npos);
}

// Gives each option that takes a single value twice and expects the same message with that
// option's name. Both spellings, "--burn-in 1" and "--burn-in=2", count as the same option.
TEST_F(ReportRun, OptionsGivenTwiceAreRefused) {
  write("coda_index.txt", "rho 1 2\n");
  write("coda_chain.txt", "1 1\n2 2\n");
  write("param.txt", "ped.txt\n3\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  struct Case {
    std::vector<std::string> args;
    const char* option;
  };
  // Nothing creates x or y, so the exact message expected below also shows that a repeated option
  // is reported ahead of a file that cannot be read.
  const Case cases[] = {
      {{"--out", path("a.html"), "--out", path("b.html")}, "--out"},
      {{"--param", path("param.txt"), "--param=" + path("param.txt")}, "--param"},
      {{"--burn-in", "1", "--burn-in=2"}, "--burn-in"},
      {{"--index", path("coda_index.txt")}, "--index"},  // the fixture gives it once
      {{"--posterior", path("x"), "--posterior", path("y")}, "--posterior"},
      {{"--solutions", path("x"), "--solutions", path("y")}, "--solutions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(run(c.args), 2);
    const std::string e = err_.str();
    // Compares all of err_, so any extra warning fails the case, as would text left over from the
    // previous run.
    EXPECT_EQ(e, "pwsurv-report: " + std::string(c.option) +
                     " is given twice; expected it once (only --chain may be repeated); see "
                     "pwsurv-report --help\n");
    // a.html is the first of the two --out paths; its absence shows the arguments are refused
    // before a page is written.
    EXPECT_FALSE(std::filesystem::exists(path("a.html")));
  }
  // --chain once per chain.
  EXPECT_EQ(run({"--chain", path("coda_chain.txt")}), 0) << err_.str();
  // One --chain is passed here and two chains are counted, so the other comes from the arguments
  // that run() adds itself.
  EXPECT_NE(out_.str().find("2 chains"), std::string::npos);
}

}  // namespace
}  // namespace pwsurv
