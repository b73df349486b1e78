#include <algorithm>
#include <cmath>

#include "sampler/chain.h"
#include "sampler/change_points.h"
#include "sampler/draws.h"
#include "textio/text_source.h"

namespace pwsurv {

Widths fixed_widths(const Config& cfg) {
  Widths w;
  w.rhop.assign(cfg.nchg + 2, static_cast<double>(0.2f));
  w.tau.assign(cfg.nchg + 2, 10);
  w.b.assign(cfg.neff + cfg.nanim + 1, 1.0);
  return w;
}

namespace {

// The purpose of the time-dependent parameters' starting draws among the
// chain's substreams (random/stream.h); the updates take 1 to 3
// (sampler/exact_sweep.cpp, sampler/timedep.cpp).
constexpr uint64_t kTimedepStartDraws = 4;

template <class Kind>
std::optional<Fault> start_values(const Model& m, Chain& c, size_t chain) {
  const Config& cfg = m.cfg;
  const Records& rec = m.rec;
  const int nchg = cfg.nchg;
  const int nsol = cfg.neff + cfg.nanim;
  const double small_var = static_cast<double>(0.2f);

  // Storage: at least the five change points and multipliers of the trace
  // line and the six solutions of the progress line; unused positions stay 0.
  c.rhop.assign(std::max(nchg + 2, 6), 0.0);
  c.tau.assign(std::max(nchg + 3, 6), 0);
  c.rhopm.assign(nchg + 2, 0.0);
  c.taum.assign(nchg + 3, 0.0);
  c.b.assign(std::max(nsol, 6) + 1, 0.0);
  c.b_mean.assign(nsol + 1, 0.0);
  c.rr.assign(cfg.ndat + 1, 0.0);
  c.varr.assign(std::max(cfg.nran, 2) + 1, 0.0);
  c.tau_stuck_warned.assign(nchg + 2, 0);
  c.tau[nchg + 2] = rec.largest_time;

  double u;
  auto draw = [&c](double& to) { to = draw_uniform<Kind>(c); };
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
    const int m_events = static_cast<int>(std::count(event.begin(), event.end(), 1));
    if (start.empty())
      return Fault{cfg.datfile.empty() ? "data file" : trim_name(cfg.datfile), 0,
                   "the data hold " + std::to_string(m_events) +
                       " observed events (event code 1), " + "but " + std::to_string(nchg) +
                       " change points need at least " + std::to_string(nchg + 1)};
    for (int k = 2; k <= nchg + 1; ++k) c.tau[k] = start[k - 2];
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

  // pwsurv-adaptive's time-dependent parameters start uniform on
  // (-0.5, 0.5), as the other effects do, each chain at its own values
  // (a fixed effect's level 1 stays 0), with their variances at 1. They draw
  // from a substream of their own, so that the chain's own sequence, and
  // with it a run without them, draws what it always drew.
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

  c.llm = 0.0;
  c.rhom = 0.0;
  c.lambdam = 0.0;
  c.rhopm[1] = 1.0;
  c.taum[1] = 0.0;
  c.taum[nchg + 2] = c.tau[nchg + 2];

  // Relative risks: the animal's effect, plus every effect row's values,
  // then the exponential.
  for (int i = 1; i <= cfg.ndat; ++i) c.rr[i] = c.b[cfg.neff + rec.iden[i]];
  for (int j = 1; j <= cfg.neff; ++j) {
    RowView r = row_of(m.a, cfg.nanim + j);
    for (int64_t e = 0; e < r.size; ++e) {
      double x = r.val[e];
      c.rr[r.col[e]] = c.rr[r.col[e]] + x * c.b[j];
    }
  }
  for (int i = 1; i <= cfg.ndat; ++i) c.rr[i] = std::exp(c.rr[i]);
  return std::nullopt;
}

}  // namespace

std::optional<Fault> start_chain(const Model& m, Chain& c) {
  return start_values<Legacy>(m, c, 0);
}

std::optional<Fault> start_chain_exact(const Model& m, Chain& c, size_t chain) {
  return start_values<Exact>(m, c, chain);
}

}  // namespace pwsurv
