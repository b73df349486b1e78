// pwsurv-report's readers of a run's files: the CODA index and chains, the
// posterior table, and runs combined.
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

// Reads one index that mixes CR LF and LF ends, spaces and tabs, a blank line, scalars without
// draws and a last line without an end, and compares each entry with a table.
TEST(ReportFiles, IndexReadBack) {
  const std::string text =
      "rho 1 4\r\n"
      "lambda\t5\t8\n"
      "\n"
      "rhop[2] 9 9\n"
      "tau[2]\n"
      "vara 10 9\n"
      "varr[1] 0 0";
  std::vector<CodaIndexEntry> idx;
  ASSERT_FALSE(parse_coda_index(text, "coda_index.txt", idx));
  ASSERT_EQ(idx.size(), 6u);
  struct Want {
    const char* name;
    int64_t first, last;
    bool empty;
    int line;
  };
  // An entry is empty when its range is missing (tau[2]), ends one before it starts (10 9) or is 0
  // 0. Other ranges that run backwards, such as 7 3, are faults. The 0 and -1 given here for empty
  // entries are never compared.
  const Want want[] = {{"rho", 1, 4, false, 1},     {"lambda", 5, 8, false, 2},
                       {"rhop[2]", 9, 9, false, 4}, {"tau[2]", 0, -1, true, 5},
                       {"vara", 0, -1, true, 6},    {"varr[1]", 0, -1, true, 7}};
  for (size_t k = 0; k < idx.size(); ++k) {
    EXPECT_EQ(idx[k].name, want[k].name);
    EXPECT_EQ(idx[k].empty(), want[k].empty) << want[k].name;
    EXPECT_EQ(idx[k].line, want[k].line) << want[k].name;
    // The bounds are checked only where there is a range to speak of; code that uses an entry
    // should ask empty() first.
    if (!want[k].empty) {
      EXPECT_EQ(idx[k].first, want[k].first);
      EXPECT_EQ(idx[k].last, want[k].last);
    }
  }
}

// Follows one chain from its text to draws per scalar: first the numbers as parsed, then the split
// by an index, by the same index in another order, and with both files empty.
TEST(ReportFiles, ChainReadBackAndSplit) {
  const std::string chain_text =
      "1 0.10000000000000001\n"
      "2 -2.5e-07\r\n"
      "3 nan\n"
      "4 -inf\n"
      "1 12345.678901234567\n"
      "2 +3";  // no final line end
  CodaChain chain;
  ASSERT_FALSE(parse_coda_chain(chain_text, "coda_chain.txt", chain));
  ASSERT_EQ(chain.value.size(), 6u);
  // The iteration falls from 4 back to 1 where the second scalar begins, so the reader must not
  // require it to rise through the file.
  EXPECT_EQ(chain.iteration, (std::vector<int64_t>{1, 2, 3, 4, 1, 2}));
  // Compared exactly: 17 significant digits are enough to bring back the same double, so
  // 0.10000000000000001 must read as 0.1.
  EXPECT_EQ(chain.value[0], 0.1);
  EXPECT_EQ(chain.value[1], -2.5e-7);
  // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
  EXPECT_TRUE(std::isnan(chain.value[2]));
  EXPECT_EQ(chain.value[3], -INFINITY);
  EXPECT_EQ(chain.value[4], 12345.678901234567);
  // A leading plus sign is accepted, and the last line counts although nothing ends it.
  EXPECT_EQ(chain.value[5], 3.0);

  std::vector<CodaIndexEntry> idx;
  // Ranges count lines from 1 with both ends included: b 5 6 takes value[4] and value[5], that is
  // 12345.678901234567 and 3. The name c has no range.
  ASSERT_FALSE(parse_coda_index("a 1 4\nb 5 6\nc\n", "coda_index.txt", idx));
  std::vector<ScalarDraws> s;
  ASSERT_FALSE(split_chain(idx, chain, "coda_index.txt", "coda_chain.txt", s));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "a");
  EXPECT_EQ(s[0].iteration, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(s[1].value, (std::vector<double>{12345.678901234567, 3.0}));
  // A scalar without a range keeps its place in the result with no draws, so s stays in step with
  // the index.
  EXPECT_TRUE(s[2].value.empty());

  // Ranges listed out of order still cover the chain exactly once.
  ASSERT_FALSE(parse_coda_index("b 5 6\nc\na 1 4\n", "coda_index.txt", idx));
  ASSERT_FALSE(split_chain(idx, chain, "coda_index.txt", "coda_chain.txt", s));
  // The result follows the order of the index, not the order in the chain, so b now comes first
  // with the same two draws as before.
  EXPECT_EQ(s[0].value, (std::vector<double>{12345.678901234567, 3.0}));

  // A run with no samples: nothing in either file.
  ASSERT_FALSE(parse_coda_index("", "coda_index.txt", idx));
  ASSERT_FALSE(parse_coda_chain("", "coda_chain.txt", chain));
  EXPECT_FALSE(split_chain(idx, chain, "coda_index.txt", "coda_chain.txt", s));
  // s held three scalars from the call before; finding it empty shows that split_chain replaces
  // its output and does not append to it.
  EXPECT_TRUE(s.empty());
}

// Parses five posterior files into the same p, so whatever an earlier file set must be cleared by
// the next parse: has_rhat, for one, goes from true to false between the first two.
TEST(ReportFiles, PosteriorReadBackWithAndWithoutRhat) {
  PosteriorTable p;
  ASSERT_FALSE(
      parse_posterior("concordance 0.71234\n"
                      "name mean sd q2.5 q50 q97.5 ess geweke_z rhat\n"
                      "rho 1.2 0.1 1.0 1.2 1.4 850 0.3 1.002\n"
                      "rhop[2] 0.9 0.05 0.8 0.9 1.0 400 -1.1 1.05\n",
                      "posterior", p));
  EXPECT_DOUBLE_EQ(p.concordance, 0.71234);
  EXPECT_TRUE(p.has_rhat);
  // rhat holds a pair of name and value for each row, in the order of the file.
  ASSERT_EQ(p.rhat.size(), 2u);
  EXPECT_EQ(p.rhat[1].first, "rhop[2]");
  EXPECT_DOUBLE_EQ(p.rhat[1].second, 1.05);

  ASSERT_FALSE(parse_posterior(
      "concordance NaN\nname mean sd q2.5 q50 q97.5 ess geweke_z\nrho 1 2 3 4 5 6 7\n", "posterior",
      p));
  EXPECT_TRUE(std::isnan(p.concordance));
  // The header has no rhat column this time, and that alone decides has_rhat.
  EXPECT_FALSE(p.has_rhat);

  // What a run cannot compute it writes NA.
  ASSERT_FALSE(parse_posterior(
      "concordance NA\nname mean sd q2.5 q50 q97.5 ess geweke_z rhat\nrho 1 NA 1 1 1 NA NA NA\n",
      "posterior", p));
  EXPECT_TRUE(std::isnan(p.concordance));
  // An NA keeps its row and reads as NaN. The count of 1 also shows that the two pairs from the
  // first file are gone.
  ASSERT_EQ(p.rhat.size(), 1u);
  EXPECT_TRUE(std::isnan(p.rhat[0].second));

  // A stopped run's posterior ends with a note.
  ASSERT_FALSE(
      parse_posterior("concordance nan\nname mean sd q2.5 q50 q97.5 ess geweke_z\n"
                      "rho 1 2 3 4 5 6 7\n# the run was stopped at iteration 40 of 90; "
                      "these summaries hold the 20 samples\n",
                      "posterior", p));
  EXPECT_TRUE(std::isnan(p.concordance));
  // stop is set only when the file has the note; its three numbers come from "iteration 40 of 90"
  // and "the 20 samples".
  ASSERT_TRUE(p.stop);
  EXPECT_EQ(p.stop->at, 40);
  EXPECT_EQ(p.stop->of, 90);
  EXPECT_EQ(p.stop->samples, 20);
  EXPECT_FALSE(p.run);  // a file of a run that did not name its iterations
  EXPECT_FALSE(p.no_samples);

  // The run's own iterations on the first line, and a run without samples.
  ASSERT_FALSE(parse_posterior(
      "concordance NA burn-in 5000 iterations 20000 thin 4 chains 2\n"
      "no samples: the run was stopped before the end of burn-in\n"
      "# the run was stopped at iteration 295 of 25000; these summaries hold the 0 samples after "
      "burn-in drawn before the stop\n",
      "posterior", p));
  // The numbers fit together: burn-in 5000 plus 20000 iterations gives the 25000 of the note, and
  // a stop at 295 lies within burn-in, hence 0 samples.
  ASSERT_TRUE(p.run);
  EXPECT_EQ(p.run->burn_in, 5000);
  EXPECT_EQ(p.run->iterations, 20000);
  EXPECT_EQ(p.run->thin, 4);
  EXPECT_EQ(p.run->chains, 2);
  EXPECT_TRUE(p.no_samples);
  ASSERT_TRUE(p.stop);
  EXPECT_EQ(p.stop->at, 295);
  EXPECT_EQ(p.stop->samples, 0);
  // Neither the "no samples" line, which stands where the table would begin, nor the note may be
  // taken for a row.
  EXPECT_TRUE(p.rows.empty());
}

// Joins the chains of several runs into one list per scalar, notes chains that repeat each other,
// and refuses runs whose scalars or lengths differ. No file is read: the paths serve only to be
// quoted in messages.
TEST(ReportFiles, RunsOfOneAnalysisCombineAndOthersAreRefused) {
  auto run_of = [](const std::string& folder, std::vector<std::vector<ScalarDraws>> chains) {
    RunChains r;
    r.index_file = folder + "/coda_index.txt";
    // Chain files are numbered from 1, as in a/coda_chain1.txt. This loop needs chains.size(), so
    // the move below has to come after it.
    for (size_t c = 0; c < chains.size(); ++c)
      r.chain_files.push_back(folder + "/coda_chain" + std::to_string(c + 1) + ".txt");
    r.chains = std::move(chains);
    return r;
  };
  const ScalarDraws rho = draws("rho", 50, 1.0, 0.1), lambda = draws("lambda", 50, 0.0, 1.0);
  // rho2 has the length of rho but other values, while short_rho has 40 draws against 50.
  const ScalarDraws rho2 = draws("rho", 50, 1.5, 0.1), short_rho = draws("rho", 40, 1.0, 0.1);

  std::vector<ScalarChains> out;
  std::vector<std::pair<size_t, size_t>> identical;
  ASSERT_FALSE(
      combine_runs({run_of("a", {{rho, lambda}, {rho2, lambda}}), run_of("b", {{rho, lambda}})},
                   out, &identical));
  ASSERT_EQ(out.size(), 2u);
  // Chains line up in the order of the runs: the two of a, then the one of b. So chains[1] is the
  // second chain of a, the one with rho2.
  EXPECT_EQ(out[0].chains.size(), 3u);
  EXPECT_EQ(out[0].chains[1].value, rho2.value);
  // Chain 3 repeats chain 1 (the same seeds on another machine).
  EXPECT_EQ(identical, (std::vector<std::pair<size_t, size_t>>{{1, 3}}));

  struct Case {
    std::vector<RunChains> runs;
    const char* says;
  };
  // The first case has the same two names in another order, which is enough for a refusal, since
  // scalars are matched by position.
  const Case cases[] = {
      {{run_of("a", {{rho, lambda}}), run_of("b", {{lambda, rho}})},
       "b/coda_index.txt: names the scalars lambda rho, but a/coda_index.txt names rho lambda"},
      {{run_of("a", {{rho, lambda}}), run_of("b", {{rho}})}, "b/coda_index.txt: names"},
      {{run_of("a", {{rho}}), run_of("b", {{short_rho}})},
       "b/coda_chain1.txt: holds 40 draws of rho, but a/coda_chain1.txt holds 50; expected "
       "chains of equal length"},
  };
  for (const Case& c : cases) {
    // The list of identical chains is left out here; a caller that does not want it need not pass
    // it.
    const std::optional<Fault> f = combine_runs(c.runs, out);
    ASSERT_TRUE(f) << c.says;
    // File and message are joined the way the program prints them, so that says can cover both.
    EXPECT_NE((f->file + ": " + f->message).find(c.says), std::string::npos) << f->message;
  }
}

}  // namespace
}  // namespace pwsurv
