#include "invariance_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

#include "adaptive/sweep/sweep.h"
#include "driver/chain_start.h"
#include "driver/loading.h"
#include "driver/run.h"
#include "random/stream.h"

namespace pwsurv::invariance {
namespace {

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

// Every kRecordEvery-th draw after burn-in is kept (Series).
constexpr int kRecordEvery = 2;

}  // namespace

std::vector<Kernel> kernels_under_test(const Model& m) {
  constexpr unsigned kChangePointDraws = kChangePointMove | kChangePointBlockMove;
  std::vector<Kernel> k = {{"sweep", false, 0, true}};
  for (unsigned bit = 1; bit != 0 && bit <= kAllMoves; bit <<= 1)
    if ((kAllMoves & bit) && (bit != kRelocationMove || m.cfg.nchg >= 2))
      k.push_back({"sweep + " + move_name(bit), true, bit, (bit & kChangePointDraws) == 0});
  k.push_back({"sweep + all moves", true, kAllMoves, false});
  return k;
}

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

KernelRun run_kernel(const Model& m, const Kernel& k, int64_t iterations, uint64_t seed,
                     double rho_ceiling, const std::vector<Tracked>& tracked,
                     const std::function<void(const Chain&)>& visit) {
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

void MovedFrom::add(const KernelRun& run, unsigned moves) {
  kernels_.push_back({run.joint, &run.widths, Series(tracked_.size())});
  kernels_.back().joint.enabled = moves;
}

void MovedFrom::from(const Chain& start) {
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

}  // namespace pwsurv::invariance
