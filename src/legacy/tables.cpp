/*
 * Builds a chain's time tables in order of dependence: the distinct times, the powers at the
 * current rho, then the baseline that reads both. Records reach them through tix, so a power is
 * computed once however many records share a time.
 */
#include "legacy/tables.h"

#include <algorithm>
#include <cmath>

namespace pwsurv::legacy {

void current_baseline(const Model& m, const Chain& c, Tables& t) {
  compute_baseline(c.rho, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, t.times, t.tpow,
                   t.cur);
}

void prepare(const Model& m, const Chain& c, Tables& t) {
  const Records& rec = m.rec;
  const int ndat = m.cfg.ndat;
  std::vector<int32_t> sorted(rec.time.begin() + 1, rec.time.begin() + 1 + ndat);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  t.times.assign(sorted.begin(), sorted.end());
  t.tix.assign(ndat + 1, 0);
  // Record times 30, 10, 30 give the distinct times 10, 30 and the indices 1, 0, 1.
  for (int i = 1; i <= ndat; ++i)
    t.tix[i] = static_cast<int32_t>(std::lower_bound(sorted.begin(), sorted.end(), rec.time[i]) -
                                    sorted.begin());
  t.tpow.resize(t.times.size());
  t.tpow_new.resize(t.times.size());
  t.scratch.resize(t.times.size());
  for (size_t u = 0; u < t.times.size(); ++u) t.tpow[u] = std::pow(t.times[u], c.rho);
  current_baseline(m, c, t);
  t.log_rr.assign(ndat + 1, 0.0);
  for (int i = 1; i <= ndat; ++i) t.log_rr[i] = std::log(c.rr[i]);
  t.rr_new.assign(longest_row(m.a), 0.0);
  t.diagonal = diagonal_positions(m.a, m.cfg.nanim);
  t.log_tl.assign(t.times.size(), 0.0);
  // No chain has a negative lambda, as proposals below zero are drawn again, so the first
  // update_rho forms the logarithms.
  t.log_tl_lambda = -1.0;
  t.ready = true;
}

}  // namespace pwsurv::legacy
