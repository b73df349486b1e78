// pwsurv-report's readers of a run's files: the CODA index and chains, the
// posterior table and the solutions, and runs combined.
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
  const Want want[] = {{"rho", 1, 4, false, 1},     {"lambda", 5, 8, false, 2},
                       {"rhop[2]", 9, 9, false, 4}, {"tau[2]", 0, -1, true, 5},
                       {"vara", 0, -1, true, 6},    {"varr[1]", 0, -1, true, 7}};
  for (size_t k = 0; k < idx.size(); ++k) {
    EXPECT_EQ(idx[k].name, want[k].name);
    EXPECT_EQ(idx[k].empty(), want[k].empty) << want[k].name;
    EXPECT_EQ(idx[k].line, want[k].line) << want[k].name;
    if (!want[k].empty) {
      EXPECT_EQ(idx[k].first, want[k].first);
      EXPECT_EQ(idx[k].last, want[k].last);
    }
  }
}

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
  EXPECT_EQ(chain.iteration, (std::vector<int64_t>{1, 2, 3, 4, 1, 2}));
  EXPECT_EQ(chain.value[0], 0.1);
  EXPECT_EQ(chain.value[1], -2.5e-7);
  EXPECT_TRUE(std::isnan(chain.value[2]));
  EXPECT_EQ(chain.value[3], -INFINITY);
  EXPECT_EQ(chain.value[4], 12345.678901234567);
  EXPECT_EQ(chain.value[5], 3.0);

  std::vector<CodaIndexEntry> idx;
  ASSERT_FALSE(parse_coda_index("a 1 4\nb 5 6\nc\n", "coda_index.txt", idx));
  std::vector<ScalarDraws> s;
  ASSERT_FALSE(split_chain(idx, chain, "coda_index.txt", "coda_chain.txt", s));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "a");
  EXPECT_EQ(s[0].iteration, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(s[1].value, (std::vector<double>{12345.678901234567, 3.0}));
  EXPECT_TRUE(s[2].value.empty());

  // Ranges listed out of order still cover the chain exactly once.
  ASSERT_FALSE(parse_coda_index("b 5 6\nc\na 1 4\n", "coda_index.txt", idx));
  ASSERT_FALSE(split_chain(idx, chain, "coda_index.txt", "coda_chain.txt", s));
  EXPECT_EQ(s[0].value, (std::vector<double>{12345.678901234567, 3.0}));

  // A run with no samples: nothing in either file.
  ASSERT_FALSE(parse_coda_index("", "coda_index.txt", idx));
  ASSERT_FALSE(parse_coda_chain("", "coda_chain.txt", chain));
  EXPECT_FALSE(split_chain(idx, chain, "coda_index.txt", "coda_chain.txt", s));
  EXPECT_TRUE(s.empty());
}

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
  ASSERT_EQ(p.rhat.size(), 2u);
  EXPECT_EQ(p.rhat[1].first, "rhop[2]");
  EXPECT_DOUBLE_EQ(p.rhat[1].second, 1.05);

  ASSERT_FALSE(parse_posterior(
      "concordance NaN\nname mean sd q2.5 q50 q97.5 ess geweke_z\nrho 1 2 3 4 5 6 7\n", "posterior",
      p));
  EXPECT_TRUE(std::isnan(p.concordance));
  EXPECT_FALSE(p.has_rhat);

  // What a run cannot compute it writes NA.
  ASSERT_FALSE(parse_posterior(
      "concordance NA\nname mean sd q2.5 q50 q97.5 ess geweke_z rhat\nrho 1 NA 1 1 1 NA NA NA\n",
      "posterior", p));
  EXPECT_TRUE(std::isnan(p.concordance));
  ASSERT_EQ(p.rhat.size(), 1u);
  EXPECT_TRUE(std::isnan(p.rhat[0].second));

  // A stopped run's posterior ends with a note.
  ASSERT_FALSE(
      parse_posterior("concordance nan\nname mean sd q2.5 q50 q97.5 ess geweke_z\n"
                      "rho 1 2 3 4 5 6 7\n# the run was stopped at iteration 40 of 90; "
                      "these summaries hold the 20 samples\n",
                      "posterior", p));
  EXPECT_TRUE(std::isnan(p.concordance));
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
  ASSERT_TRUE(p.run);
  EXPECT_EQ(p.run->burn_in, 5000);
  EXPECT_EQ(p.run->iterations, 20000);
  EXPECT_EQ(p.run->thin, 4);
  EXPECT_EQ(p.run->chains, 2);
  EXPECT_TRUE(p.no_samples);
  ASSERT_TRUE(p.stop);
  EXPECT_EQ(p.stop->at, 295);
  EXPECT_EQ(p.stop->samples, 0);
  EXPECT_TRUE(p.rows.empty());
}

// Every malformed input: which file and line the message names, and a piece
// of what it says was expected.
TEST(ReportFiles, BadInputNamesFileLineAndExpectation) {
  enum Which { kIndex, kChain, kSplit, kPosterior };
  struct Case {
    Which which;
    std::string_view index;
    std::string_view chain;  // also the posterior text for kPosterior
    const char* file;
    int line;          // 0: the message names no line
    const char* says;  // "": the input is fine
  };
  const Case cases[] = {
      {kIndex, "rho 1\n", "", "idx", 1, "name first last"},
      {kIndex, "rho 1 4\nlambda 0 5\n", "", "idx", 2, "1 <= first <= last"},
      {kIndex, "rho 1 4\nlambda 7 3\n", "", "idx", 2, "found first 7 and last 3"},
      {kIndex, "rho one 4\n", "", "idx", 1, "first: expected an integer line number"},
      {kIndex, "rho 1 4.0\n", "", "idx", 1, "last: expected an integer line number"},
      {kIndex, "rho 1 4 9\n", "", "idx", 1, "found \"rho 1 4 9\""},
      {kIndex, "rho -1 -2\n", "", "idx", 1, "1 <= first <= last"},
      {kChain, "", "1 0.5\n2\n", "chn", 2, "iteration value"},
      {kChain, "", "1 0.5\n2 abc\n", "chn", 2, "value: expected a number, found \"abc\""},
      {kChain, "", "1.5 0.5\n", "chn", 1, "iteration: expected an integer"},
      {kChain, "", "1 0.5\n\n3 0.7\n", "chn", 2, "iteration value"},
      {kChain, "", "1 0.5 0.7\n", "chn", 1, "iteration value"},
      {kChain, "", "1 0.5x\n", "chn", 1, "value: expected a number"},
      // A chain shorter than the index's ranges: the chain file is named, as
      // the file a run that did not end may have left short.
      {kSplit, "rho 1 3\nlambda 4 6\n", "1 1\n2 2\n3 3\n4 4\n5 5\n", "chn", 0,
       "holds 5 lines, but the range 4..6 of lambda in idx (line 2) reaches line 6; expected a "
       "chain of at least 6 lines; the run may not have finished, or was stopped before its "
       "summaries were written"},
      {kSplit, "rho 1 3\n", "", "chn", 1, "empty"},
      {kSplit, "rho 1 3\n", "", "chn", 1, "the run may not have finished"},
      {kSplit, "", "1 1\n", "idx", 1, "name first last"},
      // An older, longer chain under a newer index: the lines after the last
      // range belong to no scalar.
      {kSplit, "rho 1 2\nlambda 3 4\n", "1 1\n2 2\n1 3\n2 4\n3 5\n4 6\n", "chn", 5,
       "holds 6 lines, but the ranges of idx cover 4; expected a chain of exactly 4 lines; the "
       "two files come from different runs"},
      {kSplit, "rho 1 2\nlambda 4 5\n", "1 1\n2 2\n3 3\n4 4\n5 5\n", "idx", 2,
       "leaves lines 3..3 of chn to no scalar"},
      {kSplit, "rho 1 3\nlambda 3 5\n", "1 1\n2 2\n3 3\n4 4\n5 5\n", "idx", 2,
       "overlaps the range of rho (line 1)"},
      {kSplit, "rho 1 3\nlambda 4 6\n", "1 1\n2 2\n3 3\n4 4\n5 5\n", "chn", 0,
       "the two files come from different runs"},
      // Lines ending in a bare CR read as one long line; the CR is shown.
      {kIndex, "rho 1 2\rlambda 3 4\r", "", "idx", 1,
       "found \"rho 1 2\\rlambda 3 4\"; the file's lines end in a bare CR (\\r)"},
      {kChain, "", "1 0.5\r2 0.7\r", "chn", 1, "found \"1 0.5\\r2 0.7\"; the file's lines end"},
      {kChain, "", "1 0.5\r", "chn", 0, ""},  // one CR LF-less last line is fine
      {kChain, "", std::string_view("1 0.5x\0\n", 8), "chn", 1, "found \"0.5x\\x00\""},
      {kIndex, "rho\t1\t2\t3\n", "", "idx", 1, "found \"rho\\t1\\t2\\t3\""},
      {kPosterior, "", "concord 0.7\n", "post", 1, "concordance <C>"},
      {kPosterior, "", "concordance 0.7 burn-in 5 iterations 30\n", "post", 1,
       "concordance <C> burn-in B iterations I thin T chains N"},
      {kPosterior, "", "concordance 0.7 burn-in 5 iterations 30 thin 0 chains 1\n", "post", 1,
       "thin and chains at least 1"},
      {kPosterior, "", "concordance 0.7 burn-in -5 iterations 30 thin 1 chains 1\n", "post", 1,
       "whole numbers"},
      {kPosterior, "", "concordance 0.7 chains 1 burn-in 5 iterations 30 thin 1\n", "post", 1,
       "burn-in B iterations I"},
      {kPosterior, "", "concordance 0.7\nhead\n# the run was stopped at iteration x of 9\n", "post",
       3, "# the run was stopped at iteration A of B"},
      {kPosterior, "", "", "post", 1, "concordance <C>"},
      {kPosterior, "", "concordance 0.7\nhead\nrho 1 2\n", "post", 3, "geweke_z"},
      {kPosterior, "", "concordance 0.7\nhead\nrho 1 2 3 4 5 6 x\n", "post", 3,
       "geweke_z: expected a number"},
  };
  for (const Case& c : cases) {
    std::optional<Fault> f;
    std::vector<CodaIndexEntry> idx;
    CodaChain chain;
    std::vector<ScalarDraws> s;
    PosteriorTable p;
    switch (c.which) {
      case kIndex:
        f = parse_coda_index(c.index, "idx", idx);
        break;
      case kChain:
        f = parse_coda_chain(c.chain, "chn", chain);
        break;
      case kSplit:
        ASSERT_FALSE(parse_coda_index(c.index, "idx", idx));
        ASSERT_FALSE(parse_coda_chain(c.chain, "chn", chain));
        f = split_chain(idx, chain, "idx", "chn", s);
        break;
      case kPosterior:
        f = parse_posterior(c.chain, "post", p);
        break;
    }
    const std::string input = std::string(c.index) + "|" + std::string(c.chain);
    if (*c.says == '\0') {
      EXPECT_FALSE(f.has_value()) << input << " -> " << f->message;
      continue;
    }
    ASSERT_TRUE(f.has_value()) << input;
    EXPECT_EQ(f->file, c.file) << input;
    EXPECT_EQ(f->line, c.line) << input;
    EXPECT_NE(f->message.find(c.says), std::string::npos) << input << " -> " << f->message;
    // A message is one terminal line whatever bytes the file held.
    for (char ch : f->message)
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << input << " -> " << f->message;
  }
}

TEST(ReportFiles, MessagesShowControlBytesVisibly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain name[2]", "plain name[2]"},
      {"a\rb", "a\\rb"},
      {"a\tb\n", "a\\tb\\n"},
      {std::string_view("\0\x1b\x7f", 3), "\\x00\\x1b\\x7f"},
      {"c:\\r", "c:\\\\r"},  // a real backslash stays distinct from an escape
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(visible_text(raw), shown);
}

TEST(ReportFiles, SolutionsReadBack) {
  std::vector<SolutionRow> rows;
  ASSERT_FALSE(
      parse_solutions("kind effect level mean psd rcr reliability\n"
                      "fixed 1 2 0.25 0.1 NA NA\n"
                      "covariate 1 NA -0.5 0.02 NA NA\r\n"
                      "random 2 7 0.125 0.3 NA NA\n"
                      "animal 1 12 -0.75 0.4 0.47236655274101469 0.61\n"
                      "animal 1 13 0 0 1 NA\n",
                      "solutions", rows));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].kind, "fixed");
  EXPECT_EQ(rows[0].level, 2);
  EXPECT_EQ(rows[1].level, 0);
  EXPECT_EQ(rows[1].mean, -0.5);
  EXPECT_EQ(rows[2].effect, 2);
  EXPECT_EQ(rows[3].reliability, 0.61);
  EXPECT_TRUE(std::isnan(rows[4].reliability));
  EXPECT_TRUE(std::isnan(rows[0].rcr));

  const std::string head = "kind effect level mean psd rcr reliability\n";
  const std::pair<std::string, const char*> bad[] = {
      {"", "the file is empty; expected the header"},  // not even the header: no run's file
      {head, ""},  // the header alone: a run without samples writes no row
      {"kind effect\n", "line 1: expected the header"},
      {head + "fixed 1 2 0.25\n", "line 2: expected \"kind effect level"},
      {head + "herd 1 2 0.25 0.1 NA NA\n", "line 2: kind: expected fixed"},
      {head + "fixed 0 2 0.25 0.1 NA NA\n", "line 2: effect: expected a positive integer"},
      {head + "animal 1 x 0.25 0.1 NA NA\n", "line 2: level: expected a positive integer"},
      {head + "animal 1 3 0.25 0.1 1.2 high\n", "line 2: reliability: expected a number or NA"},
  };
  for (const auto& [text, says] : bad) {
    const std::optional<Fault> f = parse_solutions(text, "solutions", rows);
    if (*says == '\0') {
      EXPECT_FALSE(f) << text;
      continue;
    }
    ASSERT_TRUE(f) << text;
    EXPECT_NE(("line " + std::to_string(f->line) + ": " + f->message).find(says), std::string::npos)
        << f->message;
  }
}

// solutions must hold a row for every level and animal that the run's
// parameter file declares, in order; the time-dependent rows, which only
// pwsurv-adaptive writes, all or none.
TEST(ReportFiles, SolutionsMustHoldEveryRowTheRunDeclares) {
  ExpectedRows expected;
  expected.effects = {{"fixed", 1, 2, 3}, {"covariate", 1, 0, 0}, {"random", 1, 1, 2}};
  expected.timedep = {{"tdfixed", 1, 2, 2}};
  expected.animals = 3;
  const std::string head = "kind effect level mean psd rcr reliability index\n";
  const std::string effects =
      "fixed 1 2 0.1 0.1 NA NA NA\nfixed 1 3 0.2 0.1 NA NA NA\ncovariate 1 NA 0.3 0.1 NA NA NA\n"
      "random 1 1 0.1 0.1 NA NA NA\nrandom 1 2 -0.1 0.1 NA NA NA\n";
  const std::string td = "tdfixed 1 2 0.4 0.1 NA NA NA\n";
  auto animals = [](std::vector<int> which) {
    std::string t;
    for (int a : which) t += "animal 1 " + std::to_string(a) + " 0.1 0.2 1.1 0.4 99.5\n";
    return t;
  };
  struct Case {
    const char* what;
    std::string text;
    bool known;        // the parameter file was read
    bool has_draws;    // the chains hold draws
    const char* says;  // nullptr: whole
    int line;
  };
  const Case cases[] = {
      {"whole, as pwsurv writes it", head + effects + animals({1, 2, 3}), true, true, nullptr, 0},
      {"whole, as pwsurv-adaptive writes it with time-dependent effects",
       head + effects + td + animals({1, 2, 3}), true, true, nullptr, 0},
      {"the header alone of a run without samples", head, true, false, nullptr, 0},
      {"the header alone of a run with samples", head, true, true,
       "holds the header alone, but the run has samples; expected a row for every level and animal "
       "(the 5 effect levels and 3 animals that param.txt declares)",
       0},
      {"the header alone, the parameter file unknown", head, false, true,
       "holds the header alone, but the run has samples", 0},
      {"cut short in the effects", head + effects.substr(0, effects.find("random")), true, true,
       "ends after line 4 (3 rows), but expected the row \"random 1 1 ...\" next", 0},
      {"cut short in the animals", head + effects + animals({1}), true, true,
       "ends after line 7 (6 rows), but expected the row \"animal 1 2 ...\" next", 0},
      {"a level left out", head + effects.substr(effects.find("fixed 1 3")) + animals({1, 2, 3}),
       true, true, "expected the row \"fixed 1 2 ...\", found \"fixed 1 3 ...\"", 2},
      {"animals out of order", head + effects + animals({1, 3, 2}), true, true,
       "expected the row \"animal 1 2 ...\", found \"animal 1 3 ...\"", 8},
      {"a row too many", head + effects + animals({1, 2, 3, 4}), true, true,
       "holds the row \"animal 1 4 ...\" after the last of the 5 effect levels and 3 animals", 10},
      {"time-dependent rows where none are declared", head + effects + td + animals({1, 2, 3}),
       true, true, "expected the row \"animal 1 1 ...\", found \"tdfixed 1 2 ...\"", 7},
      {"cut short, the parameter file unknown", head + effects + animals({1}), false, true, nullptr,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SolutionRow> rows;
    ASSERT_FALSE(parse_solutions(c.text, "solutions", rows));
    ExpectedRows declared = expected;
    if (std::string(c.what).starts_with("time-dependent rows where")) declared.timedep.clear();
    const std::optional<Fault> f =
        check_solutions(rows, "solutions", c.known ? &declared : nullptr, "param.txt", c.has_draws);
    if (!c.says) {
      EXPECT_FALSE(f) << f->message;
      continue;
    }
    ASSERT_TRUE(f);
    EXPECT_EQ(f->file, "solutions");
    EXPECT_EQ(f->line, c.line) << f->message;
    EXPECT_NE(f->message.find(c.says), std::string::npos) << f->message;
  }
}

TEST(ReportFiles, RunsOfOneAnalysisCombineAndOthersAreRefused) {
  auto run_of = [](const std::string& folder, std::vector<std::vector<ScalarDraws>> chains) {
    RunChains r;
    r.index_file = folder + "/coda_index.txt";
    for (size_t c = 0; c < chains.size(); ++c)
      r.chain_files.push_back(folder + "/coda_chain" + std::to_string(c + 1) + ".txt");
    r.chains = std::move(chains);
    return r;
  };
  const ScalarDraws rho = draws("rho", 50, 1.0, 0.1), lambda = draws("lambda", 50, 0.0, 1.0);
  const ScalarDraws rho2 = draws("rho", 50, 1.5, 0.1), short_rho = draws("rho", 40, 1.0, 0.1);

  std::vector<ScalarChains> out;
  std::vector<std::pair<size_t, size_t>> identical;
  ASSERT_FALSE(
      combine_runs({run_of("a", {{rho, lambda}, {rho2, lambda}}), run_of("b", {{rho, lambda}})},
                   out, &identical));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].chains.size(), 3u);
  EXPECT_EQ(out[0].chains[1].value, rho2.value);
  // Chain 3 repeats chain 1 (the same seeds on another machine).
  EXPECT_EQ(identical, (std::vector<std::pair<size_t, size_t>>{{1, 3}}));

  struct Case {
    std::vector<RunChains> runs;
    const char* says;
  };
  const Case cases[] = {
      {{run_of("a", {{rho, lambda}}), run_of("b", {{lambda, rho}})},
       "b/coda_index.txt: names the scalars lambda rho, but a/coda_index.txt names rho lambda"},
      {{run_of("a", {{rho, lambda}}), run_of("b", {{rho}})}, "b/coda_index.txt: names"},
      {{run_of("a", {{rho}}), run_of("b", {{short_rho}})},
       "b/coda_chain1.txt: holds 40 draws of rho, but a/coda_chain1.txt holds 50; expected "
       "chains of equal length"},
  };
  for (const Case& c : cases) {
    const std::optional<Fault> f = combine_runs(c.runs, out);
    ASSERT_TRUE(f) << c.says;
    EXPECT_NE((f->file + ": " + f->message).find(c.says), std::string::npos) << f->message;
  }
}

}  // namespace
}  // namespace pwsurv
