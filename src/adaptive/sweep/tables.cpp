/*
 * Turns a chain's state into the lookup arrays that the sweep's updates read. prepare_tables
 * collects the record times, lets prepare_timedep add the times where stretches start, and then
 * appends one slot per record with stretches. The powers, logs and current baseline are formed
 * last, since they cover the slots too. A baseline is filled in two passes, first the distinct
 * times and then the slots, which are sums over the first pass. The updates call
 * baseline_with_slots again for their proposals, so the stretch risks must match the chain's
 * parameters by then.
 */
#include "adaptive/sweep/tables.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pwsurv {

namespace {

// Slot r's cumulative hazard: its stretches' risks times the baseline's
// cumulative hazard over each.
double slot_hazard(const TimedepTable& td, const std::vector<double>& h, size_t r) {
  // With risks 1 and 2 and cumulative hazards 0.3 and 0.5 at the two ends, the sum is 1 * 0.3 + 2
  // * (0.5 - 0.3) = 0.7.
  double sum = 0.0;
  for (int64_t s = td.first[r]; s < td.first[r + 1]; ++s) {
    const double below = td.from[s] >= 0 ? h[td.from[s]] : 0.0;
    sum += td.risk[s] * (h[td.to[s]] - below);
  }
  return sum;
}

// Reads h and piece at the distinct times, so those must be filled first. A slot takes the piece
// of its last stretch's end, which data_loglik uses to pick the multiplier at the record's time.
void fill_slots(const TimedepTable& td, Baseline& out) {
  for (size_t r = 0; r < td.record.size(); ++r) {
    out.piece[td.sorted + r] = out.piece[td.to[td.first[r + 1] - 1]];
    out.h[td.sorted + r] = slot_hazard(td, out.h, r);
  }
}

}  // namespace

void baseline_with_slots(const SweepTables& f, double rho, double lambda, const int32_t* tau,
                         const double* rhop, int nchg, const std::vector<double>& tpow,
                         Baseline& out) {
  baseline_over(rho, lambda, tau, rhop, nchg, f.times, f.td.sorted, tpow, out);
  if (f.td.any()) fill_slots(f.td, out);
}

double timedep_at_time(const SweepTables& f, int record) {
  const size_t u = static_cast<size_t>(f.tix[record]);
  // An index below sorted is a shared distinct time, so the record has no slot. With sorted = 100,
  // index 102 is slot 2 and its last stretch is first[3] - 1.
  if (u < f.td.sorted) return 0.0;
  return f.td.eta[f.td.first[u - f.td.sorted + 1] - 1];
}

void current_baseline(const Model& m, const Chain& c, SweepTables& f) {
  baseline_with_slots(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow, f.cur);
}

namespace {

// The terms of every stretch from the chain's parameters, and their risks.
void stretch_terms(const Chain& c, TimedepTable& td, int64_t s) {
  double eta = 0.0;
  for (int64_t k = td.term_first[s]; k < td.term_first[s + 1]; ++k)
    eta += c.td[td.term_par[k]] * td.term_x[k];
  td.eta[s] = eta;
  td.risk[s] = std::exp(eta);
}

// The stretches of every record with entries in the time-dependent file,
// their times added to the distinct times, and a slot for each such record.
void prepare_timedep(const Model& m, const Chain& c, SweepTables& f, std::vector<int32_t>& sorted) {
  const Config& cfg = m.cfg;
  TimedepTable& td = f.td;
  td = TimedepTable{};
  // Leaving here keeps the table empty, so any() is false. The loop below reads first[ndat + 1],
  // hence the size test.
  if (cfg.ntdpar == 0 || m.td.first.size() < static_cast<size_t>(cfg.ndat) + 2) return;
  std::vector<Stretches> all;
  for (int i = 1; i <= cfg.ndat; ++i) {
    if (m.td.first[i] == m.td.first[i + 1]) continue;
    td.record.push_back(i);
    all.push_back(stretches_of(cfg, m.rec, m.td, i));
    for (int32_t t : all.back().start)
      if (t > 0) sorted.push_back(t);
  }
  // Positions are final only once every start is in and duplicates are gone; index_of expects to
  // find its time exactly.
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
      // Starts 0 and 30 with end 50 give two stretches: -1 to the index of 30, then the index of
      // 30 to that of 50.
      td.from.push_back(st.start[k] > 0 ? index_of(st.start[k]) : -1);
      td.to.push_back(index_of(k + 1 < st.start.size() ? st.start[k + 1] : st.end));
      td.slot.push_back(static_cast<int32_t>(r));
      for (int e = 1; e <= neffects; ++e) {
        const double v = st.value[k][e - 1];
        const bool covariate = e > cfg.ntdf && e <= cfg.ntdf + cfg.ntdc;
        // A zero covariate or a level below 1 adds no term; a stretch without terms keeps eta 0
        // and risk 1.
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
  // Counts sit one place up, so running sums give the starts: 2, 0 and 3 uses make use_first[1..4]
  // 0, 2, 2, 5.
  for (int p = 1; p <= cfg.ntdpar; ++p) td.use_first[p + 1] += td.use_first[p];
  td.use_stretch.resize(td.term_par.size());
  td.use_x.resize(td.term_par.size());
  std::vector<int64_t> next(td.use_first.begin(), td.use_first.end());
  // Going through stretches in ascending order keeps a record's uses together, which
  // update_parameter relies on to refresh each slot once.
  for (int64_t s = 0; s < nstretch; ++s)
    for (int64_t k = td.term_first[s]; k < td.term_first[s + 1]; ++k) {
      const int64_t at = next[td.term_par[k]]++;
      td.use_stretch[at] = static_cast<int32_t>(s);
      td.use_x[at] = td.term_x[k];
    }
}

}  // namespace

void prepare_tables(const Model& m, const Chain& c, SweepTables& f) {
  const Records& rec = m.rec;
  const int ndat = m.cfg.ndat;
  std::vector<int32_t> sorted(rec.time.begin() + 1, rec.time.begin() + 1 + ndat);
  prepare_timedep(m, c, f, sorted);  // adds the stretches' times
  // Still needed when prepare_timedep returned early and left the times unsorted.
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  f.times.assign(sorted.begin(), sorted.end());
  f.tix.assign(ndat + 1, 0);
  for (int i = 1; i <= ndat; ++i)
    f.tix[i] = static_cast<int32_t>(std::lower_bound(sorted.begin(), sorted.end(), rec.time[i]) -
                                    sorted.begin());
  f.td.sorted = f.times.size();
  for (size_t r = 0; r < f.td.record.size(); ++r) {
    const int i = f.td.record[r];
    f.times.push_back(rec.time[i]);
    // Replaces the distinct-time index set above, so sums reading h[tix[i]] get the slot's own
    // hazard.
    f.tix[i] = static_cast<int32_t>(f.td.sorted + r);
  }
  f.tpow.resize(f.times.size());
  f.tpow_new.resize(f.times.size());
  f.scratch.resize(f.times.size());
  f.log_times.resize(f.times.size());
  for (size_t u = 0; u < f.times.size(); ++u) f.log_times[u] = std::log(f.times[u]);
  for (size_t u = 0; u < f.times.size(); ++u) f.tpow[u] = std::pow(f.times[u], c.rho);
  current_baseline(m, c, f);
  f.log_rr.assign(ndat + 1, 0.0);
  for (int i = 1; i <= ndat; ++i) f.log_rr[i] = std::log(c.rr[i]);
  f.rr_new.assign(longest_row(m.a), 0.0);
  f.diagonal = diagonal_positions(m.a, m.cfg.nanim);
  f.log_tl.assign(f.times.size(), 0.0);
  // No positive lambda equals -1, so update_rho forms log_tl on first use.
  f.log_tl_lambda = -1.0;
  f.ready = true;
}

}  // namespace pwsurv
