// The priors in force as pwsurv-adaptive's posterior names them: read back
// from its lines, named on the page with what they mean, drawn under each
// scalar's posterior density, and the note on scalars the data say little
// about. A posterior without them (pwsurv's) adds none of this.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "report.h"
#include "report_fixtures.h"
#include "xml_check.h"

namespace pwsurv {
namespace {

using namespace report_testing;

constexpr const char* kTable =
    "concordance 0.7 burn-in 10 iterations 100 thin 1 chains 1\n"
    "name mean sd q2.5 q50 q97.5 ess geweke_z\n"
    "rho 1.2 0.1 1.0 1.2 1.4 850 0.3\n";

constexpr const char* kPriorLines =
    "# prior rho lognormal 0.25 0.5\n"
    "# prior lambda lognormal -7 1\n"
    "# prior multiplier flat\n"
    "# prior fixed normal 0 2\n"
    "# prior covariate normal 0.5 1.5\n"
    "# prior timedep normal 0 2\n"
    "# prior vara scaled-inv-chi2 4 0.1\n"
    "# prior varr flat\n"
    "# prior tdvarr scaled-inv-chi2 6 0.2\n";

bool same(const NormalPrior& a, const NormalPrior& b) {
  return a.flat == b.flat && (a.flat || (a.mean == b.mean && a.sd == b.sd));
}
bool same(const VariancePrior& a, const VariancePrior& b) {
  return a.flat == b.flat && (a.flat || (a.nu == b.nu && a.s2 == b.s2));
}
bool same(const Priors& a, const Priors& b) {
  return same(a.log_rho, b.log_rho) && same(a.log_lambda, b.log_lambda) &&
         same(a.log_multiplier, b.log_multiplier) && same(a.fixed, b.fixed) &&
         same(a.covariate, b.covariate) && same(a.timedep, b.timedep) && same(a.vara, b.vara) &&
         same(a.varr, b.varr) && same(a.tdvarr, b.tdvarr);
}

TEST(ReportPriors, PosteriorPriorLinesReadBackAndPwsurvsNameNone) {
  // The lines as pwsurv-adaptive writes them: after the table, before a
  // stopped run's note.
  PosteriorTable p;
  ASSERT_FALSE(parse_posterior(std::string(kTable) + kPriorLines +
                                   "# the run was stopped at iteration 40 of 110; these summaries "
                                   "hold the 30 samples after burn-in drawn before the stop\n",
                               "posterior", p));
  EXPECT_TRUE(p.priors_named);
  auto expected = parse_priors(
      "rho lognormal 0.25 0.5\nlambda lognormal -7 1\nmultiplier flat\nfixed normal 0 2\n"
      "covariate normal 0.5 1.5\ntimedep normal 0 2\nvara scaled-inv-chi2 4 0.1\nvarr flat\n"
      "tdvarr scaled-inv-chi2 6 0.2\n",
      "p", flat_priors());
  ASSERT_TRUE(std::holds_alternative<Priors>(expected));
  EXPECT_TRUE(same(p.priors, std::get<Priors>(expected)));
  EXPECT_EQ(p.rows.size(), 1u);
  EXPECT_TRUE(p.stop);
  // What priors_text writes reads back as the same priors.
  std::string written;
  const std::string text = priors_text(default_priors());
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
    written += "# prior " + text.substr(at, text.find('\n', at) + 1 - at);
  ASSERT_FALSE(parse_posterior(std::string(kTable) + written, "posterior", p));
  EXPECT_TRUE(same(p.priors, default_priors()));
  // A run without samples names them too; without the "# " they read alike.
  ASSERT_FALSE(
      parse_posterior("concordance NA\nno samples: the run has no iterations after "
                      "burn-in\n" +
                          written,
                      "posterior", p));
  EXPECT_TRUE(p.priors_named);
  std::string bare;
  for (size_t at = 0; at < written.size(); at = written.find('\n', at) + 1)
    bare += written.substr(at + 2, written.find('\n', at) + 1 - at - 2);
  ASSERT_FALSE(parse_posterior(std::string(kTable) + bare, "posterior", p));
  EXPECT_TRUE(p.priors_named);
  EXPECT_TRUE(same(p.priors, default_priors()));

  // pwsurv's posterior has no prior lines: none named, all flat.
  ASSERT_FALSE(parse_posterior(kTable, "posterior", p));
  EXPECT_FALSE(p.priors_named);
  EXPECT_TRUE(same(p.priors, flat_priors()));

  struct Case {
    const char* what;
    std::string text;
    int line;
    const char* says;
  };
  const std::string all = kPriorLines;
  const Case faults[] = {
      {"a group left out", std::string(kTable) + all.substr(all.find("# prior lambda")), 4,
       "name the priors of some groups but not of rho"},
      {"a group named twice", std::string(kTable) + all + "# prior rho flat\n", 13,
       "the prior of group \"rho\" is named again"},
      {"a value that is not a number", std::string(kTable) + "# prior rho lognormal 0.25 x\n", 4,
       "prior line: SD \"x\": expected a positive number"},
      {"an unknown group", std::string(kTable) + "# prior shape lognormal 0 1\n", 4,
       "prior line: group \"shape\" is not one of"},
      {"a prior line with no group", std::string(kTable) + "# prior\n", 4,
       "expected \"# prior GROUP KIND VALUES\" or \"# prior GROUP flat\""},
  };
  for (const Case& c : faults) {
    SCOPED_TRACE(c.what);
    const auto f = parse_posterior(c.text, "post", p);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->file, "post");
    EXPECT_EQ(f->line, c.line);
    EXPECT_NE(f->message.find(c.says), std::string::npos) << f->message;
  }
}

// Draws whose log has mean `mean` and sd `sd` exactly.
ScalarDraws lognormal_draws(const std::string& name, double mean, double sd) {
  ScalarDraws s = draws(name, 400, 0.0, 1.0);
  double m = 0.0, ss = 0.0;
  for (double v : s.value) m += v / s.value.size();
  for (double v : s.value) ss += (v - m) * (v - m);
  const double scale = sd / std::sqrt(ss / (s.value.size() - 1));
  for (double& v : s.value) v = std::exp(mean + (v - m) * scale);
  return s;
}

// The section of scalar `id` of the page.
std::string section_of(const std::string& page, const std::string& id) {
  const size_t at = page.find("<section class=\"scalar\" id=\"" + id + "\"");
  return at == std::string::npos ? "" : page.substr(at, page.find("</section>", at) - at);
}

// The y pixel coordinates of the prior's curve in a section.
std::vector<double> prior_curve_ys(const std::string& section) {
  std::vector<double> ys;
  const size_t at = section.find("<polyline class=\"prior\" points=\"");
  if (at == std::string::npos) return ys;
  const size_t from = section.find("points=\"", at) + 8;
  std::string pts = section.substr(from, section.find('"', from) - from);
  for (size_t k = 0; k < pts.size();) {
    const size_t comma = pts.find(',', k), space = pts.find(' ', comma);
    ys.push_back(std::stod(pts.substr(comma + 1, space - comma - 1)));
    k = space == std::string::npos ? pts.size() : space + 1;
  }
  return ys;
}

TEST(ReportPriors, PageNamesThePriorsAndDrawsThemUnderThePosteriors) {
  PosteriorTable post;
  ASSERT_FALSE(parse_posterior(std::string(kTable) + kPriorLines, "posterior", post));
  // rho spread as its prior (log sd 0.5: nearly its prior); rhop[2]'s prior
  // is flat; vara spread wide, its prior's peak above the posterior's and
  // clipped; tau has no prior of its own.
  const std::vector<ScalarDraws> scalars = {
      lognormal_draws("rho", 0.25, 0.5), lognormal_draws("rhop[2]", 0.0, 0.3),
      draws("vara", 400, 1.0, 0.6), draws("tau[2]", 400, 300.0, 20.0)};
  std::vector<std::string> warnings;
  const std::string page = build_report(
      scalars, post, sources("coda_index.txt", "coda_chain.txt", "posterior"), &warnings);
  const XmlCheck x = check_xml(page);
  ASSERT_EQ(x.error, "");

  // The table of the priors: every group, its prior and its meaning.
  ASSERT_NE(page.find("<h2>Priors</h2>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"name\">tdvarr</td><td class=\"name\">scaled-inv-chi2 6 "
                      "0.2</td>"),
            std::string::npos);
  EXPECT_NE(page.find("95 % of the prior mass puts rho, the shape of the baseline, between 0.482 "
                      "and 3.42"),
            std::string::npos);

  const std::string rho = section_of(page, "s1"), rhop = section_of(page, "s2"),
                    vara = section_of(page, "s3"), tau = section_of(page, "s4");
  EXPECT_FALSE(prior_curve_ys(rho).empty());
  EXPECT_NE(rho.find(">prior (rho)</text>"), std::string::npos);
  EXPECT_TRUE(prior_curve_ys(rhop).empty());
  EXPECT_NE(rhop.find(">flat prior</text>"), std::string::npos);
  EXPECT_EQ(tau.find("prior"), std::string::npos);
  // Clipped to the posterior's axes: no point above the plot's top (22) or
  // below its floor (210 - 40), and some along the top.
  const std::vector<double> ys = prior_curve_ys(vara);
  ASSERT_FALSE(ys.empty());
  size_t on_top = 0;
  for (double y : ys) {
    EXPECT_GE(y, 22.0);
    EXPECT_LE(y, 170.0);
    on_top += y == 22.0 ? 1 : 0;
  }
  EXPECT_GT(on_top, 0u);

  // The note, on the page and among the warnings: rho alone.
  size_t noted = 0;
  for (const std::string& w : warnings)
    if (w.find("posterior nearly its prior") != std::string::npos) {
      ++noted;
      EXPECT_TRUE(w.starts_with("1 scalar has a posterior nearly its prior: rho (1.00)")) << w;
      EXPECT_NE(page.find(xml_escape(w)), std::string::npos);
    }
  EXPECT_EQ(noted, 1u);

  // pwsurv's posterior names no prior: none of it on the page.
  PosteriorTable plain;
  ASSERT_FALSE(parse_posterior(kTable, "posterior", plain));
  warnings.clear();
  const std::string without = build_report(
      scalars, plain, sources("coda_index.txt", "coda_chain.txt", "posterior"), &warnings);
  EXPECT_EQ(without.find("<h2>Priors</h2>"), std::string::npos);
  EXPECT_EQ(without.find("class=\"prior\""), std::string::npos);
  EXPECT_EQ(without.find("flat prior"), std::string::npos);
  for (const std::string& w : warnings) EXPECT_EQ(w.find("nearly its prior"), std::string::npos);
}

}  // namespace
}  // namespace pwsurv
