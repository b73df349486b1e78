// The truth drawn from the priors (--from-prior): the requests refused, the
// same set for the same seed, and draws that follow the priors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "simulate.h"
#include "simulate_fixtures.h"

namespace {

using namespace pwsurv::simulate_testing;

// The leading space lets this be appended directly to other arguments. The tests below rely on its
// counts: 240 records, a fixed effect of 3 levels, a random one of 10 and one change point.
const char* const kSmall =
    " --animals 300 --records 240 --fixed 3 --covariates 1 --random 10 --change-points 1";

// The temporary stream is closed at the end of the statement, so the text is in the file before
// anything reads it.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(FromPrior, RefusedRequestsNameWhatIsAtFault) {
  TempDir tmp;
  // none.txt is named but never written, for the case of a missing file.
  const std::string bad = (tmp / "bad.txt").string(), flat = (tmp / "flat.txt").string(),
                    fast = (tmp / "fast.txt").string(), none = (tmp / "none.txt").string();
  write_text(bad, "# priors\nrho lognormal 0 1\nlambda lognormal -7\n");
  write_text(flat, "lambda flat\n");
  // The median of lambda is exp(0) = 1 and its spread is tiny, so the baseline ends long before
  // 51, the earliest change time.
  write_text(fast, "lambda lognormal 0 0.01\n");  // the baseline's 0.9 quantile about 2
  struct Case {
    std::string args;
    std::string where;    // the fault's file (or option)
    std::string message;  // a part of its message
    // Stays 0 for a fault that belongs to no line of a file.
    int line = 0;
  };
  // A stated true value clashes with drawing it whichever option comes first, and several clashing
  // options are named in one fault. The bare word flat stands for priors in which rho is flat
  // already, while flat.txt leaves rho proper, so there lambda is the group named.
  const Case cases[] = {
      {"--from-prior --rho 2", "--rho", "given with --from-prior"},
      {"--from-prior --multipliers 1,2 --vara 1", "--multipliers, --vara", "not both"},
      {"--change-times 300 --from-prior", "--change-times", "given with --from-prior"},
      {"--from-prior --fixed-effects 0.1,0.2 --covariate-effects 1 --varr 1",
       "--fixed-effects, --covariate-effects, --varr", "not both"},
      {"--from-prior --td-random 3 --td-varr 0.1", "--td-varr", "given with --from-prior"},
      {"--from-prior --td-fixed 3 --td-fixed-effects 1,2", "--td-fixed-effects", "not both"},
      {"--from-prior --td-covariates 1 --td-covariate-effects 1", "--td-covariate-effects",
       "not both"},
      {"--from-prior --from-prior", "--from-prior", "given twice"},
      {"--from-prior=", "--from-prior", "expected a prior file"},
      {"--from-prior " + bad, bad, "SD", 3},
      {"--from-prior=" + bad, bad, "SD", 3},
      {"--from-prior " + none, none, "does not exist"},
      {"--from-prior " + flat, "--from-prior", "group 'lambda' is flat"},
      {"--from-prior flat", "--from-prior", "group 'rho' is flat"},
      {"--from-prior " + fast, "change points", "do not fit in 51.."},
      // The structural checks stay.
      {"--from-prior --animals 2", "--animals", "expected 3.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::optional<pwsurv::Fault> f = problem_of(words(c.args + " --out " + (tmp / "x").string()));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->file, c.where);
    EXPECT_NE(f->message.find(c.message), std::string::npos) << f->message;
    EXPECT_EQ(f->line, c.line);
  }
}

// A flat prior cannot be drawn from, but that matters only when the request needs a value from its
// group. Without fixed effects, change points or time-dependent effects, none of the four flat
// groups is used.
TEST(FromPrior, OnlyTheGroupsARequestDrawsFromMustBeProper) {
  TempDir tmp;
  const std::string flat = (tmp / "flat.txt").string();
  write_text(flat, "fixed flat\nmultiplier flat\ntimedep flat\ntdvarr flat\n");
  auto o = options_from("--from-prior " + flat + " --fixed 0 --change-points 0 --seed 2");
  EXPECT_TRUE(std::holds_alternative<sim::Dataset>(sim::simulate(o)));
  // Only --fixed differs from the request accepted above, so the refusal comes from the fixed
  // group alone.
  o = options_from("--from-prior " + flat + " --fixed 2 --change-points 0 --seed 2");
  auto drawn = sim::simulate(o);
  ASSERT_TRUE(std::holds_alternative<pwsurv::Fault>(drawn));
  EXPECT_NE(std::get<pwsurv::Fault>(drawn).message.find("'fixed'"), std::string::npos);
}

// The optional argument: the next one is the file unless it is an option.
TEST(FromPrior, TheFileIsOptional) {
  struct Case {
    std::string args;
    std::string file;
    uint64_t seed;
  };
  // In the first case the word after --from-prior is --out, an option and so not the file; 7 is
  // the seed when none is given.
  const Case cases[] = {{"--from-prior", "", 7},
                        {"--from-prior --seed 3", "", 3},
                        {"--seed 3 --from-prior p.txt", "p.txt", 3},
                        {"--from-prior=p.txt --seed 3", "p.txt", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The command line is only parsed here, so p.txt need not exist.
    auto parsed = sim::parse_command_line(words(c.args + " --out x"));
    ASSERT_TRUE(std::holds_alternative<sim::Options>(parsed));
    const auto& o = std::get<sim::Options>(parsed);
    EXPECT_TRUE(o.from_prior);
    EXPECT_EQ(o.prior_file, c.file);
    EXPECT_EQ(o.seed, c.seed);
    // Shows that --out was not taken as the prior file.
    EXPECT_EQ(o.out, "x");
  }
}

TEST(FromPrior, TheSameSeedDrawsTheSameSetAndItsTruthIsWritten) {
  auto a = simulate_ok(options_from(std::string("--from-prior --seed 11") + kSmall));
  auto b = simulate_ok(options_from(std::string("--from-prior --seed 11") + kSmall));
  auto c = simulate_ok(options_from(std::string("--from-prior --seed 12") + kSmall));
  EXPECT_EQ(sim::truth_text(a), sim::truth_text(b));
  EXPECT_EQ(sim::data_text(a), sim::data_text(b));
  EXPECT_EQ(sim::animals_text(a), sim::animals_text(b));
  EXPECT_NE(sim::truth_text(a), sim::truth_text(c));
  // The structure is the one asked for, the truth the one drawn.
  EXPECT_EQ(a.records.size(), 240u);
  // One change point splits the baseline into 2 pieces; tau[2] is where the second begins.
  ASSERT_EQ(a.truth.base.pieces(), 2);
  // Effects and levels count from 1 and index 0 is filler: one effect gives size 2, its 3 levels
  // give 4, and the 10 random levels give 11.
  ASSERT_EQ(a.truth.fixed.size(), 2u);
  EXPECT_EQ(a.truth.fixed[1].size(), 4u);
  EXPECT_EQ(a.truth.random[1].size(), 11u);
  // The same options and priors give the same draw, so it is repeated here and compared exactly.
  // default_priors() fits because the request names no prior file.
  const sim::Options drawn =
      std::get<sim::Options>(sim::truth_from_prior(a.options, pwsurv::default_priors()));
  EXPECT_EQ(a.truth.base.rho, drawn.rho);
  EXPECT_EQ(a.truth.base.lambda, drawn.lambda);
  EXPECT_EQ(a.truth.base.tau[2], drawn.change_times[0]);
  EXPECT_EQ(a.truth.vara, drawn.vara);
  const std::vector<std::string> truth = words(sim::truth_text(a));
  ASSERT_GE(truth.size(), 4u);
  EXPECT_EQ(truth[0], "rho");
  // Exact equality after a trip through text: rho has to be written with enough digits to read
  // back as the same double.
  EXPECT_EQ(std::stod(truth[1]), drawn.rho);
  // Not the stated defaults.
  EXPECT_NE(a.truth.base.rho, sim::Options{}.rho);
  EXPECT_NE(a.truth.vara, sim::Options{}.vara);
}

// A prior file's values are the ones drawn from.
TEST(FromPrior, APriorFileIsDrawnFrom) {
  TempDir tmp;
  const std::string file = (tmp / "p.txt").string();
  // Priors so narrow that the draw is known beforehand: rho is exp(1), about 2.718, and vara, with
  // a relative sd of about sqrt(2 / 1e9) = 4.5e-5, stays within the 1e-3 allowed around 0.5.
  write_text(file, "rho lognormal 1 1e-9\nvara scaled-inv-chi2 1e9 0.5\n");
  auto o = options_from("--from-prior " + file + kSmall);
  auto priors = sim::priors_of(o);
  ASSERT_TRUE(std::holds_alternative<pwsurv::Priors>(priors));
  const sim::Options d =
      std::get<sim::Options>(sim::truth_from_prior(o, std::get<pwsurv::Priors>(priors)));
  EXPECT_NEAR(d.rho, std::exp(1.0), 1e-6);
  EXPECT_NEAR(d.vara, 0.5, 1e-3);
}

// A change-point prior of its own bound: the change times are drawn below
// it, uniformly (their mean near the middle of 51..bound), and the bound is
// passed on for the check that the data reach past it.
TEST(FromPrior, ChangeTimesFollowTheirPriorsBound) {
  pwsurv::Priors p = pwsurv::default_priors();
  p.changepoints.below = 400;
  sim::Options o = options_from("--from-prior --change-points 1");
  double sum = 0;
  const int n = 300;
  // The seeds are fixed, so the mean is the same on every run and a failure does not come and go
  // by chance.
  for (int seed = 1; seed <= n; ++seed) {
    o.seed = static_cast<uint64_t>(seed);
    const sim::Options d = std::get<sim::Options>(sim::truth_from_prior(o, p));
    ASSERT_EQ(d.change_times.size(), 1u);
    EXPECT_GE(d.change_times[0], 51);
    EXPECT_LE(d.change_times[0], 400);
    EXPECT_EQ(d.change_point_ceiling, 400);
    sum += d.change_times[0];
  }
  // Uniform on 51..400: mean 225.5, sd 101; 4 standard errors of the mean.
  EXPECT_NEAR(sum / n, 225.5, 4 * 101 / std::sqrt(n));
}

// Over a few hundred seeds the draws follow the priors: log rho with the
// prior's mean and sd, 1/vara (Gamma(nu/2, nu s2/2)) with mean 1/s2 and sd
// sqrt(2/nu)/s2, and the change times within their range and apart.
TEST(FromPrior, DrawsFollowThePriors) {
  const pwsurv::Priors p = pwsurv::default_priors();
  sim::Options o = options_from("--from-prior --change-points 2");
  const int n = 400;
  // Sums and sums of squares, s and ss for log rho, si and ssi for 1/vara.
  double s = 0, ss = 0, si = 0, ssi = 0;
  int refused = 0;
  for (int seed = 1; seed <= n; ++seed) {
    o.seed = static_cast<uint64_t>(seed);
    auto drawn = sim::truth_from_prior(o, p);
    if (!std::holds_alternative<sim::Options>(drawn)) {
      // A refused draw adds nothing to the sums, so the means below divide by m, the draws kept,
      // and not by n.
      ++refused;
      continue;
    }
    const sim::Options& d = std::get<sim::Options>(drawn);
    const double x = std::log(d.rho), y = 1.0 / d.vara;
    s += x;
    ss += x * x;
    si += y;
    ssi += y * y;
    ASSERT_EQ(d.change_times.size(), 2u);
    EXPECT_GE(d.change_times[0], 51);
    // The gap must exceed 50: 51 and 101 fail, 51 and 102 pass.
    EXPECT_GT(d.change_times[1] - d.change_times[0], 50);
    // The bound depends on the rho and lambda of this draw, so it differs from seed to seed.
    EXPECT_LE(d.change_times[1], sim::prior_change_time_bound(d.rho, d.lambda));
  }
  // Leaving out refused draws skews the ones kept, so they must be rare: n / 50 = 8 allows at most
  // 7 of the 400.
  EXPECT_LT(refused, n / 50);
  const int m = n - refused;
  const double mean = s / m, sd = std::sqrt(ss / m - mean * mean);
  // About 4 standard errors.
  EXPECT_NEAR(mean, p.log_rho.mean, 4 * p.log_rho.sd / std::sqrt(m));
  // The standard error of an sd estimated from m normal draws is about sd / sqrt(2m), hence the 2.
  EXPECT_NEAR(sd, p.log_rho.sd, 4 * p.log_rho.sd / std::sqrt(2.0 * m));
  const double imean = si / m, isd = std::sqrt(ssi / m - imean * imean);
  const double want_sd = std::sqrt(2.0 / p.vara.nu) / p.vara.s2;
  EXPECT_NEAR(imean, 1.0 / p.vara.s2, 4 * want_sd / std::sqrt(m));
  // A plain 25% margin: 1/vara is skewed, so its sample sd varies more than the normal formula
  // used for log rho would allow.
  EXPECT_NEAR(isd, want_sd, 0.25 * want_sd);
}

TEST(FromPrior, ABadPriorFileIsOneLineAndNothingIsWritten) {
  TempDir tmp;
  const fs::path bad = tmp / "bad.txt", out = tmp / "out.txt", err = tmp / "err.txt",
                 dir = tmp / "set";
  write_text(bad, "vara scaled-inv-chi2 4 -1\n");
  const std::string cmd = std::string(SIMULATE_BINARY) + " --from-prior " + bad.string() +
                          " --out " + dir.string() + " >" + out.string() + " 2>" + err.string();
  const int status = std::system(cmd.c_str());
  // WEXITSTATUS means something only after a normal exit, so this has to come first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::vector<std::string> lines = lines_of(slurp(err));
  ASSERT_EQ(lines.size(), 1u) << slurp(err);
  EXPECT_EQ(lines[0].rfind("pwsurv-simulate: " + bad.string() + ", line 1: ", 0), 0u) << lines[0];
  // The folder is still absent, so the prior file was refused before any output was begun.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(slurp(out), "");
}

}  // namespace
