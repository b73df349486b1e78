/*
 * Fixes the reference time that lambda_following pivots on, and moves a proposed rho and lambda
 * into the chain by swapping tables, so f.tpow_new and f.prop must be filled before adopt_shape.
 */
#include "adaptive/moves/move_support.h"

#include <cmath>
#include <utility>

namespace pwsurv {

void start_record_totals(const Model& m, RecordTotals& t) {
  t = RecordTotals{};
  double sum = 0.0;
  int events = 0;
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    if (m.rec.event[i] != 1) continue;
    sum += std::log(static_cast<double>(m.rec.time[i]));
    ++events;
  }
  // The mean is over records coded exactly 1; with none, the reference time is e^0 = 1.
  t.log_tref = events > 0 ? sum / events : 0.0;
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    t.events += m.rec.event[i];
    t.events_log_t += m.rec.event[i] * std::log(static_cast<double>(m.rec.time[i]));
  }
}

void proposed_time_powers(SweepTables& f, double rho_new) {
  blocked_for(f.workers, 0, static_cast<int64_t>(f.times.size()), [&](int64_t lo, int64_t hi) {
    for (int64_t u = lo; u < hi; ++u) f.tpow_new[u] = std::exp(rho_new * f.log_times[u]);
  });
}

// With lambda t_ref = 0.25 and rho going from 1 to 2, lambda' t_ref = 0.25^(1/2) = 0.5, and 0.5^2
// = 0.25 as before.
double lambda_following(const RecordTotals& t, double rho, double lambda, double rho_new) {
  return std::exp(rho / rho_new * (std::log(lambda) + t.log_tref) - t.log_tref);
}

void adopt_shape(Chain& c, SweepTables& f, double rho_new, double lambda_new) {
  c.rho = rho_new;
  c.lambda = lambda_new;
  std::swap(f.tpow, f.tpow_new);
  std::swap(f.cur, f.prop);
  f.log_tl_lambda = -1.0;
}

// Reuses f.tpow, so c.rho must still be the rho those powers were formed with.
void refresh_baseline(const Model& m, const Chain& c, SweepTables& f) {
  baseline_with_slots(f, c.rho, c.lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, f.tpow, f.cur);
}

}  // namespace pwsurv
