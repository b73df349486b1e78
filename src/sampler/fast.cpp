#include "sampler/fast.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "parallel/blocks.h"
#include "sampler/draws.h"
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
T over_records(const Model& m, const FastState& f, Part&& part) {
  return blocked_sum<T>(f.workers, 1, m.cfg.ndat + 1, part);
}

// t^rho for every distinct time, each on its own, so the result is the same
// whichever threads form it: e^(rho log t) from the logs kept in the tables.
void time_powers(const FastState& f, double rho, std::vector<double>& out) {
  blocked_for(f.workers, 0, static_cast<int64_t>(f.times.size()), [&](int64_t lo, int64_t hi) {
    for (int64_t u = lo; u < hi; ++u) out[u] = std::exp(rho * f.log_times[u]);
  });
}

// Slot r's cumulative hazard: its stretches' risks times the baseline's
// cumulative hazard over each.
double slot_hazard(const TimedepTable& td, const std::vector<double>& h, size_t r) {
  // A `from` of -1 marks a stretch that starts at time 0, where the cumulative hazard is 0. Two
  // stretches with risks 1 and 2 and hazards 0.5 and 1.5 at their ends give 1 * 0.5 + 2 * (1.5 -
  // 0.5) = 2.5.
  double sum = 0.0;
  for (int64_t s = td.first[r]; s < td.first[r + 1]; ++s) {
    const double below = td.from[s] >= 0 ? h[td.from[s]] : 0.0;
    sum += td.risk[s] * (h[td.to[s]] - below);
  }
  return sum;
}

// The slots lie behind the distinct times and read h and piece at the distinct times, so
// baseline_over must have filled those first. A slot takes the piece in which its last stretch
// ends.
void fill_slots(const TimedepTable& td, Baseline& out) {
  for (size_t r = 0; r < td.record.size(); ++r) {
    out.piece[td.sorted + r] = out.piece[td.to[td.first[r + 1] - 1]];
    out.h[td.sorted + r] = slot_hazard(td, out.h, r);
  }
}

}  // namespace

void fast_baseline(const FastState& f, double rho, double lambda, const int32_t* tau,
                   const double* rhop, int nchg, const std::vector<double>& tpow, Baseline& out) {
  // Stops at td.sorted because the slots' times after it stand in record order and would break the
  // forward cursor; the slots are then formed from the hazards just computed.
  baseline_over(rho, lambda, tau, rhop, nchg, f.times, f.td.sorted, tpow, out);
  if (f.td.any()) fill_slots(f.td, out);
}

double timedep_at_time(const FastState& f, int record) {
  // An index below td.sorted is a shared distinct time, so the record has no stretches and no
  // terms. Otherwise the value is the linear predictor of its last stretch, the one in force at
  // the record's time.
  const size_t u = static_cast<size_t>(f.tix[record]);
  if (u < f.td.sorted) return 0.0;
  return f.td.eta[f.td.first[u - f.td.sorted + 1] - 1];
}

namespace {

void current_baseline(const Model& m, const Chain& c, FastState& f) {
  // Reads f.tpow, so that table must already belong to c.rho. It overwrites f.cur in full.
  fast_baseline(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow, f.cur);
}

// The terms of every stretch from the chain's parameters, and their risks.
void stretch_terms(const Chain& c, TimedepTable& td, int64_t s) {
  // Handles one stretch, s. A stretch without terms gets eta 0 and risk 1, leaving the baseline
  // hazard as it is.
  double eta = 0.0;
  for (int64_t k = td.term_first[s]; k < td.term_first[s + 1]; ++k)
    eta += c.td[td.term_par[k]] * td.term_x[k];
  td.eta[s] = eta;
  td.risk[s] = std::exp(eta);
}

// The stretches of every record with entries in the time-dependent file,
// their times added to the distinct times, and a slot for each such record.
void prepare_timedep(const Model& m, const Chain& c, FastState& f, std::vector<int32_t>& sorted) {
  const Config& cfg = m.cfg;
  TimedepTable& td = f.td;
  td = TimedepTable{};
  if (cfg.ntdpar == 0 || m.td.first.size() < static_cast<size_t>(cfg.ndat) + 2) return;
  std::vector<Stretches> all;
  for (int i = 1; i <= cfg.ndat; ++i) {
    if (m.td.first[i] == m.td.first[i + 1]) continue;
    td.record.push_back(i);
    all.push_back(stretches_of(cfg, m.rec, m.td, i));
    for (int32_t t : all.back().start)
      if (t > 0) sorted.push_back(t);
  }
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  auto index_of = [&](int32_t t) {
    return static_cast<int32_t>(std::lower_bound(sorted.begin(), sorted.end(), t) - sorted.begin());
  };
  const int neffects = cfg.ntdf + cfg.ntdc + cfg.ntdr;
  td.first.push_back(0);
  td.term_first.push_back(0);
  for (size_t r = 0; r < all.size(); ++r) {
    const Stretches& st = all[r];
    for (size_t k = 0; k < st.start.size(); ++k) {
      td.from.push_back(st.start[k] > 0 ? index_of(st.start[k]) : -1);
      td.to.push_back(index_of(k + 1 < st.start.size() ? st.start[k + 1] : st.end));
      td.slot.push_back(static_cast<int32_t>(r));
      for (int e = 1; e <= neffects; ++e) {
        const double v = st.value[k][e - 1];
        const bool covariate = e > cfg.ntdf && e <= cfg.ntdf + cfg.ntdc;
        if (covariate ? v == 0.0 : v < 1.0) continue;
        td.term_par.push_back(timedep_parameter(cfg, e, static_cast<int32_t>(v)));
        td.term_x.push_back(covariate ? v : 1.0);
      }
      td.term_first.push_back(static_cast<int64_t>(td.term_par.size()));
    }
    td.first.push_back(static_cast<int64_t>(td.from.size()));
  }
  const int64_t nstretch = static_cast<int64_t>(td.from.size());
  td.eta.assign(nstretch, 0.0);
  td.risk.assign(nstretch, 1.0);
  for (int64_t s = 0; s < nstretch; ++s) stretch_terms(c, td, s);
  // The uses of each parameter, in stretch order.
  td.use_first.assign(cfg.ntdpar + 2, 0);
  for (int32_t p : td.term_par) ++td.use_first[p + 1];
  for (int p = 1; p <= cfg.ntdpar; ++p) td.use_first[p + 1] += td.use_first[p];
  td.use_stretch.resize(td.term_par.size());
  td.use_x.resize(td.term_par.size());
  std::vector<int64_t> next(td.use_first.begin(), td.use_first.end());
  for (int64_t s = 0; s < nstretch; ++s)
    for (int64_t k = td.term_first[s]; k < td.term_first[s + 1]; ++k) {
      const int64_t at = next[td.term_par[k]]++;
      td.use_stretch[at] = static_cast<int32_t>(s);
      td.use_x[at] = td.term_x[k];
    }
}

}  // namespace

void prepare_fast(const Model& m, const Chain& c, FastState& f) {
  const Records& rec = m.rec;
  const int ndat = m.cfg.ndat;
  // Records are numbered from 1, so entry 0 of rec.time is skipped.
  std::vector<int32_t> sorted(rec.time.begin() + 1, rec.time.begin() + 1 + ndat);
  // When it has stretches, this already leaves the list sorted and unique, so the two steps after
  // it change nothing and the positions kept in from and to stay valid. When it returns early,
  // those steps do the work.
  prepare_timedep(m, c, f, sorted);  // adds the stretches' times
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  f.times.assign(sorted.begin(), sorted.end());
  // Times 7, 3, 9, 7 give the distinct times 3, 7, 9 and the indices 1, 0, 2, 1: records with
  // equal times share one hazard.
  f.tix.assign(ndat + 1, 0);
  for (int i = 1; i <= ndat; ++i)
    f.tix[i] = static_cast<int32_t>(std::lower_bound(sorted.begin(), sorted.end(), rec.time[i]) -
                                    sorted.begin());
  // From here on f.times holds the distinct times and then one entry for each record with
  // stretches, whose index is moved to that entry. With 3 distinct times the slots are 3, 4 and so
  // on, so u >= td.sorted tells such a record apart.
  f.td.sorted = f.times.size();
  for (size_t r = 0; r < f.td.record.size(); ++r) {
    const int i = f.td.record[r];
    f.times.push_back(rec.time[i]);
    f.tix[i] = static_cast<int32_t>(f.td.sorted + r);
  }
  // Sized after the slots were added, because the tables below are indexed by the same u as
  // f.times.
  f.tpow.resize(f.times.size());
  f.tpow_new.resize(f.times.size());
  f.scratch.resize(f.times.size());
  f.log_times.resize(f.times.size());
  for (size_t u = 0; u < f.times.size(); ++u) f.log_times[u] = std::log(f.times[u]);
  for (size_t u = 0; u < f.times.size(); ++u) f.tpow[u] = std::pow(f.times[u], c.rho);
  // Needs tpow, and the stretches' risks from prepare_timedep, to be in place.
  current_baseline(m, c, f);
  f.log_rr.assign(ndat + 1, 0.0);
  for (int i = 1; i <= ndat; ++i) f.log_rr[i] = std::log(c.rr[i]);
  // rr_new is scratch space by position in a row, so the longest row of the store sets its length.
  // Row numbers start at 1.
  int64_t longest = 0;
  for (int64_t r = 1; r + 1 < static_cast<int64_t>(m.a.start.size()); ++r)
    longest = std::max(longest, m.a.start[r + 1] - m.a.start[r]);
  f.rr_new.assign(longest, 0.0);
  // -1 stands for a row without its own element; update_animal then takes the whole row as
  // relatives.
  f.diagonal.assign(m.cfg.nanim + 1, -1);
  for (int a = 1; a <= m.cfg.nanim; ++a) {
    const RowView row = row_of(m.a, a);
    for (int64_t e = 0; e < row.size; ++e)
      if (row.col[e] == a) f.diagonal[a] = e;
  }
  f.log_tl.assign(f.times.size(), 0.0);
  // Matches no positive lambda, so the first rho update forms log_tl. That update also forms it
  // again whenever lambda is not above 0, where this mark could match.
  f.log_tl_lambda = -1.0;
  f.ready = true;
}

bool update_rho(const Model& m, Chain& c, FastState& f, const Widths& w) {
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
  fast_baseline(f, prop, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow_new, f.prop);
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
  decide(old_of(ll), new_of(ll) + jacobian, c.rho, prop, c.stream);
  const bool taken = c.rho == prop;
  if (taken) {
    std::swap(f.tpow, f.tpow_new);
    std::swap(f.cur, f.prop);
  }
  return taken;
}

bool update_lambda(const Model& m, Chain& c, FastState& f, const Widths& w) {
  const Records& rec = m.rec;
  const double prop = c.lambda * std::exp(log_step(c, w.lambda));
  fast_baseline(f, c.rho, prop, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow, f.prop);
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
  // The prior on lambda is flat on log lambda (a flat one on lambda leaves
  // the posterior improper: it grows without bound as rho goes to 0 with
  // lambda^rho held), so the random walk on log lambda needs no Jacobian:
  // the step's lambda'/lambda and the prior's lambda/lambda' cancel.
  decide(old_of(ll), new_of(ll), c.lambda, prop, c.stream);
  const bool taken = c.lambda == prop;
  if (taken) std::swap(f.cur, f.prop);
  return taken;
}

bool update_rhop(const Model& m, Chain& c, FastState& f, const Widths& w, int k) {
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
    fast_baseline(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow, f.prop);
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
  decide(llold, llnew + jacobian, c.rhop[k], prop, c.stream);
  if (c.rhop[k] != old) current_baseline(m, c, f);
  return c.rhop[k] == prop;
}

bool update_tau(const Model& m, Chain& c, FastState& f, const Widths& w, int k) {
  const Records& rec = m.rec;
  // A step that leaves the window is refused (no move, not taken); a step
  // of 0 is a proposal taken, as pwsurv counts it, for the tuner. Where no
  // step can be admissible, nothing is drawn (and a warning recorded).
  int32_t to;
  if (!tau_can_move(c, w, k) || !propose_tau_or_stay(c, w, k, to)) return false;
  if (to == c.tau[k]) return true;
  const double prop = to;
  const int32_t current = c.tau[k];
  const int32_t lo = std::min<int32_t>(current, static_cast<int32_t>(prop));
  c.tau[k] = static_cast<int32_t>(prop);
  fast_baseline(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow, f.prop);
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

namespace {

// Elements fetched into cache ahead of their use in the passes over a row.
constexpr int64_t kAhead = 8;

}  // namespace

bool update_effect(const Model& m, Chain& c, FastState& f, const Widths& w, int j, Stream& draws,
                   double* rr_new, Workers* workers) {
  const Config& cfg = m.cfg;
  const Records& rec = m.rec;
  const double prop = w.b[j] * (draws.uniform() - 0.5) + c.b[j];
  const double bj = c.b[j], step = prop - bj;
  const RowView row = row_of(m.a, cfg.nanim + j);
  const Pair values = pair(bj, prop);
  // A record whose x is 1 (every record of a class effect's level) has its
  // risk times e^step, one exp for all of them.
  const double unit_factor = std::exp(step);
  const Pair ll = blocked_sum<Pair>(workers, 0, row.size, [&](int64_t lo, int64_t hi) {
    Pair part = both(0.0);
    for (int64_t e = lo; e < hi; ++e) {
      // A random effect's records lie anywhere: fetched a few ahead.
      if (e + kAhead < hi) {
        const int ahead = row.col[e + kAhead];
        __builtin_prefetch(&f.log_rr[ahead]);
        __builtin_prefetch(&c.rr[ahead]);
        __builtin_prefetch(&f.tix[ahead]);
        __builtin_prefetch(&rec.event[ahead]);
      }
      const int i = row.col[e];
      const double x = row.val[e];
      const double h = f.cur.h[f.tix[i]];
      part = (both(x) * values) * both(rec.event[i]) + part;
      if (x == 1.0)
        rr_new[e] = c.rr[i] * unit_factor;
      else
        rr_new[e] = std::exp(f.log_rr[i] + x * step);
      part = part - both(h) * pair(c.rr[i], rr_new[e]);
    }
    return part;
  });
  double llold = old_of(ll), llnew = new_of(ll);
  if (j > cfg.nfixeq + cfg.ncov) {
    const int k = random_effect_of(cfg, j);
    llold = llold - (bj * bj) / (c.varr[k] + c.varr[k]);
    llnew = llnew - (prop * prop) / (c.varr[k] + c.varr[k]);
  }
  decide(llold, llnew, c.b[j], prop, draws);
  if (c.b[j] != bj) {
    // The exponent each new risk was made from is kept: no log per record.
    blocked_for(workers, 0, row.size, [&](int64_t lo, int64_t hi) {
      for (int64_t e = lo; e < hi; ++e) {
        const int i = row.col[e];
        c.rr[i] = rr_new[e];
        f.log_rr[i] = f.log_rr[i] + row.val[e] * step;
      }
    });
  }
  return c.b[j] == prop;
}

bool update_animal(const Model& m, Chain& c, FastState& f, const Widths& w, int a, Stream& draws) {
  const Config& cfg = m.cfg;
  const Records& rec = m.rec;
  const int g = cfg.neff + a;
  const double prop = w.b[g] * (draws.uniform() - 0.5) + c.b[g];
  const double bg = c.b[g];
  double llold = 0.0, llnew = 0.0, rr_new = 0.0;
  const int i = rec.loc[a];
  if (i > 0) {
    const double d = rec.event[i], rr = c.rr[i], h = f.cur.h[f.tix[i]];
    llold = bg * d + llold;
    llold = llold - h * rr;
    llnew = prop * d + llnew;
    rr_new = std::exp((f.log_rr[i] - bg) + prop);
    llnew = llnew - rr_new * h;
  }
  const Pair v = both(c.vara + c.vara);
  const Pair values = pair(bg, prop);
  const RowView row = row_of(m.a, a);
  const double* b_animal = c.b.data() + cfg.neff;
  Pair ll = pair(llold, llnew);
  // The relatives' terms in list order, with the animal's own (diagonal)
  // term where it stands in the list.
  auto relatives = [&](int64_t from, int64_t to) {
    for (int64_t e = from; e < to; ++e) {
      const Pair y = both(row.val[e]) * values * both(b_animal[row.col[e]]);
      ll = ll - (y + y) / v;
    }
  };
  const int64_t diag = f.diagonal[a];
  if (diag >= 0) {
    relatives(0, diag);
    const Pair xv = both(row.val[diag]) * values;
    ll = ll - (xv * values) / v;
    relatives(diag + 1, row.size);
  } else {
    relatives(0, row.size);
  }
  decide(old_of(ll), new_of(ll), c.b[g], prop, draws);
  const bool taken = c.b[g] == prop;
  if (taken && i > 0) {
    c.rr[i] = rr_new;
    f.log_rr[i] = (f.log_rr[i] - bg) + prop;
  }
  return taken;
}

bool newton_update_animal(const Model& m, Chain& c, FastState& f, const Widths& w, int a,
                          Stream& draws, double& quad_change) {
  // Needs f.diagonal[a] to be 0 or more and the curvatures to be set; update_animals checks both
  // before it calls this.
  const Config& cfg = m.cfg;
  const int g = cfg.neff + a;
  const double x = c.b[g];
  const RowView row = row_of(m.a, a);
  const int64_t diag = f.diagonal[a];
  const double* values = c.b.data() + cfg.neff;
  // The relatives' part of the prior: sum over k != a of A^ak x_k.
  double relatives = 0.0;
  for (int64_t e = 0; e < diag; ++e) relatives += row.val[e] * values[row.col[e]];
  for (int64_t e = diag + 1; e < row.size; ++e) relatives += row.val[e] * values[row.col[e]];
  const double own = row.val[diag];
  // Given its relatives the animal's prior is normal. With an own element of 2, a relatives' sum
  // of -0.5 and vara 1, its precision is 2 and its mean 0.25.
  const double precision = own / c.vara, mean = -relatives / own;
  const int i = m.rec.loc[a];
  if (i == 0) {
    // With no record the prior is the whole conditional, so the value is drawn from it directly
    // and there is nothing to reject.
    const double next = mean + portable::ziggurat_normal(draws) * std::sqrt(c.vara / own);
    // The change of own x^2 + 2 x relatives, factored so that x'A^-1 x need not be summed again.
    // With own 2 and relatives -0.5, going from 0 to 1 gives 1 * (2 * 1 - 1) = 1.
    quad_change = (next - x) * (own * (next + x) + 2.0 * relatives);
    c.b[g] = next;
    return true;
  }
  const double d = m.rec.event[i], rr = c.rr[i], h = f.cur.h[f.tix[i]];
  // Does not depend on x, so the step and its reverse have the same variance and their normalising
  // constants cancel in the ratio below.
  const double curvature = w.animal_curvature[a] + precision;
  const double slope = d - h * rr - precision * (x - mean);
  // A normal draw centred one Newton step uphill. A slope of 0.6 and a curvature of 3 move the
  // centre by 0.2, with a standard deviation of about 0.577.
  const double prop =
      x + slope / curvature + portable::ziggurat_normal(draws) / std::sqrt(curvature);
  const double rr_new = std::exp((f.log_rr[i] - x) + prop);
  // The reverse step would start from prop with the slope found there. As the two centres differ,
  // the proposal is not symmetric, and the ratio has to correct for it with `back` and `there`,
  // each step's distance from its own centre.
  const double slope_new = d - h * rr_new - precision * (prop - mean);
  const double there = prop - x - slope / curvature, back = x - prop - slope_new / curvature;
  const double ratio = d * (prop - x) - h * (rr_new - rr) -
                       0.5 * precision * ((prop - mean) * (prop - mean) - (x - mean) * (x - mean)) -
                       0.5 * curvature * (back * back - there * there);
  // Set before the decision so that a rejected step reports no change to the caller's running sum.
  quad_change = 0.0;
  // A uniform is drawn only when the ratio is not above 0; a not-a-number ratio fails both tests
  // and rejects.
  if (!(ratio > 0.0) && !(std::exp(ratio) > draws.uniform())) return false;
  quad_change = (prop - x) * (own * (prop + x) + 2.0 * relatives);
  c.b[g] = prop;
  c.rr[i] = rr_new;
  f.log_rr[i] = (f.log_rr[i] - x) + prop;
  return true;
}

void set_animal_curvatures(const Model& m, const Chain& c, const FastState& f, Widths& w) {
  // The record term d b - h rr has curvature h rr in b, taken here at the chain's present state.
  // Animals without a record keep 0 and rely on their prior's precision. The values must stay
  // fixed while sampling, because a curvature that followed the chain would break the reversal in
  // newton_update_animal.
  w.animal_curvature.assign(m.cfg.nanim + 1, 0.0);
  for (int a = 1; a <= m.cfg.nanim; ++a) {
    const int i = m.rec.loc[a];
    if (i > 0) w.animal_curvature[a] = f.cur.h[f.tix[i]] * c.rr[i];
  }
}

double data_loglik(const Model& m, const Chain& c, FastState& f) {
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
