/*
 * Simulates a survival data set from a plan's known values and loads it as a model under priors
 * set from the same plan. Founders come first, then offspring, so parental genetic values exist
 * before they are averaged; each record's time then follows from its summed effects by inverting
 * the cumulative hazard. Pedigree and records are built as text and go through the test loader.
 * With time-dependent effects, the recorded times and first levels are kept by record number and
 * turned into dated entries afterwards.
 */
#include "invariance_models.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "random/stream.h"
#include "support/models.h"

namespace pwsurv::invariance {
namespace {

// The time-dependent file of plan `td` for `times` (1..records): each
// record's entries, effect by effect, in time order; `lines` counts them.
std::string timedep_entries(const TimedepPlan& td, const std::vector<int>& times, Stream& s,
                            const std::vector<int>& first_fixed,
                            const std::vector<int>& first_random, int& lines) {
  // Uniform whole number in lo..hi: pick(1, 3) with a uniform of 0.5 gives 1 + int(1.5) = 2. The
  // min keeps the result at hi should the product reach the full width.
  const auto pick = [&s](int lo, int hi) {
    return lo + std::min(hi - lo, static_cast<int>(s.uniform() * (hi - lo + 1)));
  };
  std::string out;
  lines = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    for (int effect : {1, 2}) {
      const int levels = effect == 1 ? 3 : td.levels;
      int value = effect == 1 ? first_fixed[i] : first_random[i];
      // Change times in 2..time - 1: entries hold from a time before the
      // record's own, and 0 and 1 both mean its start.
      std::vector<int> at;
      // There are time - 2 distinct values in 2..time - 1, so this cap lets the rejection loop
      // end. Time 3 allows one change, at 2; times 1 and 2 give a cap of -1 or 0 and no change.
      const int changes = std::min(pick(1, 2), times[i] - 2);
      while (static_cast<int>(at.size()) < changes) {
        const int t = pick(2, times[i] - 1);
        if (std::find(at.begin(), at.end(), t) == at.end()) at.push_back(t);
      }
      std::sort(at.begin(), at.end());
      out +=
          std::to_string(i) + " " + std::to_string(effect) + " 0 " + std::to_string(value) + "\n";
      ++lines;
      for (int t : at) {
        // The offset 1..levels - 1 never wraps back to the same level: with 3 levels, value 3
        // moves to 1 or 2. This needs at least two levels.
        value = 1 + (value - 1 + pick(1, levels - 1)) % levels;  // another level
        out += std::to_string(i) + " " + std::to_string(effect) + " " + std::to_string(t) + " " +
               std::to_string(value) + "\n";
        ++lines;
      }
    }
  }
  return out;
}

}  // namespace

Model simulated_model(const Plan& p) {
  Stream s(p.seed, 0);
  const auto pick = [&s](int lo, int hi) {
    return lo + std::min(hi - lo, static_cast<int>(s.uniform() * (hi - lo + 1)));
  };
  std::vector<double> genetic(p.animals + 1, 0.0);
  std::string ped, data;
  for (int a = 1; a <= p.animals; ++a) {
    if (a <= p.founders) {
      ped += std::to_string(a) + " 0 0\n";
      genetic[a] = std::sqrt(p.vara) * s.normal();
      continue;
    }
    // Sire and dam come from disjoint ranges, and both numbers are below a, so their genetic
    // values are already set.
    const int sire = pick(1, p.founders / 2), dam = pick(p.founders / 2 + 1, a - 1);
    ped += std::to_string(a) + " " + std::to_string(sire) + " " + std::to_string(dam) + "\n";
    // Unrelated, non-inbred parents contribute 0.25 * 2 * vara = 0.5 vara; the added half restores
    // the founders' variance.
    genetic[a] = 0.5 * (genetic[sire] + genetic[dam]) + std::sqrt(0.5 * p.vara) * s.normal();
  }
  std::vector<double> random(p.levels + 1);
  // Slot 0 is never read but still takes a draw, so skipping it would shift every later value of
  // the stream.
  for (double& r : random) r = std::sqrt(p.varr) * s.normal();
  // The time-dependent part from a stream of its own.
  Stream ts(p.seed, 1);
  // With separate draws, the pedigree, levels and covariates for a seed are the same whether or
  // not the plan has this part.
  std::vector<double> td_random;
  std::vector<int> times(p.records + 1, 0), first_fixed(p.records + 1, 0),
      first_random(p.records + 1, 0);
  if (p.timedep) {
    td_random.resize(p.timedep->levels + 1);
    for (double& r : td_random) r = std::sqrt(p.timedep->var) * ts.normal();
  }
  const double tau_pow = std::pow(p.lambda * p.change, p.rho);
  for (int i = 1; i <= p.records; ++i) {
    const int animal = p.animals - p.records + i;
    const int level = pick(1, 3), group = pick(1, p.levels);
    // Rounded before use, so that the six decimals written to the data hold the very value that
    // entered eta.
    const double x = std::round(100.0 * s.normal()) / 100.0;
    double eta = p.fixed[level - 1] + p.covariate * x + random[group] + genetic[animal];
    if (p.timedep) {
      first_fixed[i] = 1 + std::min(2, static_cast<int>(3 * ts.uniform()));
      first_random[i] =
          1 + std::min(p.timedep->levels - 1, static_cast<int>(p.timedep->levels * ts.uniform()));
      eta += p.timedep->fixed[first_fixed[i] - 1] + td_random[first_random[i]];
    }
    // The time where the cumulative hazard, (lambda t)^rho up to the change
    // point and the multiplier times its growth after it, reaches an
    // exponential draw over the relative risk.
    const double h = s.exponential() / std::exp(eta);
    // With rho 1, lambda 0.01, change 100 and multiplier 2, tau_pow is 1; h = 3 gives (1 + 2 / 2)
    // / 0.01 = 200.
    const double t = h <= tau_pow
                         ? std::pow(h, 1.0 / p.rho) / p.lambda
                         : std::pow(tau_pow + (h - tau_pow) / p.multiplier, 1.0 / p.rho) / p.lambda;
    const double censor = p.censor * (0.5 + s.uniform());
    const bool event = t <= censor;
    const int time = std::max(1, static_cast<int>(std::ceil(std::min(t, censor))));
    times[i] = time;
    data += std::to_string(time) + (event ? " 1 " : " 0 ") + std::to_string(level) + " " +
            std::to_string(x) + " " + std::to_string(group) + " " + std::to_string(animal) + "\n";
  }
  Config c = testing::counts(p.animals, p.records, {3}, 1, {p.levels});
  c.nchg = 1;
  c.nburn = p.burn_in;
  c.niter = p.iterations;
  if (!p.timedep) {
    Model m = testing::load(c, data, ped);
    m.priors = kernel_priors(p);
    return m;
  }
  c.ntdf = 1;
  c.ntdlev[1] = 3;
  c.ntdr = 1;
  c.ntdlev[2] = p.timedep->levels;
  // This call also sets c.ntdrec, so it must precede the load that takes c.
  const std::string td =
      timedep_entries(*p.timedep, times, ts, first_fixed, first_random, c.ntdrec);
  Model m = testing::load(c, data, ped);
  testing::load_timedep(m, td);
  m.priors = kernel_priors(p);
  return m;
}

Priors kernel_priors(const Plan& p) {
  Priors q;
  q.log_rho = {false, std::log(p.rho), 0.3};
  q.log_lambda = {false, std::log(p.lambda), 0.5};
  q.log_multiplier = {false, 0.0, 0.7};
  q.fixed = {false, 0.0, 0.5};
  q.covariate = {false, 0.0, 0.5};
  q.timedep = {false, 0.0, 0.5};
  q.vara = {false, 6.0, p.vara};
  q.varr = {false, 6.0, p.varr};
  // A constant rather than the plan's variance, since a plan may have no time-dependent part.
  q.tdvarr = {false, 6.0, 0.2};
  return q;
}

}  // namespace pwsurv::invariance
