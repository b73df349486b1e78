// pwsurv-report's readers on malformed files: the file and line each message
// names, what it says was expected, and control bytes shown visibly.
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

}  // namespace
}  // namespace pwsurv
