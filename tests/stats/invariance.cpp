// Invariance of pwsurv-adaptive's kernels: each joint move, made beside the
// one-at-a-time sweep, must leave the posterior as it is. A move with a wrong
// Jacobian or Hastings ratio leaves another distribution invariant, and the
// chain that makes it drifts toward that one.
//
// For each small model the sweep with pwsurv's random-walk steps of the
// animals runs as the reference (longer than the others), with an exact
// Gibbs draw of the change points besides (ExactChangePoints), since the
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
//     states of the reference chain (MovedFrom below): the sharpest, since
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

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "adaptive/schedule.h"
#include "driver/chain_start.h"
#include "driver/loading.h"
#include "driver/run.h"
#include "random/stream.h"
#include "adaptive/sweep/sweep.h"
#include "summary/posterior_stats.h"
#include "support/models.h"

namespace pwsurv {
namespace {

constexpr double kFamilyLevel = 0.001;

// --- The models -------------------------------------------------------------

// A model drawn from known values: a pedigree of `founders` unrelated animals
// and their offspring (sires among the first half of the founders, dams among
// the other animals), one record on each of the last `records` animals; a
// fixed effect of 3 levels, a covariate, a random effect of `levels` levels,
// one change point; optionally time-dependent effects besides (TimedepPlan).
//
// The time-dependent part: a fixed effect of 3 levels and a random effect of
// `levels` levels, each record's value of each from its start, changing once
// or twice at random times before the record's time (fewer on records too
// short for that). The record's time is drawn with its first values; the
// changes placed within it afterwards put the data a little off the model,
// which does not matter here: every kernel is set against the sweep on the
// same posterior.
struct TimedepPlan {
  double fixed[3];  // the fixed effect's levels (level 1 the reference)
  int levels;
  double var;  // the random effect's variance
};

struct Plan {
  const char* name;
  int animals, founders, records, levels;
  double rho, lambda, multiplier, vara, varr;
  int change;               // the change point's time
  double fixed[3];          // the fixed effect's levels (level 1 the reference)
  double covariate;         // its coefficient; the values are standard normal
  double censor;            // censoring times are uniform on (censor / 2, 3 censor / 2)
  int burn_in, iterations;  // of each kernel (the reference runs longer)
  uint64_t seed;
  double rho_ceiling;  // every kernel's prior on rho: flat on (0, rho_ceiling]
  std::optional<TimedepPlan> timedep = std::nullopt;
};

// The time-dependent file of plan `td` for `times` (1..records): each
// record's entries, effect by effect, in time order; `lines` counts them.
std::string timedep_entries(const TimedepPlan& td, const std::vector<int>& times, Stream& s,
                            const std::vector<int>& first_fixed,
                            const std::vector<int>& first_random, int& lines) {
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
        value = 1 + (value - 1 + pick(1, levels - 1)) % levels;  // another level
        out += std::to_string(i) + " " + std::to_string(effect) + " " + std::to_string(t) + " " +
               std::to_string(value) + "\n";
        ++lines;
      }
    }
  }
  return out;
}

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
    const int sire = pick(1, p.founders / 2), dam = pick(p.founders / 2 + 1, a - 1);
    ped += std::to_string(a) + " " + std::to_string(sire) + " " + std::to_string(dam) + "\n";
    genetic[a] = 0.5 * (genetic[sire] + genetic[dam]) + std::sqrt(0.5 * p.vara) * s.normal();
  }
  std::vector<double> random(p.levels + 1);
  for (double& r : random) r = std::sqrt(p.varr) * s.normal();
  // The time-dependent part from a stream of its own.
  Stream ts(p.seed, 1);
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
  if (!p.timedep) return testing::load(c, data, ped);
  c.ntdf = 1;
  c.ntdlev[1] = 3;
  c.ntdr = 1;
  c.ntdlev[2] = p.timedep->levels;
  const std::string td =
      timedep_entries(*p.timedep, times, ts, first_fixed, first_random, c.ntdrec);
  Model m = testing::load(c, data, ped);
  testing::load_timedep(m, td);
  return m;
}

// --- The kernels ------------------------------------------------------------

// Names of the joint moves in the tables; a bit without one is named by its
// position.
constexpr std::pair<unsigned, const char*> kMoveNames[] = {
    {kShapeMove, "shape"},
    {kLocationMove, "location"},
    {kScaleMove, "scale"},
    {kRatioMove, "ratio"},
    {kFrailtyMove, "frailty"},
    {kContrastMove, "contrast"},
    {kNewtonMove, "Newton"},
    {kShiftMove, "with its animals"},
    {kChangePointMove, "change point"},
    {kChangePointBlockMove, "change-point block"},
    {kLevelDraw, "level draw"},
    {kRelocationMove, "relocation"},
    {kAnimalLevelDraw, "animals' level"},
    {kScalesDraw, "scales"},
    {kCollapsedShapeMove, "collapsed shape"}};

std::string move_name(unsigned bit) {
  for (const auto& [move, name] : kMoveNames)
    if (move == bit) return name;
  return "move bit " + std::to_string(std::countr_zero(bit));
}

struct Kernel {
  std::string name;
  bool joint = false;                // the sweep alone when false
  unsigned moves = 0;                // bits of JointMove
  bool exact_change_points = false;  // with ExactChangePoints besides (the reference)
  // The animals by their Newton steps, as pwsurv-adaptive updates them; the
  // reference keeps pwsurv's random-walk steps, which share nothing with them.
  bool newton_animals = true;
};

// The sweep with each move of kAllMoves alone (but the relocation, which
// makes no draw with one change point, as these models have: the change
// point checks (sampler/change_point_block_test.cpp) hold it to its mass,
// and the modes test to its purpose), and with all. A kernel whose
// moves do not draw the change points gets the reference's exact draw of them
// besides: the sweep's whole-number steps alone leave a chain of this length
// in one change-point mode, and its means then differ from the reference's
// by far more than their errors, which are formed as if it mixed. Kernels
// whose moves draw the change points do it alone, so that a fault there
// shows in the whole chain as well as in the moves from the reference's
// states.
std::vector<Kernel> kernels_under_test(const Model& m) {
  constexpr unsigned kChangePointDraws = kChangePointMove | kChangePointBlockMove;
  std::vector<Kernel> k = {{"sweep", false, 0, true}};
  for (unsigned bit = 1; bit != 0 && bit <= kAllMoves; bit <<= 1)
    if ((kAllMoves & bit) && (bit != kRelocationMove || m.cfg.nchg >= 2))
      k.push_back({"sweep + " + move_name(bit), true, bit, (bit & kChangePointDraws) == 0});
  k.push_back({"sweep + all moves", true, kAllMoves, false});
  return k;
}

// --- The reference's change-point draw ----------------------------------------

// A Gibbs draw of each change point from its exact conditional given every
// other value, over every admissible whole-number position (more than 50 from
// its neighbours, not below 0; the prior is flat there), each position's
// data log-likelihood formed in full. The sweep's whole-number random walk
// alone crosses between change-point modes too seldom for the reference to
// represent them; this draw needs no tuning and shares nothing with the
// joint moves under test. Its cost grows with positions times records, so
// the reference makes it every kExactEvery-th iteration.
constexpr int kExactEvery = 4;

// The admissible positions of change point k: more than 50 from its
// neighbours, not below 0 (empty when lo > hi).
std::pair<int32_t, int32_t> admissible(const Chain& c, int k) {
  return {std::max(0, c.tau[k - 1] + 51), c.tau[k + 1] - 51};
}

class ExactChangePoints {
 public:
  ExactChangePoints(const Model& m, uint64_t seed) : m_(m), draws_(seed, 7) {}

  // The data log-likelihood with change point k at `p`, up to terms that
  // hold no change point: each event's log multiplier, less each record's
  // cumulative hazard.
  double loglik_at(const Chain& c, SweepTables& f, int k, int32_t p) {
    const int nchg = m_.cfg.nchg;
    tau_.assign(c.tau.begin(), c.tau.end());
    tau_[k] = p;
    baseline_with_slots(f, c.rho, c.lambda, tau_.data(), c.rhop.data(), nchg, f.tpow, f.prop);
    double l = 0.0;
    for (int i = 1; i <= m_.cfg.ndat; ++i) {
      if (m_.rec.event[i] != 0) {
        int piece = 1;
        while (piece <= nchg && tau_[piece + 1] < m_.rec.time[i]) ++piece;
        l += m_.rec.event[i] * std::log(c.rhop[piece]);
      }
      l -= c.rr[i] * f.prop.h[f.tix[i]];
    }
    return l;
  }

  // Every change point in turn; the fast tables follow.
  void draw(Chain& c, SweepTables& f) {
    const int nchg = m_.cfg.nchg;
    for (int k = 2; k <= nchg + 1; ++k) {
      const auto [lo, hi] = admissible(c, k);
      if (lo > hi) continue;
      log_mass_.clear();
      for (int32_t p = lo; p <= hi; ++p) log_mass_.push_back(loglik_at(c, f, k, p));
      const double top = *std::max_element(log_mass_.begin(), log_mass_.end());
      double total = 0.0;
      for (double& l : log_mass_) total += (l = std::exp(l - top));
      double u = draws_.uniform() * total;
      size_t pick = 0;
      while (pick + 1 < log_mass_.size() && u >= log_mass_[pick]) u -= log_mass_[pick++];
      c.tau[k] = lo + static_cast<int32_t>(pick);
    }
    baseline_with_slots(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), nchg, f.tpow, f.cur);
  }

 private:
  const Model& m_;
  Stream draws_;
  std::vector<int32_t> tau_;
  std::vector<double> log_mass_;
};

// The draw's log-likelihoods, checked once against the sampler's own data
// log-likelihood at a few positions: their differences must agree.
void check_exact_change_points(const Model& m, ChainRun& r) {
  ExactChangePoints exact(m, 1);
  Chain c = r.chain;
  SweepTables f = r.adaptive.tables;
  const int k = 2;
  const auto [lo, hi] = admissible(c, k);
  ASSERT_LT(lo, hi);
  std::vector<double> mine, theirs;
  for (int32_t p : {lo, (lo + hi) / 2, hi}) {
    mine.push_back(exact.loglik_at(c, f, k, p));
    c.tau[k] = p;
    baseline_with_slots(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow, f.cur);
    theirs.push_back(data_loglik(m, c, f));
  }
  for (size_t q = 1; q < mine.size(); ++q)
    EXPECT_NEAR(mine[q] - mine[0], theirs[q] - theirs[0],
                1e-9 * (1.0 + std::fabs(theirs[q] - theirs[0])));
}

// --- The draws --------------------------------------------------------------

struct Tracked {
  std::string name;
  std::function<double(const Chain&)> value;
};

// The scalars, on the log scale where positive; the non-reference levels of
// the fixed effect, the covariate, two levels of the random effect; an
// animal with a record and a founder without one; with time-dependent
// effects, a non-reference level of the fixed one, the random one's
// variance (log) and a level of it.
std::vector<Tracked> tracked_values(const Model& m) {
  const Config& cfg = m.cfg;
  const int covariate = cfg.nfixeq + 1, random = cfg.nfixeq + cfg.ncov + 1;
  std::vector<Tracked> t = {
      {"log rho", [](const Chain& c) { return std::log(c.rho); }},
      {"log lambda", [](const Chain& c) { return std::log(c.lambda); }},
      {"log rhop[2]", [](const Chain& c) { return std::log(c.rhop[2]); }},
      {"tau[2]", [](const Chain& c) { return static_cast<double>(c.tau[2]); }},
      {"log vara", [](const Chain& c) { return std::log(c.vara); }},
      {"log varr[1]", [](const Chain& c) { return std::log(c.varr[1]); }},
  };
  for (int l = 1; l <= cfg.nfixeq; ++l)
    t.push_back({"fixed level " + std::to_string(l + 1), [l](const Chain& c) { return c.b[l]; }});
  t.push_back({"covariate", [covariate](const Chain& c) { return c.b[covariate]; }});
  for (int l : {random, random + 1})
    t.push_back(
        {"random level " + std::to_string(l - random + 1), [l](const Chain& c) { return c.b[l]; }});
  for (int a : {cfg.nanim, 1}) {
    const int g = cfg.neff + a;
    t.push_back({"animal " + std::to_string(a), [g](const Chain& c) { return c.b[g]; }});
  }
  if (cfg.ntdpar > 0) {
    const int fixed = timedep_parameter(cfg, 1, 2), random_level = timedep_parameter(cfg, 2, 1);
    t.push_back({"td fixed 2", [fixed](const Chain& c) { return c.td[fixed]; }});
    t.push_back({"log tdvarr[1]", [](const Chain& c) { return std::log(c.tdvarr[1]); }});
    t.push_back({"td random 1", [random_level](const Chain& c) { return c.td[random_level]; }});
  }
  return t;
}

// Every tracked value's draws after burn-in, one series each. Every
// kRecordEvery-th draw is kept: neighbouring draws are nearly the same, so
// this loses next to nothing in effective samples and saves memory.
using Series = std::vector<std::vector<double>>;
constexpr int kRecordEvery = 2;

struct KernelRun {
  Series draws;
  JointMoves joint;  // the moves as burn-in left them: tuned, then frozen
  Widths widths;
  double largest_rho = 0.0;
};

// Runs the kernel's chain; `visit` sees the state after every iteration
// after burn-in.
KernelRun run_kernel(const Model& m, const Kernel& k, int64_t iterations, uint64_t seed,
                     double rho_ceiling, const std::vector<Tracked>& tracked,
                     const std::function<void(const Chain&)>& visit = {}) {
  RunOptions o;
  o.adapt = true;
  o.joint = k.joint;
  o.newton_animals = k.newton_animals;
  o.rho_ceiling = rho_ceiling;
  o.seed = seed;
  ChainRun r;
  KernelRun out;
  out.draws.resize(tracked.size());
  if (auto f = start_chain_run(m, r, o, 0)) {
    ADD_FAILURE() << describe(*f);
    return out;
  }
  r.adaptive.moves.enabled = k.moves;
  std::optional<ExactChangePoints> exact;
  if (k.exact_change_points) exact.emplace(m, seed);
  for (auto& d : out.draws) d.reserve(iterations / kRecordEvery);
  const int64_t total = m.cfg.nburn + iterations;
  for (int64_t iter = 1; iter <= total; ++iter) {
    if (auto f = step(m, r, iter, o)) {
      ADD_FAILURE() << k.name << ", iteration " << iter << ": " << describe(*f);
      return out;
    }
    if (exact && iter == 1) check_exact_change_points(m, r);  // the tables are ready now
    if (exact && iter % kExactEvery == 0) exact->draw(r.chain, r.adaptive.tables);
    if (iter <= m.cfg.nburn) continue;
    out.largest_rho = std::max(out.largest_rho, r.chain.rho);
    if ((iter - m.cfg.nburn) % kRecordEvery == 0)
      for (size_t v = 0; v < tracked.size(); ++v) out.draws[v].push_back(tracked[v].value(r.chain));
    if (visit) visit(r.chain);
  }
  out.joint = r.adaptive.moves;
  out.widths = r.adaptive.widths;
  return out;
}

// The joint moves of each kernel alone, made `repeats` times from states of
// the reference chain: how far each tracked value went, per state. A move
// that keeps the posterior keeps the distribution of states drawn from it,
// so the differences average 0; a wrong ratio drifts them toward the
// distribution that the move keeps instead, along the move's own path. The
// differences spread over that path only, often far narrower than the
// posterior, and a start costs a few moves where a chain needs whole sweeps:
// this check sees a fault that shifts the posterior by a small part of its
// spread, which the comparison of whole chains cannot afford to. The same
// holds for the spread: the squared distances from the posterior mean
// average the same before and after the moves, and a move that adds noise
// where it should draw (or draws too narrowly) changes them.
class MovedFrom {
 public:
  MovedFrom(const Model& m, const std::vector<Tracked>& tracked, int repeats, uint64_t seed,
            double rho_ceiling)
      : m_(m), tracked_(tracked), repeats_(repeats), seed_(seed), rho_ceiling_(rho_ceiling) {}

  // The moves `moves` of a kernel's run, tuned and frozen in its burn-in.
  void add(const KernelRun& run, unsigned moves) {
    kernels_.push_back({run.joint, &run.widths, Series(tracked_.size())});
    kernels_.back().joint.enabled = moves;
  }

  // Moves every kernel's moves from `start`, each from its own stream.
  void from(const Chain& start) {
    prepare_tables(m_, start, start_fast_);
    start_fast_.rho_ceiling = rho_ceiling_;
    before_.resize(tracked_.size());
    starts_at_.resize(tracked_.size());
    for (size_t v = 0; v < tracked_.size(); ++v) {
      before_[v] = tracked_[v].value(start);
      starts_at_[v].push_back(before_[v]);
    }
    for (size_t k = 0; k < kernels_.size(); ++k) {
      Moves& km = kernels_[k];
      Chain c = start;
      c.stream = Stream(seed_ + k, starts_);
      fast_ = start_fast_;
      for (int r = 0; r < repeats_; ++r) joint_moves(m_, c, fast_, km.joint, *km.widths, false);
      for (size_t v = 0; v < tracked_.size(); ++v)
        km.diff[v].push_back(tracked_[v].value(c) - before_[v]);
    }
    ++starts_;
  }

  size_t starts() const { return starts_; }
  // Kernel k's differences of tracked value v, one per start.
  const std::vector<double>& differences(size_t k, size_t v) const { return kernels_[k].diff[v]; }
  // Tracked value v at each start.
  const std::vector<double>& start_values(size_t v) const { return starts_at_[v]; }

 private:
  struct Moves {
    JointMoves joint;
    const Widths* widths;
    Series diff;
  };
  const Model& m_;
  const std::vector<Tracked>& tracked_;
  int repeats_;
  uint64_t seed_;
  double rho_ceiling_;
  std::vector<Moves> kernels_;
  size_t starts_ = 0;
  SweepTables start_fast_, fast_;
  std::vector<double> before_;
  Series starts_at_;
};

// --- The comparisons --------------------------------------------------------

// The regularized incomplete beta function I_x(a, b), from its continued
// fraction (modified Lentz), on the side of x where that converges fast.
double incomplete_beta(double a, double b, double x) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  if (x > (a + 1.0) / (a + b + 2.0)) return 1.0 - incomplete_beta(b, a, 1.0 - x);
  const double tiny = 1e-300;
  const auto guard = [tiny](double v) { return std::fabs(v) < tiny ? tiny : v; };
  double c = 1.0, d = 1.0 / guard(1.0 - (a + b) * x / (a + 1.0)), h = d;
  for (int m = 1; m <= 500; ++m) {
    const double even = m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m));
    d = 1.0 / guard(1.0 + even * d);
    c = guard(1.0 + even / c);
    h *= d * c;
    const double odd = -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1));
    d = 1.0 / guard(1.0 + odd * d);
    c = guard(1.0 + odd / c);
    h *= d * c;
    if (std::fabs(d * c - 1.0) < 1e-15) break;
  }
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  return front * h / a;
}

// Two-sided p-value of a score t referred to Student's t with nu degrees of
// freedom. Monte Carlo errors from a few hundred effective draws are
// themselves uncertain, and a normal reference would overstate scores from
// short chains.
double student_p(double t, double nu) { return incomplete_beta(0.5 * nu, 0.5, nu / (nu + t * t)); }

// Effective sample size, at most the number of draws (an estimate above it
// would only narrow the error bars).
double capped_ess(std::span<const double> x) {
  return std::min(effective_sample_size(x), static_cast<double>(x.size()));
}

// The chain's draws thinned to twice its integrated autocorrelation time
// (n / ESS): close to independent.
std::vector<double> thinned(std::span<const double> x) {
  const double ess = std::max(capped_ess(x), 1.0);
  const size_t spacing = std::max<size_t>(1, static_cast<size_t>(std::ceil(2.0 * x.size() / ess)));
  std::vector<double> out;
  for (size_t t = spacing - 1; t < x.size(); t += spacing) out.push_back(x[t]);
  return out;
}

// The two-sample Kolmogorov-Smirnov test: the largest distance between the
// two empirical distribution functions (ties stepped over together, as
// change points have them), and its asymptotic p-value with Stephens'
// correction for finite samples.
double ks_p(std::vector<double> a, std::vector<double> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  const double na = a.size(), nb = b.size();
  size_t i = 0, j = 0;
  double d = 0.0;
  while (i < a.size() && j < b.size()) {
    const double v = std::min(a[i], b[j]);
    while (i < a.size() && a[i] == v) ++i;
    while (j < b.size() && b[j] == v) ++j;
    d = std::max(d, std::fabs(i / na - j / nb));
  }
  const double ne = std::sqrt(na * nb / (na + nb));
  const double l = (ne + 0.12 + 0.11 / ne) * d;
  if (l < 0.2) return 1.0;
  double p = 0.0;
  for (int k = 1; k <= 100; ++k) {
    const double term = std::exp(-2.0 * k * k * l * l);
    p += (k % 2 == 1 ? 2.0 : -2.0) * term;
    if (term < 1e-16) break;
  }
  return std::clamp(p, 0.0, 1.0);
}

struct Comparison {
  double z = 0.0, z_p = 1.0;  // difference of the chains' means over its Monte Carlo error
  double ks_p = 1.0;          // of the thinned draws
  double moved_z = 0.0, moved_p = 1.0;    // mean difference after the moves alone, likewise
  double spread_z = 0.0, spread_p = 1.0;  // change of the squared distance from the mean, likewise
  bool off(double level) const {
    return z_p < level || ks_p < level || moved_p < level || spread_p < level;
  }
};

// The mean of a series over its Monte Carlo error, and its two-sided p.
std::pair<double, double> mean_score(std::span<const double> d) {
  if (!(sample_sd(d) > 0.0)) return {0.0, 1.0};
  const double n = capped_ess(d);
  const double z = sample_mean(d) / (sample_sd(d) / std::sqrt(n));
  return {z, student_p(z, n - 1)};
}

Comparison compare(std::span<const double> x, std::span<const double> ref,
                   std::span<const double> moved, std::span<const double> starts) {
  Comparison c;
  // Welch's score, the effective sample sizes standing for the counts.
  const double nx = capped_ess(x), nr = capped_ess(ref);
  const double vx = sample_sd(x) * sample_sd(x) / nx, vr = sample_sd(ref) * sample_sd(ref) / nr;
  c.z = (sample_mean(x) - sample_mean(ref)) / std::sqrt(vx + vr);
  c.z_p = student_p(c.z, (vx + vr) * (vx + vr) / (vx * vx / (nx - 1) + vr * vr / (nr - 1)));
  c.ks_p = ks_p(thinned(x), thinned(ref));
  // A value the moves never change (the shape move leaves vara alone) has
  // nothing to show.
  std::tie(c.moved_z, c.moved_p) = mean_score(moved);
  // (x + d - mu)^2 - (x - mu)^2 per start, mu the reference's mean.
  const double mu = sample_mean(ref);
  std::vector<double> spread(moved.size());
  for (size_t i = 0; i < moved.size(); ++i)
    spread[i] = moved[i] * (2.0 * (starts[i] - mu) + moved[i]);
  std::tie(c.spread_z, c.spread_p) = mean_score(spread);
  return c;
}

// --- The test ---------------------------------------------------------------

// With the flat priors on rho and vara the posterior has a tail that does
// not fall off: rho without bound, each animal's value taking up
// -rho log(lambda t) of its record's time (one record per animal), vara
// growing like rho^2, and the mass growing with rho whatever the number of
// records; its entrance lies further out the more the records say. On these
// few hundred records chains whose animals take Newton steps find it within
// the run (rho 17 to 44), and a chain there makes every comparison
// meaningless. So every kernel of a model, the reference's too, samples the
// posterior with rho flat on (0, rho_ceiling] (RunOptions::rho_ceiling),
// which every move must respect: a proper target, many posterior standard
// deviations above the shape the model was drawn with.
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
