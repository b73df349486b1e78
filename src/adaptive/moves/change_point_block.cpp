#include "adaptive/moves/change_point_block.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "adaptive/prior_terms.h"
#include "parallel/blocks.h"

namespace pwsurv {

size_t record_time_index(const SweepTables& f, int i) {
  const size_t u = static_cast<size_t>(f.tix[i]);
  if (u < f.td.sorted) return u;
  const TimedepTable& td = f.td;
  return static_cast<size_t>(td.to[td.first[u - td.sorted + 1] - 1]);  // its last stretch's end
}

void change_point_events(const Model& m, const SweepTables& f, ChangePointMoves& cp) {
  if (cp.events_at.size() == f.td.sorted) return;
  cp.events_at.assign(f.td.sorted, 0.0);
  for (int i = 1; i <= m.cfg.ndat; ++i) cp.events_at[record_time_index(f, i)] += m.rec.event[i];
}

void change_point_sums(const Model& m, const Chain& c, const SweepTables& f, ChangePointMoves& cp) {
  const TimedepTable& td = f.td;
  const size_t nt = td.sorted;
  change_point_events(m, f, cp);
  // The records in blocks of at least 8 per distinct time, each block's sums
  // per time of its own, added in block order: the blocks' sums cost at most
  // an eighth of the records' (a set of few records is one block, summed in
  // record order).
  blocked_slot_sums(f.workers, 1, int64_t{m.cfg.ndat} + 1,
                    std::max<int64_t>(kLeastBlock, 8 * static_cast<int64_t>(nt)), nt, cp.risk_parts,
                    cp.risk, [&](double* sums, int64_t lo, int64_t hi) {
                      for (int64_t i = lo; i < hi; ++i)
                        if (static_cast<size_t>(f.tix[i]) < nt) sums[f.tix[i]] += c.rr[i];
                    });
  if (!td.any()) return;
  // Each stretch (s, e] of risk r adds r (H(e) - H(s)): +r at e, -r at s.
  for (size_t s = 0; s < td.from.size(); ++s) {
    const double r = c.rr[td.record[td.slot[s]]] * td.risk[s];
    cp.risk[td.to[s]] += r;
    if (td.from[s] >= 0) cp.risk[td.from[s]] -= r;
  }
}

namespace {

// log Gamma(x) without touching the C library's shared sign (signgam), which
// std::lgamma writes: chains on other threads call this at the same time.
double log_gamma(double x) {
  int sign = 0;
  return ::lgamma_r(x, &sign);
}

// The gamma shape of piece `piece`'s scale with `events` events in it.
double shape_of(int piece, double events, int nchg) {
  return piece == 1 ? events - nchg : events + 1.0;
}

// The events and the risk-weighted shares of t^rho of every piece, for the
// chain's change points, with `tpow` holding t^rho per distinct time: E_j
// and A_j of the header, j = 1..nchg+1.
void piece_sums_at(const Chain& c, const SweepTables& f, const ChangePointMoves& cp, int nchg,
                   double rho, const std::vector<double>& tpow, std::vector<double>& events,
                   std::vector<double>& exposure) {
  events.assign(nchg + 2, 0.0);
  exposure.assign(nchg + 2, 0.0);
  std::vector<double> taupow(nchg + 2);
  for (int p = 1; p <= nchg + 1; ++p) taupow[p] = std::pow(static_cast<double>(c.tau[p]), rho);
  int piece = 1;
  for (size_t u = 0; u < f.td.sorted; ++u) {
    while (piece < nchg + 1 && f.times[u] > c.tau[piece + 1]) ++piece;
    events[piece] += cp.events_at[u];
    exposure[piece] += cp.risk[u] * (tpow[u] - taupow[piece]);
    // Every piece below holds this record's whole width.
    for (int q = 1; q < piece; ++q) exposure[q] += cp.risk[u] * (taupow[q + 1] - taupow[q]);
  }
}

// The same at the chain's rho.
void piece_sums(const Chain& c, const SweepTables& f, const ChangePointMoves& cp, int nchg,
                std::vector<double>& events, std::vector<double>& exposure) {
  piece_sums_at(c, f, cp, nchg, c.rho, f.tpow, events, exposure);
}

// The model's priors on the baseline over the flat ones at the chain's state.
double baseline_now(const Model& m, const Chain& c) {
  return baseline_prior(m.priors, c.rho, c.lambda, c.rhop.data(), m.cfg.nchg);
}

// Every piece's scale s_j from its gamma given the change points, and
// lambda and the multipliers from them; the fast tables follow. The draw is
// exact under the flat priors; the model's priors on the baseline take it as
// a second stage (adaptive/prior_terms.h), `prior_before` their log over the
// flat ones at the state the move started from. False (the chain's scales
// untouched) when a scale falls beyond the doubles or the second stage
// refuses.
bool draw_scales(const Model& m, Chain& c, SweepTables& f, ChangePointMoves& cp, int nchg,
                 double prior_before) {
  piece_sums(c, f, cp, nchg, cp.piece_events, cp.piece_exposure);
  std::vector<double>& scale = cp.piece_scale;
  scale.assign(nchg + 2, 0.0);
  for (int p = 1; p <= nchg + 1; ++p)
    scale[p] = c.stream.gamma(shape_of(p, cp.piece_events[p], nchg)) / cp.piece_exposure[p];
  const double lambda = std::exp(std::log(scale[1]) / c.rho);
  bool sound = lambda > 0.0 && std::isfinite(lambda);
  for (int p = 2; p <= nchg + 1; ++p) sound = sound && scale[p] > 0.0 && std::isfinite(scale[p]);
  if (!sound) return false;
  for (int p = 2; p <= nchg + 1; ++p) scale[p] = scale[p] / scale[1];
  const bool flat = baseline_flat(m.priors);
  const double change =
      flat ? 0.0 : baseline_prior(m.priors, c.rho, lambda, scale.data(), nchg) - prior_before;
  if (!prior_stage(flat, change, [&] { return c.stream.uniform(); })) return false;
  c.lambda = lambda;
  for (int p = 2; p <= nchg + 1; ++p) c.rhop[p] = scale[p];
  baseline_with_slots(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), nchg, f.tpow, f.cur);
  f.log_tl_lambda = -1.0;
  return true;
}

// The change points other than k, the ends (1 and nchg + 2) included, in
// order.
std::vector<int32_t> others_than(const Chain& c, int nchg, int k) {
  std::vector<int32_t> others;
  for (int q = 1; q <= nchg + 2; ++q)
    if (q != k) others.push_back(c.tau[q]);
  return others;
}

// The change points 1 .. nchg + 2 from `others` with `position` put in gap
// g, between others[g] and others[g + 1], where it is change point g + 2.
void place(std::vector<int32_t>& tau, int nchg, const std::vector<int32_t>& others, int g,
           int32_t position) {
  const int placed = g + 2;
  for (int q = 1; q <= nchg + 2; ++q)
    tau[q] = q < placed ? others[q - 1] : q == placed ? position : others[q - 2];
}

// log p for every whole-number position up to `last`, kept across moves.
const std::vector<double>& log_positions(ChangePointMoves& cp, int64_t last) {
  std::vector<double>& log_p = cp.log_position;
  for (int64_t p = static_cast<int64_t>(log_p.size()); p <= last; ++p)
    log_p.push_back(p > 0 ? std::log(static_cast<double>(p)) : 0.0);
  return log_p;
}

}  // namespace

bool change_point_mass(const Model& m, const Chain& c, const SweepTables& f, ChangePointMoves& cp,
                       int k, PositionMass& out) {
  const int nchg = m.cfg.nchg;
  const int64_t lo = c.tau[k - 1], hi = c.tau[k + 1];
  const int64_t first = std::max<int64_t>(lo + 51, 1);
  const int64_t last = std::min(hi - 51, change_point_ceiling(m.priors));
  if (first > last || last - first >= kMostPositions) return false;
  const double lo_pow = std::pow(static_cast<double>(lo), c.rho);
  const double hi_pow = std::pow(static_cast<double>(hi), c.rho);
  const size_t nt = f.td.sorted;  // the sorted distinct times (no slots)
  constexpr double kMinus = -std::numeric_limits<double>::infinity();

  // Over the two pieces (lo, p] and (p, hi]: the events in both, and the
  // risk summed over the times past hi, whose records cross both whole.
  // (With time-dependent stretches the risks per time are signed, see
  // change_point_sums; every sum here is linear in them.)
  double events_in = 0.0, risk_past = 0.0, upper_tpow = 0.0, risk_after = 0.0;
  size_t u = std::upper_bound(f.times.begin(), f.times.begin() + nt, static_cast<double>(lo)) -
             f.times.begin();
  for (size_t v = u; v < nt; ++v) {
    if (f.times[v] <= hi) {
      events_in += cp.events_at[v];
      upper_tpow += cp.risk[v] * f.tpow[v];
    } else {
      risk_past += cp.risk[v];
    }
    risk_after += cp.risk[v];
  }
  upper_tpow += risk_past * hi_pow;

  // The positions fall into segments on which no record time lies between
  // them: p in [t_u, t_u+1 - 1]. On a segment the shapes and the risk past p
  // hold still, and with x = p^rho the log-mass
  //   log Gamma(a_low) + log Gamma(a_up) - a_low log(low + R x) - a_up log(up - R x)
  // is convex in x, whatever the sign of R (each log term's second
  // derivative is a R^2 / exposure^2 > 0, and both exposures, linear in x,
  // are positive over the segment when they are at its ends): its largest
  // value lies at one end of the segment. A first
  // pass forms each segment's sums and ends; the second fills in the
  // positions of the segments whose ends come within kNegligible of the
  // largest mass (elsewhere exp(mass - top) adds nothing to the total's
  // doubles).
  struct Segment {
    int64_t from, to;
    double gammas, a_low, a_up, low, up, risk;
  };
  std::vector<Segment> segments;
  // log p from a table kept across moves, while the times are small enough.
  const std::vector<double>* log_p = last < kMostPositions ? &log_positions(cp, last) : nullptr;
  const auto mass_at = [&](const Segment& g, int64_t p) {
    const double log_position = log_p ? (*log_p)[p] : std::log(static_cast<double>(p));
    const double ppow = std::exp(c.rho * log_position);
    const double exposure_low = g.low + g.risk * ppow, exposure_up = g.up - g.risk * ppow;
    if (!(g.a_low > 0.0 && g.a_up > 0.0 && exposure_low > 0.0 && exposure_up > 0.0)) return kMinus;
    return g.gammas - g.a_low * std::log(exposure_low) - g.a_up * std::log(exposure_up);
  };
  // Running sums below p: events, and the risk-weighted t^rho - lo^rho.
  double events_below = 0.0, exposure_below = 0.0;
  for (int64_t p = first; p <= last;) {
    for (; u < nt && f.times[u] <= p; ++u) {
      events_below += cp.events_at[u];
      exposure_below += cp.risk[u] * (f.tpow[u] - lo_pow);
      upper_tpow -= cp.risk[u] * f.tpow[u];
      risk_after -= cp.risk[u];
    }
    const int64_t to =
        u < nt ? std::min<int64_t>(last, static_cast<int64_t>(f.times[u]) - 1) : last;
    Segment g{p, to, 0.0, shape_of(k - 1, events_below, nchg),
              shape_of(k, events_in - events_below, nchg),
              // risk_after: the risk summed over the times past p, whose
              // records cross (lo, p] whole and enter (p, hi] at p.
              exposure_below - risk_after * lo_pow, upper_tpow, risk_after};
    // log Gamma changes only where the events below p do.
    if (!segments.empty() && segments.back().a_low == g.a_low)
      g.gammas = segments.back().gammas;
    else if (g.a_low > 0.0 && g.a_up > 0.0)
      g.gammas = log_gamma(g.a_low) + log_gamma(g.a_up);
    segments.push_back(g);
    p = to + 1;
  }
  out.first = static_cast<int32_t>(first);
  out.log_mass.assign(last - first + 1, kMinus);
  double top = kMinus;
  for (const Segment& g : segments) {
    out.log_mass[g.from - first] = mass_at(g, g.from);
    out.log_mass[g.to - first] = mass_at(g, g.to);
    top = std::max({top, out.log_mass[g.from - first], out.log_mass[g.to - first]});
  }
  if (top == kMinus) return false;
  constexpr double kNegligible = 40.0;
  for (const Segment& g : segments) {
    if (std::max(out.log_mass[g.from - first], out.log_mass[g.to - first]) < top - kNegligible)
      continue;
    for (int64_t p = g.from + 1; p < g.to; ++p) out.log_mass[p - first] = mass_at(g, p);
  }
  out.top = top;
  return true;
}

bool change_point_block(const Model& m, Chain& c, SweepTables& f, ChangePointMoves& cp, int k) {
  const int nchg = m.cfg.nchg;
  change_point_sums(m, c, f, cp);
  if (int64_t{c.tau[k + 1]} - c.tau[k - 1] - 101 >= kMostPositions) {
    if (!cp.block_too_wide_warned) {
      cp.block_too_wide_warned = true;
      c.warnings.push_back(
          "change point " + std::to_string(k) + " can lie anywhere in " +
          std::to_string(int64_t{c.tau[k + 1]} - c.tau[k - 1] - 101) +
          " whole-number times, more than the " + std::to_string(kMostPositions) +
          " over which it is drawn with the baseline's scale: it moves only locally, and a chain "
          "may stay in a minor mode; count the times in a coarser unit (days rather than hours)");
    }
    return false;
  }
  PositionMass mass;
  if (!change_point_mass(m, c, f, cp, k, mass)) return false;
  // Every other piece's shape must be positive too (it does not depend on
  // where change point k goes): otherwise its scale has no proper
  // conditional and the move is not made.
  piece_sums(c, f, cp, nchg, cp.piece_events, cp.piece_exposure);
  for (int p = 1; p <= nchg + 1; ++p)
    if (p != k && p != k - 1 && !(shape_of(p, cp.piece_events[p], nchg) > 0.0)) return false;

  double total = 0.0;
  for (double& w : mass.log_mass) {
    w = w < mass.top - 40.0 ? 0.0 : std::exp(w - mass.top);
    total += w;
  }
  double pick = total * c.stream.uniform();
  size_t chosen = 0;
  for (size_t p = 0; p < mass.log_mass.size(); ++p) {
    if (mass.log_mass[p] == 0.0) continue;
    chosen = p;  // the last admissible position, should rounding leave pick >= 0
    pick -= mass.log_mass[p];
    if (pick < 0.0) break;
  }
  const int32_t was = c.tau[k];
  c.tau[k] = mass.first + static_cast<int32_t>(chosen);
  if (!draw_scales(m, c, f, cp, nchg, baseline_now(m, c))) {
    c.tau[k] = was;
    return false;
  }
  return c.tau[k] != was;
}

bool relocation_mass(const Model& m, Chain& c, const SweepTables& f, ChangePointMoves& cp, int k,
                     RelocationMass& out) {
  const int nchg = m.cfg.nchg;
  constexpr double kMinus = -std::numeric_limits<double>::infinity();
  const std::vector<int32_t> others = others_than(c, nchg, k);
  out.gaps.assign(nchg, PositionMass{});
  out.top = kMinus;
  // The chain's change points take the placements with k's position in
  // each gap in turn, and are put back as they were at the end.
  const std::vector<int32_t> was = c.tau;
  std::vector<double> events, exposure;
  for (int g = 0; g < nchg; ++g) {
    // In gap g the change point taken out is number g + 2; its own position
    // does not enter the mass.
    const int placed = g + 2;
    place(c.tau, nchg, others, g, others[g] + 51);
    PositionMass& gap = out.gaps[g];
    if (c.tau[placed] > c.tau[placed + 1] - 51 || !change_point_mass(m, c, f, cp, placed, gap)) {
      gap = PositionMass{};
      continue;
    }
    // The pieces the position does not split: the same whatever it is.
    piece_sums(c, f, cp, nchg, events, exposure);
    double rest = 0.0;
    for (int p = 1; p <= nchg + 1; ++p) {
      if (p == placed - 1 || p == placed) continue;
      const double a = shape_of(p, events[p], nchg);
      rest =
          a > 0.0 && exposure[p] > 0.0 ? rest + (log_gamma(a) - a * std::log(exposure[p])) : kMinus;
    }
    if (rest == kMinus) {
      gap = PositionMass{};
      continue;
    }
    for (double& w : gap.log_mass) w += rest;
    gap.top += rest;
    out.top = std::max(out.top, gap.top);
  }
  c.tau = was;
  return out.top != kMinus;
}

bool change_point_relocation(const Model& m, Chain& c, SweepTables& f, ChangePointMoves& cp) {
  const int nchg = m.cfg.nchg;
  if (nchg < 2 || int64_t{c.tau[nchg + 2]} - c.tau[1] >= kMostPositions) return false;
  const int k = 2 + std::min(nchg - 1, static_cast<int>(c.stream.uniform() * nchg));
  change_point_sums(m, c, f, cp);
  RelocationMass mass;
  if (!relocation_mass(m, c, f, cp, k, mass)) return false;
  double total = 0.0;
  for (PositionMass& gap : mass.gaps)
    for (double& w : gap.log_mass) {
      w = w < mass.top - 40.0 ? 0.0 : std::exp(w - mass.top);
      total += w;
    }
  double pick = total * c.stream.uniform();
  int chosen_gap = -1;
  int32_t chosen = 0;
  for (int g = 0; g < nchg && pick >= 0.0; ++g) {
    const PositionMass& gap = mass.gaps[g];
    for (size_t p = 0; p < gap.log_mass.size(); ++p) {
      if (gap.log_mass[p] == 0.0) continue;
      // The last admissible position, should rounding leave pick >= 0.
      chosen_gap = g;
      chosen = gap.first + static_cast<int32_t>(p);
      pick -= gap.log_mass[p];
      if (pick < 0.0) break;
    }
  }
  if (chosen_gap < 0) return false;
  const std::vector<int32_t> was = c.tau;
  place(c.tau, nchg, others_than(c, nchg, k), chosen_gap, chosen);
  if (!draw_scales(m, c, f, cp, nchg, baseline_now(m, c))) {
    c.tau = was;
    return false;
  }
  return c.tau != was;
}

bool scales_draw(const Model& m, Chain& c, SweepTables& f, ChangePointMoves& cp) {
  const int nchg = m.cfg.nchg;
  change_point_sums(m, c, f, cp);
  piece_sums(c, f, cp, nchg, cp.piece_events, cp.piece_exposure);
  for (int p = 1; p <= nchg + 1; ++p)
    if (!(shape_of(p, cp.piece_events[p], nchg) > 0.0) || !(cp.piece_exposure[p] > 0.0))
      return false;
  return draw_scales(m, c, f, cp, nchg, baseline_now(m, c));
}

bool collapsed_shape_move(const Model& m, Chain& c, SweepTables& f, ChangePointMoves& cp,
                          const RecordTotals& t, double rho_new) {
  const int nchg = m.cfg.nchg;
  if (!(rho_new > 0.0) || !(rho_new <= f.rho_ceiling)) return false;
  change_point_sums(m, c, f, cp);
  std::vector<double> events, exposure, exposure_new;
  piece_sums_at(c, f, cp, nchg, c.rho, f.tpow, events, exposure);
  blocked_for(f.workers, 0, static_cast<int64_t>(f.times.size()), [&](int64_t lo, int64_t hi) {
    for (int64_t u = lo; u < hi; ++u) f.tpow_new[u] = std::exp(rho_new * f.log_times[u]);
  });
  piece_sums_at(c, f, cp, nchg, rho_new, f.tpow_new, events, exposure_new);
  // (E - 1) log rho + (rho - 1) sum of d log t - sum over pieces of a_j log A_j.
  double ratio =
      (t.events - 1.0) * (std::log(rho_new) - std::log(c.rho)) + (rho_new - c.rho) * t.events_log_t;
  for (int p = 1; p <= nchg + 1; ++p) {
    const double a = shape_of(p, events[p], nchg);
    if (!(a > 0.0) || !(exposure[p] > 0.0) || !(exposure_new[p] > 0.0)) return false;
    ratio -= a * (std::log(exposure_new[p]) - std::log(exposure[p]));
  }
  if (!(std::log(c.stream.uniform()) < ratio)) return false;
  const double rho = c.rho, prior_before = baseline_now(m, c);
  c.rho = rho_new;
  std::swap(f.tpow, f.tpow_new);
  if (!draw_scales(m, c, f, cp, nchg, prior_before)) {
    c.rho = rho;
    std::swap(f.tpow, f.tpow_new);
    return false;
  }
  return true;
}

}  // namespace pwsurv
