// The page's tables and words: the effects and breeding values, the
// statistics (NA with the reason where they cannot be computed), and the
// verdict on convergence.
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

TEST(ReportPage, EffectsAndBreedingValues) {
  ReportInput in;
  in.scalars = {two_chains("rho", 100, 1.0, 0.0)};
  in.solutions = small_solutions();
  in.sources.solutions_file = "solutions";
  struct Case {
    std::optional<std::vector<int32_t>> recorded;
    const char* says;
  };
  // Animals 1 to 10 have records in the first case. In the second the list is absent, which must
  // read as "unknown" and not as "no animal has a record".
  const Case cases[] = {
      {std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       "<strong>0.500</strong> for the 10 animals with a record, <strong>0.200</strong> for the "
       "35 without"},
      {std::nullopt, "Which animals have a record is unknown"},
  };
  for (const Case& c : cases) {
    // The list and the name of its source change together, so `in` stays consistent from case to
    // case.
    in.recorded_animals = c.recorded;
    in.sources.records_from = c.recorded ? "data.txt" : "";
    const std::string page = build_report(in);
    const XmlCheck x = check_xml(page);
    ASSERT_EQ(x.error, "");
    EXPECT_NE(page.find(c.says), std::string::npos);
    EXPECT_EQ(count_elements(x, "svg", "caterpillar"), 1u);
    EXPECT_EQ(count_elements(x, "svg", "values"), 1u);
    // The interval is the mean plus and minus 1.96 psd. For level 3 of fixed effect 1 below that
    // is -0.2 with 1.96 x 0.12 = 0.2352 on either side, hence -0.43520 and 0.035200.
    EXPECT_NE(page.find("mean &#177; 1.96&#160;psd"), std::string::npos);
    // Fixed levels and the covariate with their intervals: 0.3 +- 0.196.
    EXPECT_NE(page.find("<td class=\"name\">fixed 1</td><td>3</td><td>-0.20000</td><td>0.1200</td>"
                        "<td>-0.43520</td><td>0.035200</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td class=\"name\">covariate 1</td>"), std::string::npos);
    // The best: the lowest mean first (animal 1, -0.33); the worst: the
    // highest first (animal 45, 0.33), ranked among all 45.
    for (const char* table : {"best", "worst"}) {
      // Cut out the one table, from its id to its closing tag, so that rows of the other table are
      // neither counted nor matched.
      const size_t at = page.find("id=\"" + std::string(table) + "\"");
      const std::string t = page.substr(at, page.find("</table>", at) - at);
      size_t rows = 0;
      // Counts the rows that open with a plain cell; p + 1 moves past the match just found.
      for (size_t p = t.find("<tr><td>"); p != std::string::npos; p = t.find("<tr><td>", p + 1))
        ++rows;
      EXPECT_EQ(rows, kBestAndWorst) << table;
      const bool best = table == std::string("best");
      // Comparing positions proves that the expected row is the first one, not merely present. Two
      // failed searches would compare equal as well, but the row count above rules that out.
      EXPECT_EQ(t.find(best ? "<tr><td>1</td><td class=\"name\">1</td><td>-0.33000</td>"
                            : "<tr><td>45</td><td class=\"name\">45</td><td>0.33000</td>"),
                t.find("<tr><td>"))
          << t.substr(0, 400);
      // With the records known, the best table must hold an animal with a record, such as animal
      // 1, and the worst one without, such as animal 45. With them unknown, the cells say so.
      EXPECT_NE(t.find(c.recorded ? (best ? "<td>yes</td>" : "<td>no</td>") : "<td>unknown</td>"),
                std::string::npos);
    }
  }
  // Without solutions there are neither effects nor breeding values.
  in.solutions.reset();
  // The name of the solutions file is still set in `in.sources`, so it is the missing rows alone
  // that must make both sections disappear.
  const std::string page = build_report(in);
  EXPECT_EQ(page.find("Breeding values"), std::string::npos);
  EXPECT_EQ(page.find("id=\"effects\""), std::string::npos);
}

// Finite values can still overflow once they are subtracted or scaled. A plot that cannot be drawn
// must be left out with a warning, while the page stays well formed.
TEST(ReportPage, EffectPlotsSurviveExtremeValues) {
  ReportInput in;
  in.scalars = {two_chains("rho", 100, 1.0, 0.0)};
  std::vector<SolutionRow> rows;
  // Level 2 lies at 1e308 and the others at -1e308, so the span is 2e308, beyond the largest
  // double of about 1.8e308. The interval's half width, 1.96e308, overflows by itself.
  for (int l = 1; l <= 3; ++l)
    rows.push_back({"random", 1, l, l == 2 ? 1e308 : -1e308, 1e308, NAN, NAN});
  // An effect with no finite mean at all, which has its own warning.
  rows.push_back({"random", 2, 1, NAN, NAN, NAN, NAN});
  // The means run from -1.7e308 to 1.7e308: each is finite, but the histogram's range of 3.4e308
  // is not.
  for (int a = 1; a <= 3; ++a)
    rows.push_back({"animal", 1, a, a == 1 ? -1.7e308 : 1.7e308, 1e300, INFINITY, NAN});
  in.solutions = rows;
  std::vector<std::string> warnings;
  const std::string page = build_report(in, &warnings);
  const XmlCheck x = check_xml(page);
  ASSERT_EQ(x.error, "");
  // The whole list is compared, so an extra warning or another order fails too.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "random effect 1: plot not drawn: " + std::string(kTooWide),
                          "random effect 2: plot not drawn: no level has a finite mean",
                          "breeding values: histogram not drawn: " + std::string(kTooWide)}));
  // Looks at the coordinates themselves, because "nan" or "inf" inside an attribute is still
  // well-formed XML and would pass the check above. Messages show just the first 80 characters, as
  // a path can be very long.
  for (const Element& e : x.elements)
    for (const char* coordinate : {"x", "y", "x1", "x2", "points", "d"})
      if (auto a = e.attrs.find(coordinate); a != e.attrs.end()) {
        EXPECT_EQ(a->second.find("nan"), std::string::npos) << a->second.substr(0, 80);
        EXPECT_EQ(a->second.find("inf"), std::string::npos) << a->second.substr(0, 80);
      }
}

TEST(ReportPage, StatisticsThatCannotBeComputedAreNAWithTheReason) {
  // Makes a chain from bare values, with iterations numbered from 1. The iterations are filled
  // first, because the loop needs v's size and the move then gives v away.
  auto chain_of = [](std::vector<double> v) {
    ScalarDraws d;
    for (size_t t = 0; t < v.size(); ++t) d.iteration.push_back(static_cast<int64_t>(t + 1));
    d.value = std::move(v);
    return d;
  };
  const double kNaN = std::nan(""), kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<std::vector<double>> chains;  // of one scalar
    std::vector<const char*> reasons;         // each given in the note under the table
    size_t na;                                // NA cells in its row (0: some)
  };
  // The cases go from too few draws, through constant and non-finite ones, to finite draws whose
  // sums or squares overflow: 1.7e308 + 1.7e308 is already past the largest double. Two constant
  // chains at 1 and 2 have no spread within them but some between them, so the ratio behind R-hat
  // has no bound.
  const Case cases[] = {
      {"one draw", {{1.5}}, {"a single draw has no spread", "Geweke's z needs at least 20"}, 2},
      {"a constant series",
       {std::vector<double>(200, 1.5)},
       {"the draws of chain 1 never change"},
       1},
      {"a draw that is not a number",
       {{1.0, 2.0, kNaN, 1.5, 1.2}},
       {"some of its draws are not finite numbers", "Geweke's z needs at least 20"},
       7},
      {"an infinite draw", {{1.0, 2.0, kInf, 1.5, 1.2}}, {"some of its draws are not finite"}, 0},
      {"two chains of one draw each", {{1.5}, {1.7}}, {"split R-hat needs at least 4 draws"}, 2},
      {"two constant chains apart",
       {std::vector<double>(30, 1.0), std::vector<double>(30, 2.0)},
       {"R-hat has no bound"},
       2},
      {"draws too large to add", {{1.7e308, 1.7e308, 1.7e308, 1.6e308}}, {"too large"}, 0},
      // Ordinary draws but one, whose square overflows: the spread, the ESS
      // and Geweke's z are NA, the mean (exact) and the quantiles stay.
      {"one draw too large among ordinary ones",
       {with_one(draws("x", 200, 1.0, 0.1).value, 50, 1e308)},
       {"too large"},
       3},
      // In chain 2: the pooled spread, the ESS and R-hat; Geweke's z of
      // chain 1 stays.
      {"one draw too large in chain 2",
       {draws("x", 100, 1.0, 0.1).value, with_one(draws("x", 100, 1.0, 0.1).value, 7, -1e308)},
       {"too large"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportInput in;
    ScalarChains s{"x", {}};
    for (const std::vector<double>& v : c.chains) s.chains.push_back(chain_of(v));
    in.scalars = {s};
    // One label for each chain, in the order of the chains.
    for (size_t k = 0; k < c.chains.size(); ++k)
      in.chain_labels.push_back("chain " + std::to_string(k + 1));
    std::vector<std::string> warnings;
    const std::string page = build_report(in, &warnings);
    ASSERT_EQ(check_xml(page).error, "");
    // The page and its warnings may say NA, but no raw non-finite value may reach the reader.
    EXPECT_EQ(non_finite_words(page), std::vector<std::string>{});
    for (const std::string& w : warnings)
      EXPECT_EQ(non_finite_words(w), std::vector<std::string>{});
    // The scalar's own row, from its name cell to the end of the row, so that an NA elsewhere on
    // the page does not count.
    const size_t row = page.find(">x</a></td>");
    const std::string tr = page.substr(row, page.find("</tr>", row) - row);
    size_t na = 0;
    // An NA counts only with the raised mark that follows it, so a cell without a pointer to its
    // reason is missed and the count comes out wrong.
    for (size_t at = tr.find(">NA<sup>"); at != std::string::npos; at = tr.find(">NA<sup>", at + 1))
      ++na;
    // A count of 0 in the case does not mean that no cell is NA: it asks for at least one, without
    // fixing how many.
    if (c.na > 0) {
      EXPECT_EQ(na, c.na) << tr;
    } else {
      EXPECT_GT(na, 0u) << tr;
    }
    const size_t note = page.find("<p class=\"note na\">NA: not available.");
    // Stop here if there is no note: substr throws when it starts from npos.
    ASSERT_NE(note, std::string::npos);
    const std::string notes = page.substr(note, page.find("</p>", note) - note);
    // The page holds escaped text, so a reason with an apostrophe, as in "Geweke's", must be
    // escaped the same way before the search.
    for (const char* reason : c.reasons)
      EXPECT_NE(notes.find(xml_escape(reason)), std::string::npos) << reason << "\n" << notes;
  }
}

TEST(ReportPage, SolutionsThatAreNotNumbersAreNAWithTheReason) {
  ReportInput in;
  in.scalars = {two_chains("rho", 100, 1.0, 0.0)};
  const double kNaN = std::nan(""), kInf = std::numeric_limits<double>::infinity();
  // One row for each way to fail: a mean that is NaN, an infinite psd, finite values whose
  // interval overflows (1e308 + 1.96e308), an animal without a psd, and an animal with sound
  // values but no index.
  in.solutions = std::vector<SolutionRow>{{"fixed", 1, 2, kNaN, 0.1, kNaN, kNaN},
                                          {"covariate", 1, 0, 0.05, kInf, kNaN, kNaN},
                                          {"fixed", 1, 3, 1e308, 1e308, kNaN, kNaN},
                                          {"animal", 1, 1, 0.2, kNaN, kNaN, kNaN},
                                          {"animal", 1, 2, -0.1, 0.3, 0.9, 0.4, kNaN}};
  std::vector<std::string> warnings;
  const std::string page = build_report(in, &warnings);
  ASSERT_EQ(check_xml(page).error, "");
  EXPECT_EQ(non_finite_words(page), std::vector<std::string>{});
  // Each reason must appear in words, so that an NA for a missing value can be told from one for
  // an overflow.
  for (const char* says :
       {"the solutions file gives no finite value", "its mean or psd is not a finite number",
        "mean \u00b1 1.96 psd is too large for double precision",
        "the solutions file gives no breeders\u2019 index for it"})
    EXPECT_NE(page.find(xml_escape(says)), std::string::npos) << says;
  // Under the effects and under each animals' table.
  EXPECT_EQ(count_elements(check_xml(page), "p", "note na"), 3u);
}

// Whether the chains have converged, said first: a box naming the worst
// scalars, or one line saying which checks passed.
TEST(ReportPage, SaysInWordsWhetherTheChainsHaveConverged) {
  ScalarDraws late_start = independent("lambda", 5000, 0.0, 5);
  // Raises the first 500 of 5,000 draws, a tenth of the chain, by 1. The chain is long and
  // otherwise undisturbed, so what must be reported is Geweke's z, not the effective sample size.
  for (size_t t = 0; t < 500; ++t) late_start.value[t] += 1.0;
  struct Case {
    const char* what;
    std::vector<ScalarChains> scalars;
    std::vector<std::string> says, never;
  };
  // Each case also lists words that must not appear. Where rho's chains disagree, vara agrees and
  // must not be named; a single chain that passes, or is merely short, must not mention R-hat,
  // which is a comparison between chains.
  const Case cases[] = {
      {"two chains that disagree",
       {ScalarChains{"rho", {independent("rho", 2000, 0.0, 1), independent("rho", 2000, 0.8, 2)}},
        ScalarChains{"vara",
                     {independent("vara", 2000, 0.0, 3), independent("vara", 2000, 0.0, 4)}}},
       {"<strong>These chains have not converged.</strong>",
        "1 of the 2 scalars has a split R-hat above 1.01, so the chains disagree about them "
        "(worst: rho 1.",
        "cannot be trusted"},
       {"Convergence checks passed", "vara 1.0", "effective sample size under"}},
      {"two chains that agree",
       {ScalarChains{"rho", {independent("rho", 2000, 0.0, 1), independent("rho", 2000, 0.0, 2)}}},
       {"<strong>Convergence checks passed:</strong> every scalar&#8217;s split R-hat over the 2 "
        "chains is at most 1.01, and Geweke&#8217;s |z| of chain 1 is at most 4."},
       {"not converged.</strong>"}},
      {"one short chain",
       {ScalarChains{"rho", {draws("rho", 60, 1.0, 0.2)}}},
       {"<strong>This chain has not converged.</strong>",
        "1 of the 1 scalars has an effective sample size under 100", "run pwsurv-adaptive"},
       {"R-hat", "Convergence checks passed"}},
      {"one long chain of independent draws",
       {ScalarChains{"rho", {independent("rho", 2000, 0.0, 1)}}},
       {"<strong>Convergence checks passed:</strong> every scalar has an effective sample size of "
        "100 or more"},
       {"R-hat", "not converged.</strong>"}},
      {"a chain whose start sits apart",
       {ScalarChains{"lambda", {late_start}}},
       {"This chain has not converged.",
        "1 scalar has a Geweke z of chain 1 beyond &#177;4, so "
        "the start of the chain disagrees with its end (worst: lambda "},
       {"effective sample size under"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportInput in;
    in.scalars = c.scalars;
    // The labels are counted on the first scalar, so all scalars of a case need the same number of
    // chains.
    for (size_t k = 0; k < c.scalars[0].chains.size(); ++k)
      in.chain_labels.push_back("chain " + std::to_string(k + 1));
    const std::string page = build_report(in);
    ASSERT_EQ(check_xml(page).error, "");
    const size_t verdict = page.find("id=\"convergence\"");
    // Both searches below start from this position, so they make sense only if the box exists.
    ASSERT_NE(verdict, std::string::npos);
    // At the very top: right after the title, before anything else.
    EXPECT_EQ(page.rfind('<', verdict), page.find("</h1>") + 6);
    // Only the text from the box up to the meta paragraph is searched. The rest of the page may
    // well use words such as "R-hat", which would make the checks of `never` fail for no reason.
    const std::string text = page.substr(verdict, page.find("<p class=\"meta\"") - verdict);
    for (const std::string& s : c.says)
      EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const std::string& s : c.never)
      EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
  }
}

}  // namespace
}  // namespace pwsurv
