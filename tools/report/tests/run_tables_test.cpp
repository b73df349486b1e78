// Runs' tables as the page shows them: a run of one sample, tables that are
// not whole, a stopped run, the run's own iterations, and a real run's
// posterior table.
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

// Runs whose statistics cannot all be computed end with status 0 and a page
// that says NA, and why, where printf would write nan or inf.
TEST_F(ReportRun, ARunOfOneSampleOrAConstantScalarShowsNoNonFiniteNumbers) {
  std::string constant;
  for (int t = 1; t <= 200; ++t) constant += std::to_string(t) + " 1.5\n";
  for (int t = 1; t <= 200; ++t) constant += std::to_string(t) + " " + std::to_string(t % 7) + "\n";
  struct Case {
    const char* what;
    // Each line of the index gives a scalar's name and the first and last line of its draws in the
    // chain file.
    const char* index;
    std::string chain;
    // Texts the page must hold, written as they stand in the markup, so an apostrophe is &#39;
    // here.
    std::vector<const char*> page;
  };
  const Case cases[] = {
      {"one sample",
       "rho 1 1\nlambda 2 2\n",
       "1 1.5\n1 0.002\n",
       {"a single draw has no spread", "Geweke&#39;s z needs at least 20 draws of chain 1",
        "This chain has not converged.", "fewer than 2 finite draws"}},
      {"a constant scalar",
       "rho 1 200\nlambda 201 400\n",
       constant,
       {"the draws of chain 1 never change", "its draws never change"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("coda_index.txt", c.index);
    write("coda_chain.txt", c.chain);
    // The nan and inf here are input on purpose: the report has to read them and still print
    // neither word, on the page or on its streams.
    write("solutions",
          "kind effect level mean psd rcr reliability\nfixed 1 2 nan NA NA NA\n"
          "animal 1 1 0.1 inf 1.1 NA\n");
    ASSERT_EQ(run({"--solutions", path("solutions")}), 0) << err_.str();
    const std::string page = read("report.html");
    // An ASSERT leaves the whole test, not just this round of the loop, so a malformed page also
    // ends the cases after it.
    ASSERT_EQ(check_xml(page).error, "");
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // offending words.
    EXPECT_EQ(non_finite_words(page), std::vector<std::string>{});
    EXPECT_EQ(non_finite_words(err_.str()), std::vector<std::string>{}) << err_.str();
    EXPECT_EQ(non_finite_words(out_.str()), std::vector<std::string>{}) << out_.str();
    for (const char* says : c.page) EXPECT_NE(page.find(says), std::string::npos) << says;
  }
}

// A table that is not whole is a fault, never a page with rows left out: a
// read that fails (or is cut short), an empty file, a solutions file without
// a row for every animal that the run's parameter file declares.
TEST_F(ReportRun, TablesThatAreNotWholeAreRefused) {
  // The folder is complete apart from its solutions, which the loop writes anew for each case. Its
  // parameter file is what the expected message about 3 animals and 0 effect levels refers to.
  std::filesystem::create_directories(dir_ / "run");
  write("run/coda_index.txt", "rho 1 3\n");
  write("run/coda_chain.txt", "1 1.5\n2 1.25\n3 1.75\n");
  write("run/param.txt", "ped.txt\n3\ndata.txt\n2\n0\n0\n0\n0\n0\n0\n0\n500\n3\n");
  write("run/data.txt", "10 1 3\n12 0 1\n");
  write("run/stdin", "param.txt\n");
  // The header and a row for each of the 3 declared animals: the content that the last check of
  // this test accepts.
  const std::string whole =
      "kind effect level mean psd rcr reliability\nanimal 1 1 0.1 0.2 1.1 0.4\n"
      "animal 1 2 -0.1 0.2 0.9 0.3\nanimal 1 3 0.0 0.2 1.0 0.2\n";
  // The expected messages take the system's own wording for these errors, so they match whatever
  // the C library prints. On Linux a read of /proc/self/mem from offset 0 fails with EIO, as
  // nothing is mapped there, and reading a folder fails with EISDIR.
  const std::string io = std::strerror(EIO), dir = std::strerror(EISDIR);
  struct Case {
    const char* what;
    // Arguments put after the folder and --out; when empty, the report has just the folder's own
    // tables to read.
    std::vector<std::string> extra;
    std::string solutions;  // run/solutions
    bool posterior_folder;  // run/posterior is a folder
    std::string says;
  };
  const Case cases[] = {
      {"an empty solutions file",
       {"--solutions", "/dev/null"},
       whole,
       false,
       "/dev/null: the file is empty; expected the header"},
      {"a solutions file whose read fails",
       {"--solutions", "/proc/self/mem"},
       whole,
       false,
       "/proc/self/mem: cannot be read: " + io + "; expected the solutions file of a run"},
      {"a posterior file whose read fails",
       {"--posterior", "/proc/self/mem"},
       whole,
       false,
       "/proc/self/mem: cannot be read: " + io + "; expected the posterior table of a run"},
      {"a folder for solutions",
       {"--solutions", path("run")},
       whole,
       false,
       "run: cannot be read: " + dir},
      {"the folder's posterior a folder", {}, whole, true, "run/posterior: cannot be read: " + dir},
      {"the folder's solutions cut short",
       {},
       whole.substr(0, whole.find("animal 1 2")),
       false,
       "run/solutions: ends after line 2 (1 rows), but expected the row \"animal 1 2 ...\" next: a "
       "row for each of the 0 effect levels and 3 animals that " +
           path("run/param.txt") + " declares"},
      {"the folder's solutions empty", {}, "", false, "run/solutions: the file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("run/solutions", c.solutions);
    // A folder made for one case must not carry over to the next, which would then fail for the
    // wrong reason. Removing a path that does not exist is no error, so the first round needs no
    // special case.
    std::filesystem::remove_all(path("run/posterior"));
    if (c.posterior_folder) std::filesystem::create_directories(path("run/posterior"));
    std::vector<std::string> args = {path("run"), "--out", path("report.html")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The streams belong to the fixture and keep what earlier calls wrote; without clearing them,
    // the count of message lines below would add up over the cases.
    out_.str("");
    err_.str("");
    EXPECT_EQ(run_report(args, out_, err_), 2);
    const std::string e = err_.str();
    // Exactly one newline means that the fault is told in a single line, with no second message
    // after it.
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
    // No case may leave a page behind. Nothing deletes the page between cases, so one written by
    // an early case would fail the later ones as well.
    EXPECT_FALSE(std::filesystem::exists(path("report.html")));
  }
  // The counterpart of the refusals: the same folder with whole solutions and no posterior is
  // accepted, which shows that the faults above came from the tables and not from the rest of the
  // folder.
  std::filesystem::remove_all(path("run/posterior"));
  write("run/solutions", whole);
  out_.str("");
  err_.str("");
  EXPECT_EQ(run_report({path("run"), "--out", path("report.html")}, out_, err_), 0) << err_.str();
}

// A run stopped before its end says so at the top of the page, in words, and
// the page gives the right reasons for what the stop left out.
TEST_F(ReportRun, AStoppedRunIsSaidAtTheTop) {
  // Thirty draws that cycle from 1.00 to 1.06, so that the scalar varies and is not reported as
  // one whose draws never change.
  std::string chain;
  for (int t = 1; t <= 30; ++t)
    chain += std::to_string(t) + " " + std::to_string(1 + 0.01 * (t % 7)) + "\n";
  // The summary table of a single chain: seven columns after the name and seven values. R-hat is
  // an eighth column, which the two-chain run in the last test has.
  const std::string head = "name mean sd q2.5 q50 q97.5 ess geweke_z\nrho 1 1 1 1 1 1 1\n";
  struct Case {
    const char* what;
    std::string index, chain, posterior;
    // The page must hold every text in says and none in never; the second list catches a page that
    // gives a wrong reason beside the right one.
    std::vector<std::string> says, never;
  };
  // The totals follow from the first line of each posterior file: 100 burn-in and 100000 further
  // iterations make 100100. A stop at 130 with thin 1 leaves 130 - 100 = 30 samples, while a stop
  // at 40 falls within burn-in and leaves none, so its index and chain files are empty.
  const Case cases[] = {
      {"stopped after burn-in",
       "rho 1 30\n",
       chain,
       "concordance NA burn-in 100 iterations 100000 thin 1 chains 1\n" + head +
           "# the run was stopped at iteration 130 of 100100; these summaries hold the 30 samples "
           "after burn-in drawn before the stop\n",
       {"This run was stopped before its end</strong>, at iteration 130 of 100100",
        "hold only the 30 samples after burn-in drawn before the stop",
        "(the run was stopped before its end, and a stopped run makes no predictions)"},
       {"no pair of records"}},
      {"stopped during burn-in",
       "",
       "",
       "concordance NA burn-in 100 iterations 100000 thin 1 chains 1\n"
       "no samples: the run was stopped before the end of burn-in\n"
       "# the run was stopped at iteration 40 of 100100; these summaries hold the 0 samples after "
       "burn-in drawn before the stop\n",
       {"This run was stopped before its end</strong>, at iteration 40 of 100100",
        "It was stopped during its burn-in (the first 100 iterations), before it drew any sample",
        "There are no samples: the run was stopped at iteration 40 of 100100, during its burn-in "
        "(the first 100 iterations), before it drew any sample"},
       {"no sampling iterations", "no pair of records"}},
      {"no iterations after burn-in",
       "",
       "",
       "concordance NA burn-in 60 iterations 0 thin 1 chains 1\n"
       "no samples: the run has no iterations after burn-in\n",
       {"There are no samples: the run had no iterations after burn-in",
        "(the run had no iterations after burn-in, so its predictions are all the same"},
       {"id=\"stopped\"", "no pair of records"}},
      {"a finished run without a concordance",
       "rho 1 30\n",
       chain,
       "concordance NA burn-in 100 iterations 30 thin 1 chains 1\n" + head,
       {"(no pair of records could be compared"},
       {"id=\"stopped\"", "was stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("coda_index.txt", c.index);
    write("coda_chain.txt", c.chain);
    write("posterior", c.posterior);
    ASSERT_EQ(run({"--posterior", path("posterior")}), 0) << err_.str();
    const std::string page = read("report.html");
    ASSERT_EQ(check_xml(page).error, "");
    for (const std::string& says : c.says) EXPECT_NE(page.find(says), std::string::npos) << says;
    for (const std::string& never : c.never)
      EXPECT_EQ(page.find(never), std::string::npos) << never;
    // The stop comes first, before the verdict and every number.
    if (page.find("id=\"stopped\"") != std::string::npos) {
      // Offsets in the page stand for reading order: a smaller one comes earlier.
      EXPECT_LT(page.find("id=\"stopped\""), page.find("<p class=\"meta\""));
      // The place of the convergence section is compared just for cases with draws; a run stopped
      // during burn-in has none to judge.
      if (!c.chain.empty()) {
        EXPECT_LT(page.find("id=\"stopped\""), page.find("id=\"convergence\""));
      }
    }
  }
}

// The run's own burn-in and thinning (given on its command line, not in the
// parameter file) number the draws of the traces: sample s is iteration
// burn-in + s * thin; --burn-in on the report's command line still wins.
TEST_F(ReportRun, TracesCountTheRunsOwnIterations) {
  // The demo files are copied because the run writes its output beside its input, and the examples
  // folder should stay as it is.
  for (const char* f : {"data.txt", "ped.txt", "param.txt"})
    std::filesystem::copy_file(std::filesystem::path(PWSURV_EXAMPLES_DIR) / f, dir_ / f);
  write("stdin", "param.txt\n");  // whose burn-in is 1000
  struct Case {
    const char* run;  // pwsurv-adaptive's options
    // Options added to the report's own command line, after the folder and --out.
    std::vector<std::string> report;
    const char* says;   // on the page
    const char* first;  // the first and last ticks of a trace's x-axis
    const char* last;
  };
  // The ticks are round numbers within the range of the draws, not the first and last draw. With
  // burn-in 5 and thin 1, draws 1 to 30 are iterations 6 to 35. With thin 5, 70 iterations give 14
  // draws, from 5 + 1 * 5 = 10 to 5 + 14 * 5 = 75, and the last tick is 70. With --burn-in 100 the
  // same draws run from 105 to 170, with ticks from 110 to 170.
  const Case cases[] = {
      {"--burn-in 5 --iterations 30",
       {},
       "Burn-in: 5 iterations (from ",
       ">10</text>",
       ">35</text>"},
      {"--burn-in 5 --iterations 70 --thin 5",
       {},
       "The run kept every 5th iteration after burn-in (from ",
       ">10</text>",
       ">70</text>"},
      {"--burn-in 5 --iterations 70 --thin 5",
       {"--burn-in", "100"},
       "Burn-in: 100 iterations (from --burn-in)",
       ">110</text>",
       ">170</text>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    // The shell changes folder for this command alone, so the test's own working directory stays
    // put. The single quotes keep paths with blanks whole, and the run's messages go to files that
    // a failed assertion can show.
    const std::string cmd = "cd '" + dir_.string() +
                            "' && '" PWSURV_ADAPTIVE_BINARY "' param.txt --quiet --chains 1 " +
                            c.run + " > run.out 2> run.err";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read("run.err");
    std::vector<std::string> args = {dir_.string(), "--out", path("report.html")};
    args.insert(args.end(), c.report.begin(), c.report.end());
    out_.str("");
    err_.str("");
    ASSERT_EQ(run_report(args, out_, err_), 0) << err_.str();
    const std::string page = read("report.html");
    ASSERT_EQ(check_xml(page).error, "");
    EXPECT_NE(page.find(c.says), std::string::npos);
    // The ticks are looked for within one trace, since the same numbers could stand elsewhere on
    // the page.
    const std::string trace = svg_of(page, "trace", "s1");
    EXPECT_NE(trace.find(c.first), std::string::npos) << trace.substr(0, 2000);
    EXPECT_NE(trace.find(c.last), std::string::npos) << trace.substr(0, 2000);
    EXPECT_EQ(trace.find(">1000</text>"), std::string::npos);  // not the parameter file's
  }
}

// A real two-chain run of pwsurv-adaptive on the demo data, shortened: the
// page's statistics are those of the run's posterior file, and its burn-in
// and records come from the run's files.
TEST_F(ReportRun, TableEqualsTheRunsPosterior) {
  for (const char* f : {"data.txt", "ped.txt"})
    std::filesystem::copy_file(std::filesystem::path(PWSURV_EXAMPLES_DIR) / f, dir_ / f);
  std::ifstream in(std::filesystem::path(PWSURV_EXAMPLES_DIR) / "param.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The two settings below are replaced by position, so a parameter file of another length would
  // have the wrong lines overwritten without notice. Indices 11 and 12 are the file's 12th and
  // 13th lines.
  ASSERT_EQ(lines.size(), 13u);
  lines[11] = "100";  // burn-in
  lines[12] = "300";  // iterations after it
  std::string param;
  for (const std::string& l : lines) param += l + "\n";
  write("param.txt", param);
  write("stdin", "param.txt\n");
  const std::string cmd =
      "cd '" + dir_.string() + "' && '" PWSURV_ADAPTIVE_BINARY "' < stdin > run.out 2> run.err";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read("run.err");
  // The command does not ask for a number of chains, so this confirms that the run wrote a second
  // one before the code below reads both.
  ASSERT_TRUE(std::filesystem::exists(path("coda_chain2.txt")));

  std::vector<std::string> args = {dir_.string(), "--out", path("report.html")};
  out_.str("");
  err_.str("");
  ASSERT_EQ(run_report(args, out_, err_), 0) << err_.str();
  const std::string page = read("report.html");
  ASSERT_EQ(check_xml(page).error, "");
  EXPECT_NE(page.find("Burn-in: 100 iterations"), std::string::npos);
  EXPECT_NE(page.find(">400</text>"), std::string::npos);  // the last iteration, on the axis
  // The animal is the last field of a data line. A set counts an animal with several records once,
  // as the page's sentence counts animals and not records.
  std::set<std::string> animals;
  {
    std::istringstream data(read("data.txt"));
    for (std::string line; std::getline(data, line);)
      animals.insert(line.substr(line.find_last_of(' ') + 1));
  }
  EXPECT_NE(page.find("for the " + std::to_string(animals.size()) + " animals with a record"),
            std::string::npos);

  // From here the statistics are computed again from the run's CODA files, with the report's own
  // readers, and compared with the table that the run itself wrote.
  RunChains run;
  run.index_file = path("coda_index.txt");
  run.chain_files = {path("coda_chain1.txt"), path("coda_chain2.txt")};
  std::vector<CodaIndexEntry> index;
  // The readers return a fault if there is one, so false means success; the result arrives through
  // the last argument.
  ASSERT_FALSE(parse_coda_index(read("coda_index.txt"), "coda_index.txt", index));
  for (const char* f : {"coda_chain1.txt", "coda_chain2.txt"}) {
    CodaChain chain;
    ASSERT_FALSE(parse_coda_chain(read(f), f, chain));
    run.chains.emplace_back();
    ASSERT_FALSE(split_chain(index, chain, "coda_index.txt", f, run.chains.back()));
  }
  std::vector<ScalarChains> scalars;
  ASSERT_FALSE(combine_runs({run}, scalars));
  PosteriorTable posterior;
  ASSERT_FALSE(parse_posterior(read("posterior"), "posterior", posterior));
  // The rows are paired by position below, so the counts must agree before any row is indexed.
  ASSERT_EQ(posterior.rows.size(), scalars.size());
  // The file's precision: %.10g for the moments and quantiles, one decimal
  // for the ESS, three for Geweke's z and four for R-hat.
  auto near = [](double file, double ours, double tolerance) {
    return std::fabs(file - ours) <= tolerance;
  };
  for (size_t v = 0; v < scalars.size(); ++v) {
    SCOPED_TRACE(scalars[v].name);
    const auto& [name, row] = posterior.rows[v];
    EXPECT_EQ(name, scalars[v].name);
    // Five moments and quantiles, then ESS, Geweke's z and R-hat, in the order in which indices 0
    // to 7 are used below.
    ASSERT_EQ(row.size(), 8u);
    const ScalarStatistics st = scalar_statistics(scalars[v]);
    const double moments[] = {st.pooled.mean, st.pooled.sd, st.pooled.q025, st.pooled.q50,
                              st.pooled.q975};
    // Ten significant digits round by at most 5e-10 of the value, within the relative 1e-9
    // allowed; the 1e-300 keeps the tolerance above zero for a moment of exactly 0.
    for (size_t k = 0; k < 5; ++k)
      EXPECT_TRUE(near(row[k], moments[k], 1e-9 * std::fabs(moments[k]) + 1e-300))
          << k << ": " << row[k] << " " << moments[k];
    // Half a unit of the last printed decimal is the most that rounding can move a value: an ESS
    // of 123.44 is written 123.4, off by 0.04 and within 0.05. The extra 1e-9 covers binary
    // rounding at the halfway point.
    EXPECT_TRUE(near(row[5], st.ess, 0.05 + 1e-9)) << row[5] << " " << st.ess;
    EXPECT_TRUE(near(row[6], st.geweke_z, 0.0005 + 1e-9)) << row[6] << " " << st.geweke_z;
    EXPECT_TRUE(near(row[7], st.rhat, 0.00005 + 1e-9)) << row[7] << " " << st.rhat;
    // The page shows the same ESS and R-hat.
    const size_t at = page.find(">" + name + "</a></td>");
    // The text from the scalar's name to the end of its table row, so that a number from another
    // scalar's row cannot satisfy the checks. The page rounds further than the file: an R-hat of
    // 1.00237 is 1.0024 there and 1.002 here.
    const std::string tr = page.substr(at, page.find("</tr>", at) - at);
    EXPECT_NE(tr.find(report_parts::printf_string("%.3f", st.rhat)), std::string::npos) << tr;
    EXPECT_NE(tr.find(report_parts::printf_string("%.0f", st.ess)), std::string::npos) << tr;
  }
}

}  // namespace
}  // namespace pwsurv
