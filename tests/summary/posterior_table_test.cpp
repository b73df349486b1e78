// What cannot be computed: posterior and solutions write NA (never nan or
// inf) in every column, and the closing warnings say in words what could not
// be computed instead of listing it as over the limit.
#include "summary/posterior_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "summary/recorded_chains.h"
#include "support/binaries.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  for (std::string s; in >> s;) f.push_back(s);
  return f;
}

// A field a table may hold where a number goes: a finite number or NA.
bool finite_or_na(const std::string& s) {
  if (s == "NA") return true;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && !s.empty() && std::isfinite(v);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every number of `posterior` and `solutions` is finite or NA.
void expect_no_value_that_is_not_finite(const fs::path& dir, size_t nchains) {
  for (const char* file : {"posterior", "solutions"}) {
    const std::string text = slurp(dir / file);
    EXPECT_EQ(lower(text).find("nan"), std::string::npos) << file << "\n" << text;
    EXPECT_EQ(lower(text).find("inf"), std::string::npos) << file << "\n" << text;
  }
  const std::vector<std::string> post = lines_of(slurp(dir / "posterior"));
  ASSERT_GE(post.size(), 3u);
  const std::vector<std::string> c = fields_of(post[0]);
  ASSERT_EQ(c.size(), 10u) << post[0];  // concordance C burn-in B iterations I thin T chains N
  EXPECT_TRUE(finite_or_na(c[1])) << post[0];
  for (size_t r = 2; r < post.size(); ++r) {
    const std::vector<std::string> f = fields_of(post[r]);
    ASSERT_EQ(f.size(), nchains > 1 ? 9u : 8u) << post[r];
    for (size_t k = 1; k < f.size(); ++k) EXPECT_TRUE(finite_or_na(f[k])) << post[r];
  }
  const std::vector<std::string> sol = lines_of(slurp(dir / "solutions"));
  ASSERT_GE(sol.size(), 2u);
  for (size_t r = 1; r < sol.size(); ++r) {
    const std::vector<std::string> f = fields_of(sol[r]);
    ASSERT_EQ(f.size(), 8u) << sol[r];
    for (size_t k = 3; k < f.size(); ++k) EXPECT_TRUE(finite_or_na(f[k])) << sol[r];
  }
}

// The row of `name` in the posterior table, split in fields.
std::vector<std::string> row_of(const fs::path& dir, const std::string& name) {
  for (const std::string& line : lines_of(slurp(dir / "posterior")))
    if (line.starts_with(name + " ")) return fields_of(line);
  ADD_FAILURE() << "no row " << name;
  return {};
}

TEST(PosteriorTable, WhatCannotBeComputedIsNAAndTheWarningsSaySoInWords) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    int chains, draws;
    SetSample set;
    const char* scalar;               // the row checked
    std::vector<size_t> na;           // its columns written NA (1 mean ... 7 geweke_z, 8 rhat)
    std::string concordance;          // "NA", or the start of the value
    std::vector<std::string> warned;  // parts of the warnings
  };
  const Case cases[] = {
      {"one sample",
       1,
       1,
       nullptr,
       "rho",
       {2, 6, 7},
       "NA",
       {"the effective sample size cannot be computed from 1 draw (it needs at least 4); run more "
        "iterations after burn-in"}},
      {"two samples",
       1,
       2,
       nullptr,
       "lambda",
       {6, 7},
       "NA",
       {"the effective sample size cannot be computed from 2 draws"}},
      {"a constant scalar (a variance that never moves)",
       1,
       40,
       [](int, int, Chain& c) { c.vara = 0.3; },
       "vara",
       {6, 7},
       "1.000000",
       {"1 scalar has draws that are all equal, the chain never moving, so its effective sample "
        "size cannot be computed: vara"}},
      {"a chain with a value that is not finite kept in the samples",
       1,
       40,
       [&](int, int i, Chain& c) {
         if (i == 30) c.rho = inf;
       },
       "rho",
       {1, 2, 5, 6, 7},
       "NA",
       {"1 scalar has a draw that is infinite or not a number (see samples), so its effective "
        "sample size cannot be computed: rho"}},
      {"several chains of one draw each",
       3,
       1,
       nullptr,
       "rho",
       {6, 7, 8},
       "NA",
       {"R-hat cannot be computed from 1 draw per chain (it needs at least 4); run more "
        "iterations after burn-in"}},
      {"two chains, each held at its own value",
       2,
       30,
       [](int chain, int, Chain& c) { c.vara = chain == 0 ? 0.25 : 0.5; },
       "vara",
       {7, 8},
       "NA",
       {"an R-hat above 1.01 (see posterior): vara (infinite)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    RecordedChains run;
    ASSERT_NO_FATAL_FAILURE(record_chains(three_animal_model(), scratch.path().string(), c.chains,
                                          c.draws, c.set, run));
    // The predictions: all equal (nothing to rank) but where a concordance is
    // expected, there in the order of the times.
    FitSummary fit;
    fit.predicted = c.concordance == "NA" ? std::vector<double>{0, 150, 150, 150}
                                          : std::vector<double>{0, 100, 200, 300};
    std::vector<std::string> warnings;
    const std::optional<Fault> f = run.write(&fit, warnings);
    ASSERT_FALSE(f) << describe(*f);
    ASSERT_NO_FATAL_FAILURE(expect_no_value_that_is_not_finite(scratch.path(), c.chains));
    EXPECT_TRUE(lines_of(slurp(scratch.path() / "posterior"))[0].starts_with("concordance " +
                                                                             c.concordance));
    const std::vector<std::string> row = row_of(scratch.path(), c.scalar);
    for (size_t k = 1; k < row.size(); ++k) {
      const bool na = std::find(c.na.begin(), c.na.end(), k) != c.na.end();
      EXPECT_EQ(row[k] == "NA", na) << c.scalar << " column " << k << ": " << row[k];
    }
    std::string all;
    for (const std::string& w : warnings) all += w + "\n";
    for (const std::string& part : c.warned) EXPECT_NE(all.find(part), std::string::npos) << all;
    EXPECT_EQ(all.find("nan"), std::string::npos) << all;
    if (c.draws < 4) {  // nothing listed as if over the limit
      EXPECT_EQ(all.find("above 1.01"), std::string::npos) << all;
      EXPECT_EQ(all.find("under 100"), std::string::npos) << all;
    }
  }
}

TEST(PosteriorTable, ScalarsComputedAndTooWeakAreStillNamedBesideThoseThatCannotBe) {
  // Chain 1 of 2 holds a value that is not finite in rho; every other scalar
  // is computed, and chain 2's vara sits apart.
  ScratchFolder scratch;
  RecordedChains run;
  ASSERT_NO_FATAL_FAILURE(record_chains(
      three_animal_model(), scratch.path().string(), 2, 8,
      [](int chain, int i, Chain& c) {
        if (chain == 0 && i == 3) c.rho = std::nan("");
        if (chain == 1) c.vara += 0.2;
      },
      run));
  std::vector<std::string> warnings;
  ASSERT_FALSE(run.write(nullptr, warnings));
  ASSERT_NO_FATAL_FAILURE(expect_no_value_that_is_not_finite(scratch.path(), 2));
  ASSERT_EQ(warnings.size(), 2u) << (warnings.empty() ? "" : warnings[0]);
  EXPECT_NE(warnings[0].find("an R-hat above 1.01 (see posterior): vara ("), std::string::npos)
      << warnings[0];
  EXPECT_EQ(warnings[0].find("rho"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[1],
            "1 scalar has a draw that is infinite or not a number (see the samples files), so its "
            "R-hat cannot be computed: rho");
}

}  // namespace
}  // namespace pwsurv
