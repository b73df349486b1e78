// The prior file: what it sets, what it refuses, and that the priors in
// force are written back in a form that reads the same.
#include "model/priors.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace pwsurv {
namespace {

// ADD_FAILURE records the fault but does not return, so on a fault std::get then throws
// std::bad_variant_access and ends the calling test. The ASSERT macros can't be used here, as they
// need a function returning void.
Priors parsed(const std::string& text) {
  auto p = parse_priors(text, "priors.txt");
  if (auto* f = std::get_if<Fault>(&p)) ADD_FAILURE() << f->line << ": " << f->message;
  return std::get<Priors>(p);
}

TEST(Priors, AFileSetsTheGroupsItNamesOverTheDefaults) {
  // One text mixes a comment line, a trailing comment, an empty line, leading blanks, a tab and a
  // CRLF ending; none of them may leak into a value.
  const Priors p = parsed(
      "# herd in years\n"
      "lambda lognormal -1.1 1.5   # a comment\n"
      "\n"
      "  vara\tscaled-inv-chi2 10 0.2\r\n"
      "rho flat\n");
  EXPECT_FALSE(p.log_lambda.flat);
  EXPECT_EQ(p.log_lambda.mean, -1.1);
  EXPECT_EQ(p.log_lambda.sd, 1.5);
  EXPECT_EQ(p.vara.nu, 10.0);
  EXPECT_EQ(p.vara.s2, 0.2);
  EXPECT_TRUE(p.log_rho.flat);
  // The rest keep their defaults.
  const Priors d = default_priors();
  EXPECT_EQ(p.log_multiplier.sd, d.log_multiplier.sd);
  EXPECT_EQ(p.varr.s2, d.varr.s2);
  EXPECT_FALSE(p.fixed.flat);
  // A single name stands alone; in the longer list below, commas separate the names and "and"
  // comes before the last.
  EXPECT_EQ(flat_groups(p), "rho");
  EXPECT_TRUE(any_flat(p));
  EXPECT_FALSE(any_flat(d));
  EXPECT_EQ(flat_groups(flat_priors()),
            "rho, lambda, multiplier, fixed, covariate, timedep, vara, varr and tdvarr");
}

TEST(Priors, TheTextInForceReadsBackTheSame) {
  Priors p = default_priors();
  // -1.1000000000000001 and -1.1 are the same double, so the text must show the short form, as
  // checked below.
  p.log_lambda = {false, -1.1000000000000001, 0.3};
  p.tdvarr.flat = true;
  p.changepoints.below = 900;
  const std::string text = priors_text(p);
  EXPECT_NE(text.find("changepoints below 900\n"), std::string::npos) << text;
  EXPECT_EQ(change_point_ceiling(p), 900);
  // Without a "below" line there is no ceiling, which shows as the largest int64_t.
  EXPECT_EQ(change_point_ceiling(default_priors()), INT64_MAX);
  EXPECT_NE(text.find("lambda lognormal -1.1 0.3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("tdvarr flat\n"), std::string::npos) << text;
  // Writing, reading and writing again must give the same text, which compares every group the
  // text holds without naming its fields.
  EXPECT_EQ(priors_text(parsed(text)), text);
  EXPECT_EQ(priors_text(parsed(priors_text(flat_priors()))), priors_text(flat_priors()));
}

TEST(Priors, BadLinesAreRefusedNamingTheLineAndTheField) {
  struct Case {
    const char* text;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"shape lognormal 0 1\n", 1, "group \"shape\" is not one of"},
      {"rho lognormal 0 1\nrho flat\n", 2, "named again (first on line 1)"},
      {"rho normal 0 1\n", 1, "kind \"normal\": expected \"rho lognormal MEAN SD\""},
      {"vara normal 0 1\n", 1, "expected \"vara scaled-inv-chi2 NU S2\""},
      {"fixed\n", 1, "no kind"},
      {"fixed normal 0\n", 1, "expected 2 values"},
      {"fixed normal 0 1 2\n", 1, "found 3"},
      {"fixed normal x 1\n", 1, "MEAN \"x\": expected a finite number"},
      {"fixed normal 0 0\n", 1, "SD \"0\": expected a positive number"},
      {"fixed normal 0 -1\n", 1, "SD \"-1\""},
      {"fixed normal 0 inf\n", 1, "SD \"inf\""},
      {"# ok\n\nvara scaled-inv-chi2 0 1\n", 3, "NU \"0\": expected a positive number"},
      {"varr scaled-inv-chi2 4 nan\n", 1, "S2 \"nan\""},
      {"rho flat 1\n", 1, "expected nothing after \"rho flat\""},
      {"lambda lognormal 1,5 1\n", 1, "MEAN \"1,5\""},
      {"changepoints below 50\n", 1, "N \"50\": expected \"changepoints data\""},
      {"changepoints below 1e3\n", 1, "N \"1e3\""},
      {"changepoints uniform 0 900\n", 1, "kind \"uniform\""},
      {"changepoints data\nchangepoints below 900\n", 2, "named again (first on line 1)"},
  };
  for (const Case& c : cases) {
    auto p = parse_priors(c.text, "priors.txt");
    // Must come before std::get<Fault>, which would throw if the text had been accepted.
    ASSERT_TRUE(std::holds_alternative<Fault>(p)) << c.text;
    const Fault& f = std::get<Fault>(p);
    EXPECT_EQ(f.file, "priors.txt");
    EXPECT_EQ(f.line, c.line) << c.text;
    EXPECT_NE(f.message.find(c.says), std::string::npos) << c.text << " -> " << f.message;
  }
}

}  // namespace
}  // namespace pwsurv
