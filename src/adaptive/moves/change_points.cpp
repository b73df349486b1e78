#include "adaptive/moves/change_points.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "adaptive/moves/change_point_block.h"

namespace pwsurv {

// Change point k drawn from its conditional over the admissible whole-number
// positions (more than 50 above the change point below and 50 below the one
// above) within `reach` of where it stands, then accepted with probability
// min(1, Z(p) / Z(p')), Z(x) the conditional mass within reach of x: a
// Metropolis-Hastings step whose proposal is the local conditional. With s1
// and s2 the scales of the pieces below and above k, and per distinct time t
// the event weights E_t and the summed risks R_t, the log-likelihood at position p is, up to a
// constant,
//   sum over t <= p of (a_t - b_t)  -  (s1 - s2) p^rho R(>p),
//   a_t = E_t log rhop(k-1) - R_t s1 t^rho,  b_t = E_t log rhop(k) - R_t s2 t^rho,
// R(>p) the risks summed over every time later than p: one pass over the
// positions within twice the reach. It is linear in the R_t, so it holds as
// well with the signed risks of time-dependent stretches (+r at a stretch's
// end, -r at its start; change_point_block.h).
bool change_point_draw(const Model& m, Chain& c, SweepTables& f, ChangePointMoves& cp, int k,
                       int reach) {
  // The window's bounds in 64 bits, as the admissibility check forms them:
  // a change point near the largest time must not wrap around.
  const int64_t first64 = std::max<int64_t>(int64_t{c.tau[k - 1]} + 51, 0);
  const int64_t last64 = std::min(int64_t{c.tau[k + 1]} - 51, change_point_ceiling(m.priors));
  const int64_t at64 = c.tau[k];
  if (first64 > last64 || at64 < first64 || at64 > last64) return false;
  const int32_t at = c.tau[k];
  const int32_t from = static_cast<int32_t>(std::max(first64, at64 - 2 * int64_t{reach}));
  const int32_t to = static_cast<int32_t>(std::min(last64, at64 + 2 * int64_t{reach}));
  const TimedepTable& td = f.td;
  const size_t nt = td.sorted;  // the sorted distinct times (no slots)
  change_point_events(m, f, cp);
  // The relative risks summed per position of the window (from, to] and
  // over the records after it: per block of records, then the blocks added
  // in order. In cp.risk, block b's sums at b * (span + 1): the window's
  // positions from + 1 .. to, then the records after `to`. A record with
  // time-dependent stretches is left to its stretches, added after.
  const int64_t span = int64_t{to} - from;
  const Blocks blocks = blocks_of(1, m.cfg.ndat + 1);
  cp.risk.assign((span + 1) * (blocks.count + 1), 0.0);
  const int32_t* slotted = td.any() ? f.tix.data() : nullptr;
  for_blocks(f.workers, blocks, [&](int b, int64_t lo, int64_t hi) {
    double* sums = cp.risk.data() + (span + 1) * b;
    for (int64_t i = lo; i < hi; ++i) {
      if (slotted && static_cast<size_t>(slotted[i]) >= nt) continue;
      const int32_t t = m.rec.time[i];
      if (t > to)
        sums[span] += c.rr[i];
      else if (t > from)
        sums[t - from - 1] += c.rr[i];
    }
  });
  double* risk_at = cp.risk.data() + (span + 1) * blocks.count;  // the blocks' total
  for (int b = 0; b < blocks.count; ++b)
    for (int64_t p = 0; p <= span; ++p) risk_at[p] += cp.risk[(span + 1) * b + p];
  // Each stretch (s, e] of risk r: +r at e and -r at s (change_point_block.h).
  const auto add_at = [&](int32_t u, double r) {
    const double t = f.times[u];
    if (t > to)
      risk_at[span] += r;
    else if (t > from)
      risk_at[static_cast<int64_t>(t) - from - 1] += r;
  };
  for (size_t s = 0; s < td.from.size(); ++s) {
    const double r = c.rr[td.record[td.slot[s]]] * td.risk[s];
    add_at(td.to[s], r);
    if (td.from[s] >= 0) add_at(td.from[s], -r);
  }
  const double lp = std::pow(c.lambda, c.rho);
  const double s1 = lp * c.rhop[k - 1], s2 = lp * c.rhop[k];
  const double log1 = std::log(c.rhop[k - 1]), log2 = std::log(c.rhop[k]);
  // The first distinct time after `from`, and the risks after it.
  size_t u = std::upper_bound(f.times.begin(), f.times.begin() + nt, static_cast<double>(from)) -
             f.times.begin();
  double later = 0.0;
  for (int64_t p = 0; p <= span; ++p) later += risk_at[p];
  double below = 0.0;  // sum of a_t - b_t over from < t <= p
  std::vector<double>& ll = cp.weights;
  ll.resize(to - from + 1);
  double top = -std::numeric_limits<double>::infinity();
  for (int32_t p = from; p <= to; ++p) {
    for (; u < nt && f.times[u] <= p; ++u) {
      const double risk = risk_at[static_cast<int64_t>(f.times[u]) - from - 1];
      below += cp.events_at[u] * (log1 - log2) - risk * (s1 - s2) * f.tpow[u];
      later -= risk;
    }
    ll[p - from] = below - (s1 - s2) * std::pow(static_cast<double>(p), c.rho) * later;
    top = std::max(top, ll[p - from]);
  }
  if (!std::isfinite(top)) return false;
  for (double& w : ll) w = std::exp(w - top);
  auto mass = [&](int32_t x) {  // Z(x)
    double z = 0.0;
    const int64_t lo = std::max<int64_t>(from, int64_t{x} - reach);
    const int64_t hi = std::min<int64_t>(to, int64_t{x} + reach);
    for (int64_t p = lo; p <= hi; ++p) z += ll[p - from];
    return z;
  };
  const double here = mass(at);
  double pick = here * c.stream.uniform();
  const int32_t lo = static_cast<int32_t>(std::max<int64_t>(from, int64_t{at} - reach));
  const int32_t hi = static_cast<int32_t>(std::min<int64_t>(to, int64_t{at} + reach));
  int32_t chosen = hi;
  for (int32_t p = lo; p <= hi; ++p) {
    pick -= ll[p - from];
    if (pick < 0.0) {
      chosen = p;
      break;
    }
  }
  if (chosen == at) return false;
  if (!(c.stream.uniform() * mass(chosen) < here)) return false;
  c.tau[k] = chosen;
  refresh_baseline(m, c, f);
  return true;
}

}  // namespace pwsurv
