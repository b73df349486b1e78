// The program pwsurv-report on real files: its page, faults and statuses.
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

// Writes an index, a chain file and a posterior file, runs the program once, and checks that the
// page is well-formed XML carrying values from both sources.
TEST_F(ReportRun, WritesThePageAndReadsThePosteriorFile) {
  std::string chain;
  for (int t = 1; t <= 40; ++t)
    chain += std::to_string(t) + " " + std::to_string(0.1 * (t % 7)) + "\n";
  for (int t = 1; t <= 40; ++t)
    chain += std::to_string(t) + " " + std::to_string(-3.0 + 0.01 * (t % 5)) + "\n";
  write("coda_index.txt", "rho 1 40\nloglik 41 80\n");
  write("coda_chain.txt", chain);
  write("posterior", "concordance 0.654321\nname mean sd q2.5 q50 q97.5 ess geweke_z\n");
  ASSERT_EQ(run({"--posterior", path("posterior")}), 0) << err_.str();
  // Status 0 alone would still allow warnings; an empty err_ rules them out.
  EXPECT_EQ(err_.str(), "");
  const std::string page = read("report.html");
  EXPECT_EQ(check_xml(page).error, "");
  // The posterior's 0.654321 must show at least its first four decimals; the chain draws cannot
  // supply this text themselves.
  EXPECT_NE(page.find("0.6543"), std::string::npos);
  EXPECT_NE(page.find(">loglik</a>"), std::string::npos);
}

// Runs the program on broken or missing index and chain files. Whatever is wrong, the status is 2
// and err_ holds one line that starts with the program's name and names the file at fault.
TEST_F(ReportRun, FaultsGiveOneLineAndStatusTwo) {
  struct Case {
    const char* index;  // nullptr: the file is missing
    const char* chain;
    const char* names;  // what the one line must contain
  };
  const Case cases[] = {
      {nullptr, "1 1\n", "coda_index.txt: cannot be read"},
      {"rho 1 2\n", nullptr, "coda_chain.txt: cannot be read"},
      {"rho 1 2\n", "1 1\n2 x\n", "coda_chain.txt, line 2: value: expected a number"},
      {"rho 2 1 0\n", "1 1\n", "coda_index.txt, line 1: expected \"name first last\""},
      {"rho 1 3\n", "1 1\n2 2\n", "coda_chain.txt: holds 2 lines, but the range 1..3 of rho in "},
      {"rho 1 2\n", "1 1\n2 2\n3 3\n", "coda_chain.txt, line 3: the file holds 3 lines"},
      // CR-only line ends: the CR shows as \r and the line stays one line.
      {"rho 1 2\r", "1 1\r2 2\r",
       "coda_chain.txt, line 1: expected \"iteration value\" (an integer and a number), found "
       "\"1 1\\r2 2\"; the file's lines end in a bare CR"},
      {"rho 1 1\rlambda 2 2\r", "1 1\n1 2\n", "found \"rho 1 1\\rlambda 2 2\""},
  };
  for (const Case& c : cases) {
    // Both files go before each case, so that a nullptr really means a missing file and not the
    // one the previous case wrote. Removing a file that is not there is no error for
    // std::filesystem::remove.
    std::filesystem::remove(path("coda_index.txt"));
    std::filesystem::remove(path("coda_chain.txt"));
    if (c.index) write("coda_index.txt", c.index);
    if (c.chain) write("coda_chain.txt", c.chain);
    EXPECT_EQ(run(), 2) << c.names;
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    // A raw CR would send a terminal's cursor back to the line's start and overwrite the message,
    // so it may appear only in its escaped form.
    EXPECT_EQ(e.find('\r'), std::string::npos) << e;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(e.rfind("pwsurv-report: ", 0), 0u) << e;
    EXPECT_NE(e.find(c.names), std::string::npos) << e;
  }
  // A posterior file named on the command line must exist.
  write("coda_index.txt", "rho 1 1\n");
  // A valid pair replaces the files of the last case, leaving the absent posterior as the only
  // cause for status 2.
  write("coda_chain.txt", "1 1\n");
  EXPECT_EQ(run({"--posterior", path("nothere")}), 2);
  EXPECT_NE(err_.str().find("nothere: cannot be read"), std::string::npos);
  EXPECT_EQ(run({"--bogus"}), 2);
}

// Points --out at each input in turn, by its plain name and by other routes to it, and expects
// status 2 before anything is written.
TEST_F(ReportRun, RefusesToWriteOverAnInput) {
  write("coda_index.txt", "rho 1 2\n");
  write("coda_chain.txt", "1 1\n2 2\n");
  write("posterior", "concordance 0.7\nname mean sd q2.5 q50 q97.5 ess geweke_z\n");
  // sub has to exist so that sub/../coda_index.txt resolves on disk. The folder gone is never
  // created, so that path leads to the chain file only once its text is normalised.
  std::filesystem::create_directories(dir_ / "sub");
  // The link has an ordinary page name, but writing through it would replace the chain file.
  std::filesystem::create_symlink(path("coda_chain.txt"), path("link.html"));
  struct Case {
    std::string out;
    const char* input;  // the input it must be recognised as
  };
  const Case cases[] = {
      {path("coda_index.txt"), "CODA index"},
      {path("coda_chain.txt"), "CODA chain"},
      {path("posterior"), "posterior table"},
      {path("link.html"), "CODA chain"},               // a symlink to an input
      {path("sub/../coda_index.txt"), "CODA index"},   // the same file by another path
      {path("gone/../coda_chain.txt"), "CODA chain"},  // a path that normalises to an input
      {path(".//coda_index.txt"), "CODA index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The posterior table is named here, which makes it an input of this run and so protected like
    // the index and the chain.
    EXPECT_EQ(run({"--posterior", path("posterior"), "--out", c.out}), 2);
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find("is the same file as the " + std::string(c.input)), std::string::npos) << e;
  }
  // After all the refusals the index and the chain must still hold their original bytes.
  EXPECT_EQ(read("coda_index.txt"), "rho 1 2\n");
  EXPECT_EQ(read("coda_chain.txt"), "1 1\n2 2\n");
  // An unread posterior file may be replaced; a fresh name is fine.
  EXPECT_EQ(run({"--out", path("report2.html")}), 0) << err_.str();
}

// Covers a write that succeeds, targets that cannot be written, and a write that stops halfway.
// The page must end up complete or untouched, a failure gives status 3, and no temporary file
// stays in the folder.
TEST_F(ReportRun, WritesAreWholeOrReportedWithStatusThree) {
  write("coda_index.txt", "rho 1 40\n");
  std::string chain;
  for (int t = 1; t <= 40; ++t) chain += std::to_string(t) + " " + std::to_string(t % 9) + "\n";
  write("coda_chain.txt", chain);
  // Lists everything in the test folder, so a leftover temporary shows whatever its name. The
  // names are sorted because directory_iterator gives them in no fixed order.
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> inputs = {"coda_chain.txt", "coda_index.txt"};

  // A complete write replaces the old page and leaves no temporary behind.
  write("report.html", std::string(100000, 'x'));
  // The old page is 100000 bytes of x; any of it left behind the new page would make the XML check
  // fail.
  ASSERT_EQ(run(), 0) << err_.str();
  EXPECT_EQ(check_xml(read("report.html")).error, "");
  EXPECT_EQ(files(), (std::vector<std::string>{"coda_chain.txt", "coda_index.txt", "report.html"}));

  // A regular file used as a folder in plain/report.html makes the system answer ENOTDIR. The
  // stream is a temporary, so the file is closed by the end of this statement.
  std::ofstream(path("plain")) << "x";
  struct Case {
    std::string out, says;
  };
  // Each target fails for its own reason: /dev/full refuses every write with ENOSPC, a file stands
  // where a folder is needed, the folder is missing, or the target is itself a folder. The
  // expected text comes from strerror, so it follows the system's wording.
  const Case cases[] = {
      {"/dev/full", "/dev/full: cannot write: " + std::string(std::strerror(ENOSPC))},
      {path("plain/report.html"),
       "plain/report.html: cannot write: " + std::string(std::strerror(ENOTDIR))},
      {path("missing/report.html"), "cannot write: " + std::string(std::strerror(ENOENT))},
      {dir_.string(), "cannot write: " + std::string(std::strerror(EISDIR))},
  };
  // Removes the page of the successful run, so that the listing after the loop can be compared
  // with the inputs alone.
  std::filesystem::remove(path("report.html"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {
        "--index", path("coda_index.txt"), "--chain", path("coda_chain.txt"), "--out", c.out};
    out_.str("");
    err_.str("");
    // Status 3 is for output that cannot be written; faults in arguments and input files give 2.
    EXPECT_EQ(run_report(args, out_, err_), 3);
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.rfind("pwsurv-report: ", 0), 0u) << e;
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
    // Nothing may be announced on out_ when no page was written.
    EXPECT_EQ(out_.str(), "");
  }
  std::filesystem::remove(path("plain"));
  EXPECT_EQ(files(), inputs);

  // A write cut short (here by a file size limit, as a full disk would): the
  // old page stays as it was and the temporary is removed.
  write("report.html", "old page");
  // The size limit is set in a child process, because a lowered hard limit cannot be raised again
  // without privilege and would hamper the tests that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which the
    // program can report like any other write error.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit of 4096 bytes must stay below the size of the page, or the write would succeed and
    // the child would exit with 0. Reading the inputs is not affected.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child leaves through _exit with run_report's status as its own, which skips exit
    // handlers and the flushing of stdio buffers copied from the parent; otherwise test output
    // could appear twice.
    std::ostringstream o, e;
    ::_exit(run_report({"--index", path("coda_index.txt"), "--chain", path("coda_chain.txt"),
                        "--out", path("report.html")},
                       o, e));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Had the signal or a crash ended the child, WEXITSTATUS would mean nothing, so a normal exit is
  // checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(read("report.html"), "old page");
  EXPECT_EQ(files(), (std::vector<std::string>{"coda_chain.txt", "coda_index.txt", "report.html"}));
}

// Plots that cannot be drawn give warnings, not faults. The draws of rho are finite, but 1e308 -
// (-1e308) = 2e308 exceeds the largest double, about 1.8e308; lambda has only nan, inf and -inf.
TEST_F(ReportRun, WarnsAboutPlotsItCannotDraw) {
  write("coda_index.txt", "rho 1 3\nlambda 4 6\n");
  write("coda_chain.txt", "1 1e308\n2 -1e308\n3 0.5\n1 nan\n2 inf\n3 -inf\n");
  ASSERT_EQ(run(), 0) << err_.str();
  // The full text fixes the order too: by scalar as in the index, then trace, density and
  // autocorrelation. There is no autocorrelation warning for rho, because all its draws are
  // finite.
  EXPECT_EQ(err_.str(),
            "pwsurv-report: warning: rho: trace not drawn: its draws span more than a double can "
            "hold\n"
            "pwsurv-report: warning: rho: density not drawn: its draws span more than a double can "
            "hold\n"
            "pwsurv-report: warning: lambda: trace not drawn: none of its draws is a finite "
            "number\n"
            "pwsurv-report: warning: lambda: density not drawn: none of its draws is a finite "
            "number\n"
            "pwsurv-report: warning: lambda: autocorrelation not drawn: some of its draws are not "
            "finite numbers\n");
  EXPECT_EQ(check_xml(read("report.html")).error, "");
}

// Both files exist and are empty, so index and chain agree and a page is still written. An index
// that declares a range over an empty chain is a fault instead.
TEST_F(ReportRun, NoSamplesIsNotAFault) {
  write("coda_index.txt", "");
  write("coda_chain.txt", "");
  ASSERT_EQ(run(), 0) << err_.str();
  EXPECT_NE(read("report.html").find("no samples"), std::string::npos);
}

}  // namespace
}  // namespace pwsurv
