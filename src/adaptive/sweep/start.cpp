// pwsurv-adaptive's starting values.
#include <algorithm>
#include <span>

#include "adaptive/sweep/sweep.h"
#include "sampler/change_points.h"

namespace pwsurv {

namespace {

// The purpose of the time-dependent parameters' starting draws among the
// chain's substreams (random/stream.h); the updates take 1 to 3
// (adaptive/sweep/sweep.cpp, adaptive/sweep/timedep.cpp).
constexpr uint64_t kTimedepStartDraws = 4;

}  // namespace

std::optional<Fault> start_adaptive_chain(const Model& m, Chain& c, size_t chain) {
  const Config& cfg = m.cfg;
  const Records& rec = m.rec;
  const int nchg = cfg.nchg;
  const int nsol = cfg.neff + cfg.nanim;
  const double small_var = static_cast<double>(0.2f);
  size_chain(m, c);

  double u;
  auto draw = [&c](double& to) { to = c.stream.uniform(); };
  draw(u);
  c.rho = (u + u) + 0.5;
  draw(u);
  c.lambda = u / 1000.0;
  c.rhop[1] = 1.0;
  for (int k = 2; k <= nchg + 1; ++k) {
    draw(u);
    c.rhop[k] = u + u;
  }

  c.tau[1] = 0;
  if (nchg > 0) {
    const std::span<const int32_t> time(rec.time.data() + 1, cfg.ndat);
    const std::span<const int32_t> event(rec.event.data() + 1, cfg.ndat);
    const std::vector<int32_t> start =
        chain == 0 ? starting_change_points(time, event, nchg)
                   : dispersed_change_points(time, event, nchg, chain_offset(chain));
    if (auto f = set_change_points(m, c, start)) return f;
    // Within the prior's bound, when it has one: from the top down, each at
    // most the bound, and more than 50 below the one above.
    int64_t highest = change_point_ceiling(m.priors);
    for (int k = nchg + 1; k >= 2 && highest < INT64_MAX; --k) {
      if (c.tau[k] > highest) c.tau[k] = static_cast<int32_t>(highest);
      highest = int64_t{c.tau[k]} - 51;
    }
  }

  for (int j = 1; j <= nsol; ++j) {
    draw(u);
    c.b[j] = u - 0.5;
  }
  draw(u);
  c.vara = (u + u) + small_var;
  for (int k = 1; k <= cfg.nran; ++k) {
    draw(u);
    c.varr[k] = (u + u) + small_var;
  }

  // The time-dependent parameters start uniform on (-0.5, 0.5), as the
  // other effects do, each chain at its own values (a fixed effect's level 1
  // stays 0), with their variances at 1. They draw from a substream of their
  // own, so that the chain's own sequence, and with it a run without them,
  // draws what it always drew.
  if (cfg.ntdpar > 0) {
    c.td.assign(cfg.ntdpar + 1, 0.0);
    c.td_mean.assign(cfg.ntdpar + 1, 0.0);
    c.tdvarr.assign(cfg.ntdr + 1, 1.0);
    std::vector<char> reference(cfg.ntdpar + 1, 0);
    for (int e = 1; e <= cfg.ntdf; ++e) reference[timedep_parameter(cfg, e, 1)] = 1;
    Stream draws = c.stream.substream(kTimedepStartDraws, 0, 0);
    for (int p = 1; p <= cfg.ntdpar; ++p)
      if (!reference[p]) c.td[p] = draws.uniform() - 0.5;
  }

  start_sums_and_risks(m, c);
  return std::nullopt;
}

}  // namespace pwsurv
