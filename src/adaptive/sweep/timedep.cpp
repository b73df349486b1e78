// pwsurv-adaptive's updates of the time-dependent parameters. A parameter
// enters only the stretches listed for it (TimedepTable::use_*), so its
// conditional log-likelihood is a sum over those: for each, the risk of its
// record times exp(eta_s) times the baseline's cumulative hazard over the
// stretch, and, where the stretch is its record's last, the event's term.
#include <cmath>
#include <string>

#include "adaptive/prior_terms.h"
#include "adaptive/sweep/draws.h"
#include "adaptive/sweep/sweep.h"

namespace pwsurv {

namespace {

// The purpose of the parameters' substreams (random/stream.h); the effects
// and animals take 1 and 2 (adaptive/sweep/sweep.cpp), the starting values
// 4 (adaptive/sweep/start.cpp).
constexpr uint64_t kTimedepDraws = 3;

// Whether stretch s is the last of its record: its terms are those in force
// at the record's time.
bool last_of_record(const TimedepTable& td, int64_t s) {
  return td.first[static_cast<size_t>(td.slot[s]) + 1] - 1 == s;
}

double stretch_width(const TimedepTable& td, const std::vector<double>& h, int64_t s) {
  return h[td.to[s]] - (td.from[s] >= 0 ? h[td.from[s]] : 0.0);
}

bool update_parameter(const Model& m, Chain& c, SweepTables& f, const Widths& w, int p, int random,
                      Stream& draws) {
  TimedepTable& td = f.td;
  const double was = c.td[p];
  const double prop = w.td[p] * (draws.uniform() - 0.5) + was;
  const double step = prop - was;
  double llold = 0.0, llnew = 0.0;
  for (int64_t k = td.use_first[p]; k < td.use_first[p + 1]; ++k) {
    const int64_t s = td.use_stretch[k];
    const double x = td.use_x[k];
    const int i = td.record[td.slot[s]];
    const double exposure = c.rr[i] * stretch_width(td, f.cur.h, s);
    llold -= td.risk[s] * exposure;
    llnew -= std::exp(td.eta[s] + x * step) * exposure;
    if (last_of_record(td, s) && m.rec.event[i] == 1) {
      llold += x * was;
      llnew += x * prop;
    }
  }
  if (random > 0) {
    llold -= (was * was) / (c.tdvarr[random] + c.tdvarr[random]);
    llnew -= (prop * prop) / (c.tdvarr[random] + c.tdvarr[random]);
  } else if (!m.priors.timedep.flat) {
    llold += log_density(m.priors.timedep, was);
    llnew += log_density(m.priors.timedep, prop);
  }
  decide(llold, llnew, c.td[p], prop, draws);
  if (c.td[p] == was) return false;
  // The stretches' terms again from the parameters (no running sums that
  // drift), then the slots of their records.
  int32_t last_slot = -1;
  for (int64_t k = td.use_first[p]; k < td.use_first[p + 1]; ++k) {
    const int64_t s = td.use_stretch[k];
    double eta = 0.0;
    for (int64_t t = td.term_first[s]; t < td.term_first[s + 1]; ++t)
      eta += c.td[td.term_par[t]] * td.term_x[t];
    td.eta[s] = eta;
    td.risk[s] = std::exp(eta);
  }
  for (int64_t k = td.use_first[p]; k < td.use_first[p + 1]; ++k) {
    const int32_t r = td.slot[td.use_stretch[k]];
    if (r == last_slot) continue;  // the uses run in stretch order: a record's together
    last_slot = r;
    double sum = 0.0;
    for (int64_t s = td.first[r]; s < td.first[r + 1]; ++s)
      sum += td.risk[s] * stretch_width(td, f.cur.h, s);
    f.cur.h[td.sorted + r] = sum;
  }
  return true;
}

}  // namespace

std::optional<Fault> update_timedep(const Model& m, Chain& c, SweepTables& f, const Widths& w,
                                    Acceptance& taken) {
  const Config& cfg = m.cfg;
  if (!f.td.any()) return std::nullopt;
  taken.td.assign(cfg.ntdpar + 1, 0);
  int32_t reference = 1;  // the parameter of the current fixed effect's level 1
  std::vector<char> is_reference(cfg.ntdpar + 1, 0);
  for (int e = 1; e <= cfg.ntdf; ++e) {
    is_reference[reference] = 1;
    reference += cfg.ntdlev[e];
  }
  for (int p = 1; p <= cfg.ntdpar; ++p) {
    if (is_reference[p]) continue;  // level 1 of a fixed effect stays 0
    Stream draws = c.stream.substream(kTimedepDraws, c.iter, p);
    taken.td[p] = update_parameter(m, c, f, w, p, timedep_random_of(cfg, p), draws);
  }
  // Each random effect's variance from its levels, as the other random
  // effects' are drawn.
  int32_t first = cfg.ntdfeq + cfg.ntdc;
  for (int r = 1; r <= cfg.ntdr; ++r) {
    const int levels = cfg.ntdlev[cfg.ntdf + r];
    double s = 0.0;
    for (int p = first + 1; p <= first + levels; ++p) s = c.td[p] * c.td[p] + s;
    const VarianceDraw v = variance_draw(m.priors.tdvarr, s, levels);
    const double nu = v.nu, scale = v.scale;
    if (!(scale > 0) || !(nu > 0) || !std::isfinite(scale))
      return Fault{"", 0,
                   "the variance of time-dependent random effect " + std::to_string(r) +
                       " cannot be drawn: its scale and degrees of freedom must be positive "
                       "and finite; the chain stops",
                   FaultKind::numerical};
    c.tdvarr[r] = c.stream.scaled_inv_chi_square(scale, nu);
    first += levels;
  }
  return std::nullopt;
}

}  // namespace pwsurv
