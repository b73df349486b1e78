// Invariance of pwsurv-adaptive's kernels: each joint move, made beside the
// one-at-a-time sweep, must leave the posterior as it is. A move with a wrong
// Jacobian or Hastings ratio leaves another distribution invariant, and the
// chain that makes it drifts toward that one.
//
// For each small model the sweep with pwsurv's random-walk steps of the
// animals runs as the reference (longer than the others), with an exact
// Gibbs draw of the change points besides (ExactChangePoints, invariance_kernels.cpp), since the
// sweep's own steps cross between their modes too seldom. Against it run
// pwsurv-adaptive's sweep, whose animals take Newton steps, alone (with the
// exact draw too); the sweep with each joint move alone (with the exact draw
// too, unless the move draws the change points itself), every bit of
// kAllMoves in turn (a move added to the enum is picked up here without a
// change); and the sweep with all of them. After burn-in (where the widths tune; they are
// frozen after it) the draws of every scalar and of a few effect levels and
// animals are set against the reference's:
//   - the difference of the means over its Monte Carlo error, each chain's
//     error from its effective sample size (Welch's score, referred to
//     Student's t);
//   - a two-sample Kolmogorov-Smirnov test on draws thinned to twice the
//     integrated autocorrelation time, so that they are close to independent;
//   - the mean change after the kernel's moves alone, made a few times from
//     states of the reference chain (MovedFrom, invariance_kernels.h): the sharpest, since
//     it needs no whole chain per kernel;
//   - from the same moves, the mean change of the squared distance from the
//     reference's mean: a move that draws too widely or too narrowly (noise
//     added to an exact draw, a wrong scale) keeps the mean and changes the
//     spread, which the tests of whole chains see only when it is large.
// Positive scalars are compared on the log scale, where their posteriors are
// closer to Gaussian and their means carry no heavy tail (the test of the
// distributions does not depend on the scale).
//
// The chains are seeded, so the outcome repeats; the levels are set as if it
// did not: every comparison of the executable together makes a family whose
// level is kFamilyLevel (Bonferroni), so that a sound kernel fails it rarely.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "invariance_comparisons.h"
#include "invariance_kernels.h"
#include "invariance_models.h"
#include "summary/posterior_stats.h"

namespace pwsurv {
namespace {

using namespace invariance;

constexpr double kFamilyLevel = 0.001;

// --- The test ---------------------------------------------------------------

// Every kernel of a model, the reference's too, samples its posterior under
// proper priors (kernel_priors, invariance_models.h) that weigh on these few
// hundred records, so that every move's prior terms are tested with its
// likelihood. With the flat priors on rho and vara the posterior has a tail
// that does not fall off (rho without bound, each animal's value taking up
// -rho log(lambda t) of its record's time, vara growing like rho^2), which
// chains whose animals take Newton steps find within the run; rho also stays
// within (0, rho_ceiling] (RunOptions::rho_ceiling), which every move must
// respect, many posterior standard deviations above the shape the model was
// drawn with.
//
// "rising": sires among the first 10 of 20 founders, dams among the other
// animals; records on every animal but the founders, few of them censored; a
// hazard that rises with time and is 2.5 times higher after the change
// point.
const Plan kRising = {.name = "rising",
                      .animals = 220,
                      .founders = 20,
                      .records = 200,
                      .levels = 8,
                      .rho = 1.4,
                      .lambda = 1.0 / 300.0,
                      .multiplier = 2.5,
                      .vara = 0.4,
                      .varr = 0.3,
                      .change = 250,
                      .fixed = {0.0, 0.5, -0.5},
                      .covariate = 0.4,
                      .censor = 700.0,
                      .burn_in = 5000,
                      .iterations = 40000,
                      .seed = 11,
                      .rho_ceiling = 2.5};

// "rising" with time-dependent effects besides: a fixed effect whose levels
// lie apart as far as the other's, and a random effect of 6 levels.
Plan with_timedep(Plan p) {
  p.name = "timedep";
  p.seed = 37;
  p.timedep = TimedepPlan{.fixed = {0.0, -0.4, 0.6}, .levels = 6, .var = 0.4};
  return p;
}

const Plan kPlans[] = {
    kRising,
    // Half-sib families of 15 sires, every animal recorded, more than a third
    // of the records censored; a hazard that falls with time and drops to 0.4
    // of itself at the change point; a covariate that lowers the hazard. On
    // 240 such records a ceiling of 3 on rho did not keep the chains whose
    // animals take Newton steps from the tail (one kernel's chain sat at
    // rho 3 with vara near 600 and the change point near 60, at genetic
    // variances of 0.25 and 0.4 alike, and with fewer records censored);
    // on 360 none of them went there.
    {.name = "falling",
     .animals = 360,
     .founders = 30,
     .records = 360,
     .levels = 10,
     .rho = 0.9,
     .lambda = 1.0 / 300.0,
     .multiplier = 0.4,
     .vara = 0.4,
     .varr = 0.3,
     .change = 200,
     .fixed = {0.0, -0.6, 0.4},
     .covariate = -0.5,
     .censor = 900.0,
     .burn_in = 5000,
     .iterations = 40000,
     .seed = 23,
     .rho_ceiling = 2.0},
    with_timedep(kRising),
};

// Each kernel's chain runs `iterations` after burn-in; the reference six
// times as long: its error enters every comparison, and its states are the
// starts of the moves alone, every kStartEvery-th, each moved kRepeats
// times (the moves' paths relax within a few moves, and many starts weigh
// more than long walks from few).
constexpr int kReferenceFactor = 6;
constexpr int kStartEvery = 5;
constexpr int kRepeats = 2;

// Comparisons of the whole executable: four per kernel and tracked value.
size_t family_size() {
  size_t n = 0;
  for (const Plan& p : kPlans)
    n += 4 * kernels_under_test(simulated_model(p)).size() *
         tracked_values(simulated_model(p)).size();
  return n;
}

class Invariance : public ::testing::TestWithParam<Plan> {};

TEST_P(Invariance, EveryKernelKeepsTheSweepsPosterior) {
  const Plan& p = GetParam();
  const Model m = simulated_model(p);
  const std::vector<Tracked> tracked = tracked_values(m);
  const double level = kFamilyLevel / static_cast<double>(family_size());
  int events = 0;
  for (int i = 1; i <= m.cfg.ndat; ++i) events += m.rec.event[i];
  std::printf("model %s: %d animals, %d records (%d events), largest time %d; level %.2g\n", p.name,
              m.cfg.nanim, m.cfg.ndat, events, m.rec.largest_time, level);

  // The kernels' chains first: their tuned moves then start from the
  // reference's states as it runs.
  const std::vector<Kernel> kernels = kernels_under_test(m);
  std::vector<KernelRun> runs;
  uint64_t seed = p.seed * 1000;
  for (const Kernel& k : kernels) {
    runs.push_back(run_kernel(m, k, p.iterations, ++seed, p.rho_ceiling, tracked));
    EXPECT_LE(runs.back().largest_rho, p.rho_ceiling) << k.name << " passed rho's ceiling";
  }
  MovedFrom moved(m, tracked, kRepeats, p.seed * 1000 + 500, p.rho_ceiling);
  for (size_t k = 0; k < kernels.size(); ++k) moved.add(runs[k], kernels[k].moves);
  int64_t visits = 0;
  const Kernel reference{"reference", false, 0, true, false};
  const KernelRun ref = run_kernel(m, reference, int64_t{kReferenceFactor} * p.iterations,
                                   p.seed * 1000, p.rho_ceiling, tracked, [&](const Chain& c) {
                                     if (++visits % kStartEvery == 0) moved.from(c);
                                   });
  ASSERT_LE(ref.largest_rho, p.rho_ceiling) << "the reference passed rho's ceiling";

  std::printf("%-24s %-15s %9s %7s\n", "reference", "value", "mean", "ESS");
  for (size_t v = 0; v < tracked.size(); ++v)
    std::printf("%-24s %-15s %9.4f %7.0f\n", reference.name.c_str(), tracked[v].name.c_str(),
                sample_mean(ref.draws[v]), capped_ess(ref.draws[v]));
  std::printf("%-24s %-15s %9s %7s %7s %9s %8s %8s   (moves alone from %zu states)\n", "kernel",
              "value", "mean", "ESS", "z", "KS p", "moved z", "spread z", moved.starts());
  for (size_t k = 0; k < kernels.size(); ++k) {
    for (size_t v = 0; v < tracked.size(); ++v) {
      const Comparison c =
          compare(runs[k].draws[v], ref.draws[v], moved.differences(k, v), moved.start_values(v));
      const bool off = c.off(level);
      std::printf("%-24s %-15s %9.4f %7.0f %7.2f %9.2g %8.2f %8.2f%s\n", kernels[k].name.c_str(),
                  tracked[v].name.c_str(), sample_mean(runs[k].draws[v]),
                  capped_ess(runs[k].draws[v]), c.z, c.ks_p, c.moved_z, c.spread_z,
                  off ? "  <--" : "");
      EXPECT_FALSE(off) << kernels[k].name << " moves the posterior of " << tracked[v].name
                        << ": z " << c.z << ", KS p " << c.ks_p << ", moved z " << c.moved_z
                        << ", spread z " << c.spread_z << " (level " << level << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, Invariance, ::testing::ValuesIn(kPlans),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pwsurv
