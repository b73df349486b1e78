#include "adaptive/sweep/updates.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "adaptive/prior_terms.h"
#include "adaptive/sweep/draws.h"
#include "parallel/blocks.h"
#include "sampler/paired_sums.h"

namespace pwsurv {

namespace {

// The current value's and the proposal's log-likelihood accumulate side by
// side: lane 0 llold, lane 1 llnew (sampler/paired_sums.h).
using paired::both;
using paired::new_of;
using paired::old_of;
using paired::pair;
using Pair = paired::Pair;
// Two sums carried apart (the current value's and the proposal's).
using Sums = Lanes<2>;

// A sum over the records 1..ndat, part(lo, hi) summing records lo..hi-1, in
// blocks on the chain's threads, added in block order (parallel/blocks.h).
template <class T, class Part>
T over_records(const Model& m, const SweepTables& f, Part&& part) {
  return blocked_sum<T>(f.workers, 1, m.cfg.ndat + 1, part);
}

// t^rho for every distinct time, each on its own, so the result is the same
// whichever threads form it: e^(rho log t) from the logs kept in the tables.
void time_powers(const SweepTables& f, double rho, std::vector<double>& out) {
  blocked_for(f.workers, 0, static_cast<int64_t>(f.times.size()), [&](int64_t lo, int64_t hi) {
    for (int64_t u = lo; u < hi; ++u) out[u] = std::exp(rho * f.log_times[u]);
  });
}

}  // namespace

bool update_rho(const Model& m, Chain& c, SweepTables& f, const Widths& w) {
  const Records& rec = m.rec;
  const double jacobian = log_step(c, w.rho);
  const double prop = c.rho * std::exp(jacobian);
  if (!(prop <= f.rho_ceiling)) return false;
  // log(t lambda) changes only with lambda: formed again only when it moved.
  std::vector<double>& log_tl = f.log_tl;
  if (f.log_tl_lambda != c.lambda || !(c.lambda > 0)) {
    const double log_lambda = std::log(c.lambda);
    blocked_for(f.workers, 0, static_cast<int64_t>(f.times.size()), [&](int64_t lo, int64_t hi) {
      for (int64_t u = lo; u < hi; ++u) log_tl[u] = f.log_times[u] + log_lambda;
    });
    f.log_tl_lambda = c.lambda;
  }
  time_powers(f, prop, f.tpow_new);
  baseline_with_slots(f, prop, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow_new,
                      f.prop);
  const Pair logs = pair(std::log(c.rho), std::log(prop));
  const Pair shape_less_one = pair(c.rho - 1.0, prop - 1.0);
  const Pair ll = over_records<Pair>(m, f, [&](int64_t lo, int64_t hi) {
    Pair part = both(0.0);
    for (int64_t i = lo; i < hi; ++i) {
      const int32_t u = f.tix[i];
      const Pair d = both(rec.event[i]);
      part = logs * d + part;
      part = both(log_tl[u]) * (shape_less_one * d) + part;
      part = part - pair(f.cur.h[u], f.prop.h[u]) * both(c.rr[i]);
    }
    return part;
  });
  decide(old_of(ll) + rho_prior(m.priors, c.rho), new_of(ll) + jacobian + rho_prior(m.priors, prop),
         c.rho, prop, c.stream);
  const bool taken = c.rho == prop;
  if (taken) {
    std::swap(f.tpow, f.tpow_new);
    std::swap(f.cur, f.prop);
  }
  return taken;
}

bool update_lambda(const Model& m, Chain& c, SweepTables& f, const Widths& w) {
  const Records& rec = m.rec;
  const double prop = c.lambda * std::exp(log_step(c, w.lambda));
  baseline_with_slots(f, c.rho, prop, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow, f.prop);
  const Pair logs = pair(std::log(c.lambda), std::log(prop));
  const Pair shape_less_one = both(c.rho - 1.0);
  const Pair ll = over_records<Pair>(m, f, [&](int64_t lo, int64_t hi) {
    Pair part = both(0.0);
    for (int64_t i = lo; i < hi; ++i) {
      const int32_t u = f.tix[i];
      const Pair d = both(rec.event[i]);
      part = logs * d + part;
      part = logs * (shape_less_one * d) + part;
      part = part - pair(f.cur.h[u], f.prop.h[u]) * both(c.rr[i]);
    }
    return part;
  });
  // The moves' prior on lambda is flat on log lambda (a flat one on lambda
  // leaves the posterior improper: it grows without bound as rho goes to 0
  // with lambda^rho held), so the random walk on log lambda needs no
  // Jacobian: the step's lambda'/lambda and that prior's lambda/lambda'
  // cancel; the model's prior enters over it.
  decide(old_of(ll) + lambda_prior(m.priors, c.lambda), new_of(ll) + lambda_prior(m.priors, prop),
         c.lambda, prop, c.stream);
  const bool taken = c.lambda == prop;
  if (taken) std::swap(f.cur, f.prop);
  return taken;
}

bool update_rhop(const Model& m, Chain& c, SweepTables& f, const Widths& w, int k) {
  const Records& rec = m.rec;
  const double jacobian = log_step(c, w.rhop[k]);
  const double prop = c.rhop[k] * std::exp(jacobian);
  const int32_t lo = c.tau[k], hi = c.tau[k + 1];
  const double l = std::pow(c.lambda, c.rho);
  const double width = f.cur.taupow[k + 1] - f.cur.taupow[k];
  const double whole_old = l * (width * c.rhop[k]), whole_new = l * (width * prop);
  const double log_old = std::log(c.rhop[k]), log_new = std::log(prop);
  // A record with time-dependent stretches takes its cumulative hazard from
  // its slot, at the current multiplier and at the proposal (f.prop); the
  // others from the piece's powers. The loop is made twice so that a run
  // without such records tests nothing more per record.
  const bool timedep = f.td.any();
  if (timedep) {
    const double kept = c.rhop[k];
    c.rhop[k] = prop;
    baseline_with_slots(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow,
                        f.prop);
    c.rhop[k] = kept;
  }
  const auto records = [&]<bool kTimedep>(int64_t first, int64_t end) {
    double llold = 0.0, llnew = 0.0;
    for (int64_t i = first; i < end; ++i) {
      const int32_t t = rec.time[i];
      if constexpr (kTimedep) {
        const size_t u = static_cast<size_t>(f.tix[i]);
        if (u >= f.td.sorted) {
          if (t > lo && t <= hi) {
            llold = log_old * rec.event[i] + llold;
            llnew = log_new * rec.event[i] + llnew;
          }
          llold = llold - f.cur.h[u] * c.rr[i];
          llnew = llnew - f.prop.h[u] * c.rr[i];
          continue;
        }
      }
      if (t <= lo) continue;
      const double d = rec.event[i], rr = c.rr[i];
      if (t > hi) {
        llold = llold - whole_old * rr;
        llnew = llnew - whole_new * rr;
      } else {
        llold = log_old * d + llold;
        llnew = log_new * d + llnew;
        const double part = f.tpow[f.tix[i]] - f.cur.taupow[k];
        llold = llold - (l * (part * c.rhop[k])) * rr;
        llnew = llnew - (l * (part * prop)) * rr;
      }
    }
    return Sums{{llold, llnew}};
  };
  const Sums sums = over_records<Sums>(m, f, [&](int64_t first, int64_t end) {
    return timedep ? records.template operator()<true>(first, end)
                   : records.template operator()<false>(first, end);
  });
  const double llold = sums[0], llnew = sums[1];
  const double old = c.rhop[k];
  decide(llold + multiplier_prior(m.priors, old),
         llnew + jacobian + multiplier_prior(m.priors, prop), c.rhop[k], prop, c.stream);
  if (c.rhop[k] != old) current_baseline(m, c, f);
  return c.rhop[k] == prop;
}

bool update_tau(const Model& m, Chain& c, SweepTables& f, const Widths& w, int k) {
  const Records& rec = m.rec;
  // A step that leaves the window is refused (no move, not taken); a step
  // of 0 is a proposal taken, as pwsurv counts it, for the tuner. Where no
  // step can be admissible, nothing is drawn (and a warning recorded).
  int32_t to;
  if (!tau_can_move(c, w, k) || !propose_tau_or_stay(c, w, k, change_point_ceiling(m.priors), to))
    return false;
  if (to == c.tau[k]) return true;
  const double prop = to;
  const int32_t current = c.tau[k];
  const int32_t lo = std::min<int32_t>(current, static_cast<int32_t>(prop));
  c.tau[k] = static_cast<int32_t>(prop);
  baseline_with_slots(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow, f.prop);
  c.tau[k] = current;
  const double below = c.tau[k - 1], at = current, above = c.tau[k + 1];
  const double log_k = std::log(c.rhop[k]), log_k1 = std::log(c.rhop[k - 1]);
  const Sums sums = over_records<Sums>(m, f, [&](int64_t first, int64_t end) {
    double llold = 0.0, llnew = 0.0;
    for (int64_t i = first; i < end; ++i) {
      if (rec.time[i] <= lo) continue;
      const int32_t u = f.tix[i];
      const double t = rec.time[i], d = rec.event[i], rr = c.rr[i];
      if (at < t && t <= above) llold = log_k * d + llold;
      if (below < t && t <= at) llold = log_k1 * d + llold;
      if (prop < t && t <= above) llnew = log_k * d + llnew;
      if (below < t && t <= prop) llnew = log_k1 * d + llnew;
      llold = llold - f.cur.h[u] * rr;
      llnew = llnew - f.prop.h[u] * rr;
    }
    return Sums{{llold, llnew}};
  });
  const double llold = sums[0], llnew = sums[1];
  double copy = current;
  decide(llold, llnew, copy, prop, c.stream);
  c.tau[k] = static_cast<int32_t>(copy);
  if (c.tau[k] != current) std::swap(f.cur, f.prop);
  return copy == prop;
}

double data_loglik(const Model& m, const Chain& c, SweepTables& f) {
  const Records& rec = m.rec;
  std::vector<double>& hazard_pow = f.scratch;
  // (t lambda)^(rho - 1) from the kept log t, an exp where a pow would do.
  const bool from_logs = f.log_times.size() == f.times.size();
  const double log_lambda = std::log(c.lambda);
  blocked_for(f.workers, 0, static_cast<int64_t>(f.times.size()), [&](int64_t lo, int64_t hi) {
    for (int64_t u = lo; u < hi; ++u) {
      if (from_logs) {
        hazard_pow[u] = std::exp((c.rho - 1.0) * (f.log_times[u] + log_lambda));
        continue;
      }
      const double ts = static_cast<float>(f.times[u]);
      hazard_pow[u] = std::pow(ts * c.lambda, c.rho - 1.0);
    }
  });
  const double lr = c.lambda * c.rho;
  double l = over_records<double>(m, f, [&](int64_t lo, int64_t hi) {
    double l = 0.0;
    for (int64_t i = lo; i < hi; ++i) {
      const int32_t u = f.tix[i];
      const double d = rec.event[i], rr = c.rr[i];
      const double v = hazard_pow[u] * lr * c.rhop[f.cur.piece[u]] * rr;
      l = d * std::log(v) + l;
      l = l - f.cur.h[u] * rr;
    }
    return l;
  });
  // The time-dependent terms in force at each event.
  if (f.td.any())
    for (size_t r = 0; r < f.td.record.size(); ++r)
      l += rec.event[f.td.record[r]] * f.td.eta[f.td.first[r + 1] - 1];
  return l;
}

}  // namespace pwsurv
