// Where the page and the program's lines go: standard output that cannot be
// written, a pipe whose reader has closed, a FIFO, and memory that runs out.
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

TEST_F(ReportRun, StandardOutputThatCannotBeWrittenIsStatusThree) {
  write("coda_index.txt", "rho 1 2\n");
  write("coda_chain.txt", "1 1\n2 2\n");
  struct Case {
    std::string args, out;
    int status;
    bool page;  // the page is written all the same
  };
  const std::string files = "--index " + path("coda_index.txt") + " --chain " +
                            path("coda_chain.txt") + " --out " + path("report.html");
  const Case cases[] = {
      {"--help", "/dev/full", 3, false},
      {"--help", "/dev/null", 0, false},
      {files, "/dev/full", 3, true},
      {files, "/dev/null", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " > " + c.out);
    std::filesystem::remove(path("report.html"));
    const std::string cmd =
        "'" PWSURV_REPORT_BINARY "' " + c.args + " > " + c.out + " 2> '" + path("err") + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(read("err"), c.status == 0 ? ""
                                         : "pwsurv-report: standard output cannot be written: " +
                                               std::string(std::strerror(ENOSPC)) + "\n");
    EXPECT_EQ(std::filesystem::exists(path("report.html")), c.page);
  }
  // A stream that fails, as run_report sees one.
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  err_.str("");
  EXPECT_EQ(run_report({"--help"}, broken, err_), 3);
  EXPECT_EQ(err_.str().rfind("pwsurv-report: standard output cannot be written: ", 0), 0u);
}

// Standard output a pipe whose reader has closed, SIGPIPE ignored (as
// prepare_process() leaves it): the write fails with EPIPE, and that is
// status 3 with one line; the page is written all the same.
TEST_F(ReportRun, APipeWhoseReaderHasClosedIsStatusThree) {
  write("coda_index.txt", "rho 1 2\n");
  write("coda_chain.txt", "1 1\n2 2\n");
  const std::string broken =
      "pwsurv-report: standard output cannot be written: " + std::string(std::strerror(EPIPE)) +
      "\n";
  const std::vector<std::string> files = {"--index", path("coda_index.txt"), "--chain",
                                          path("coda_chain.txt")};
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool page;  // report.html is written
  };
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = files;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const Case cases[] = {
      {{"--help"}, broken, false},
      {with({"--out", path("report.html")}), broken, true},
      // The page itself to the pipe: nothing reads it.
      {with({"--out", "/dev/stdout"}),
       "pwsurv-report: /dev/stdout: cannot write: " + std::string(std::strerror(EPIPE)) + "\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::filesystem::remove(path("report.html"));
    EXPECT_EQ(pwsurv::testing::run_into_closed_pipe(PWSURV_REPORT_BINARY, c.args, path("err")), 3);
    EXPECT_EQ(read("err"), c.err);
    EXPECT_EQ(std::filesystem::exists(path("report.html")), c.page);
  }
}

// --out to a FIFO: written when a process reads it, refused at once (status
// 3) when none does, instead of waiting for ever; a pipe that is read, as
// /dev/stdout, is written as before.
TEST_F(ReportRun, AFifoIsWrittenOnlyWhenSomethingReadsIt) {
  write("coda_index.txt", "rho 1 2\n");
  write("coda_chain.txt", "1 1\n2 2\n");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const std::string report = "timeout 60 '" PWSURV_REPORT_BINARY "' --index '" +
                             path("coda_index.txt") + "' --chain '" + path("coda_chain.txt") + "'";
  struct Case {
    const char* what;
    std::string cmd;
    int status;
    std::string err;   // standard error, all of it
    bool read;         // the test process holds the FIFO open for reading
    const char* page;  // the file the page went to (nullptr: the FIFO, or none)
  };
  const Case cases[] = {
      {"a FIFO that no process reads", report + " --out '" + path("fifo") + "'", 3,
       "pwsurv-report: " + path("fifo") + ": cannot write: no process reads the FIFO\n", false,
       nullptr},
      {"a FIFO that a process reads", report + " --out '" + path("fifo") + "' > /dev/null", 0, "",
       true, nullptr},
      {"standard output, a pipe that is read",
       report + " --out /dev/stdout | cat > '" + path("piped.html") + "'", 0, "", false,
       "piped.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read and write at once: this process counts as the FIFO's reader, and
    // opening it does not wait for a writer. The page fits in its buffer.
    int held = -1;
    if (c.read) {
      held = ::open(path("fifo").c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(held, 0);
      ::fcntl(held, F_SETPIPE_SZ, 1 << 20);
    }
    const std::string cmd = "(" + c.cmd + ") 2> '" + path("err") + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(read("err"), c.err);
    std::string page;
    if (held >= 0) {
      char buf[1 << 16];
      for (ssize_t n; (n = ::read(held, buf, sizeof buf)) > 0;) page.append(buf, n);
      ::close(held);
    } else if (c.page) {
      page = read(c.page);
    } else {
      continue;
    }
    // The page whole (on standard output, the line saying it was written
    // follows it).
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("</html>\n"), std::string::npos);
  }
}

// Memory that runs out, at whatever step: one line saying so and status 2,
// never an abort, nor a file taken for a short one (a fault blamed on a
// sound file), nor a temporary left behind. The run is large for its limits:
// 300,000 animals in solutions and 200,000 draws.
TEST_F(ReportRun, RunningOutOfMemoryIsOneLineAndStatusTwo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than these limits leave";
#endif
  constexpr int kAnimals = 300000, kDraws = 200000;
  std::filesystem::create_directories(dir_ / "run");
  std::string text = "rho 1 " + std::to_string(kDraws) + "\n";
  write("run/coda_index.txt", text);
  text.clear();
  for (int t = 1; t <= kDraws; ++t)
    text += std::to_string(t) + " " + std::to_string(1.0 + (t % 97) * 1e-3) + "\n";
  write("run/coda_chain.txt", text);
  text = "kind effect level mean psd rcr reliability index\n";
  for (int a = 1; a <= kAnimals; ++a)
    text += "animal 1 " + std::to_string(a) + " 0.0125 0.25 1.0125 0.375 101.25\n";
  write("run/solutions", text);
  std::string().swap(text);
  write("run/param.txt",
        "ped.txt\n" + std::to_string(kAnimals) + "\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  write("run/data.txt", "10 1 3\n12 0 1\n");
  write("run/stdin", "param.txt\n");
  const std::string out = path("out/report.html");
  std::filesystem::create_directories(dir_ / "out");
  bool ran_out = false;
  // Limits of the address space in KiB, from what the program needs to start
  // to what the whole report needs.
  for (int limit : {12000, 20000, 30000, 45000, 60000, 80000, 110000, 150000, 400000}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(out);
    const std::string cmd = "ulimit -v " + std::to_string(limit) +
                            "; '" PWSURV_REPORT_BINARY "' '" + path("run") + "' --out '" + out +
                            "' > '" + path("stdout") + "' 2> '" + path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << read("stderr");
    const std::string e = read("stderr");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out"))
      left.push_back(entry.path().filename().string());
    if (WEXITSTATUS(status) == 0) {
      EXPECT_EQ(left, std::vector<std::string>{"report.html"});
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 2) << e;
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.rfind("pwsurv-report: ran out of memory while ", 0), 0u) << e;
    EXPECT_EQ(left, std::vector<std::string>{});  // no page, no temporary
    ran_out = true;
  }
  EXPECT_TRUE(ran_out);
  EXPECT_TRUE(std::filesystem::exists(out));  // with enough memory, the page
}

}  // namespace
}  // namespace pwsurv
