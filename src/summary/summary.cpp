/*
 * Turns a chain's posterior means into a fit and scores it. deviance_information comes first: its
 * relative risks and truncated change points are what both prediction paths read. Each path then
 * builds a baseline cumulative hazard, predicts every record as a survival-weighted mean time, and
 * passes the predictions to its own scoring function. Records with time-dependent stretches branch
 * off through stretches_at_means, which supplies their starts and log-scale terms. Record arrays
 * are used from index 1, with slot 0 left unused.
 */
#include "summary/summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "likelihood/likelihood.h"
#include "parallel/blocks.h"

namespace pwsurv {

bool stretches_at_means(const Model& m, const Chain& c, int i, std::vector<int32_t>& start,
                        std::vector<double>& eta) {
  const Config& cfg = m.cfg;
  if (!(cfg.ntdpar > 0 && m.td.first.size() == static_cast<size_t>(cfg.ndat) + 2)) return false;
  // `first` brackets each record's entries, so equal neighbours mean an empty range. On either
  // early return `start` and `eta` keep whatever an earlier record put there, so callers use them
  // only after true.
  if (m.td.first[i] == m.td.first[i + 1]) return false;
  const Stretches st = stretches_of(cfg, m.rec, m.td, i);
  start = st.start;
  // `start` ends up one longer than `eta`: stretch k runs from start[k] to start[k + 1].
  start.push_back(st.end);
  eta.assign(st.value.size(), 0.0);
  for (size_t k = 0; k < st.value.size(); ++k)
    for (int e = 1; e <= cfg.ntdf + cfg.ntdc + cfg.ntdr; ++e) {
      const double v = st.value[k][e - 1];
      // Effects are numbered fixed, covariate, random. A covariate's value multiplies its
      // coefficient, while for the other two the value is itself the level that picks the
      // parameter, and a value below 1 adds nothing.
      const bool covariate = e > cfg.ntdf && e <= cfg.ntdf + cfg.ntdc;
      if (covariate)
        eta[k] += v * c.td_mean[timedep_parameter(cfg, e, 0)];
      else if (v >= 1.0)
        eta[k] += c.td_mean[timedep_parameter(cfg, e, static_cast<int32_t>(v))];
    }
  return true;
}

PosteriorFit deviance_information(const Model& m, const Chain& c) {
  const Config& cfg = m.cfg;
  PosteriorFit out;
  std::vector<double>& rr = out.rr;
  rr.assign(cfg.ndat + 1, 0.0);
  // The sums stay on the log scale until every effect has been added: first the solution of the
  // record's animal, stored after the neff effects, then each effect times its coefficient in the
  // row for that effect, whose columns are record numbers.
  for (int i = 1; i <= cfg.ndat; ++i) rr[i] = c.b_mean[cfg.neff + m.rec.iden[i]];
  for (int j = 1; j <= cfg.neff; ++j) {
    RowView r = row_of(m.a, cfg.nanim + j);
    for (int64_t e = 0; e < r.size; ++e) {
      double x = r.val[e];
      rr[r.col[e]] = x * c.b_mean[j] + rr[r.col[e]];
    }
  }
  for (int i = 1; i <= cfg.ndat; ++i) rr[i] = std::exp(rr[i]);
  out.tau = c.tau;
  // Only the inner change points are replaced by their means; the end points, 1 and nchg + 2, keep
  // the chain's values.
  for (int k = 2; k <= cfg.nchg + 1; ++k) out.tau[k] = static_cast<int32_t>(c.taum[k]);

  double lstar = 0.0;
  // pwsurv-adaptive's time-dependent terms, at their posterior means, on
  // the stretches of the records that have them.
  std::vector<int32_t> start;
  std::vector<double> eta;
  for (int i = 1; i <= cfg.ndat; ++i) {
    if (stretches_at_means(m, c, i, start, eta)) {
      // The running sum goes in and comes back, rather than a term being added here, so the order
      // of additions is that of the records.
      lstar = add_stretched_record_loglik(
          lstar, c.rhom, c.lambdam, m.rec.time[i], m.rec.event[i], rr[i], start.data(), eta.data(),
          static_cast<int>(eta.size()), out.tau.data(), c.rhopm.data(), cfg.nchg);
      continue;
    }
    lstar = add_record_loglik(lstar, c.rhom, c.lambdam, m.rec.time[i], m.rec.event[i], rr[i],
                              out.tau.data(), c.rhopm.data(), cfg.nchg);
  }
  // This is twice the mean deviance less the deviance at the means, with llm the mean
  // log-likelihood: L* = -100 and llm = -103 give -200 + 412 = 212.
  out.dic = 2.0 * lstar - 4.0 * c.llm;
  return out;
}

double predicted_time(const std::vector<double>& surv, double rr) {
  double num = 0.0, den = 0.0;
  for (int t = 1; t <= 500; ++t) {
    // Raising survival to rr multiplies the hazard by rr. With surv 0.5, 0.25, then zeros, and rr
    // = 1, the result is (0.5 * 1 + 0.25 * 2) / 0.75 = 1.33.
    double w = std::pow(surv[t], rr);
    num = w * t + num;
    den = w + den;
  }
  return num / den;
}

void score_predictions(const std::vector<int32_t>& time, const std::vector<double>& predicted,
                       int ndat, FitSummary& out) {
  double sq = 0.0, sop = 0.0, so = 0.0, soo = 0.0, sp = 0.0, spp = 0.0;
  for (int i = 1; i <= ndat; ++i) {
    const double p = predicted[i];
    const float of = static_cast<float>(time[i]);
    const double o = of;
    // The square is taken in single precision and so is rounded once it passes 2^24: 4097 squared
    // becomes 16785408, not 16785409. Computing it in double would change the printed correlation.
    const float qf = of * of;
    sq = (o - p) * (o - p) + sq;
    sop = o * p + sop;
    so = o + so;
    soo = static_cast<double>(qf) + soo;
    sp = p + sp;
    spp = p * p + spp;
  }
  const double n = static_cast<double>(static_cast<float>(ndat));
  out.mse = sq / n;
  out.correlation =
      (n * sop - so * sp) / (std::sqrt(n * spp - sp * sp) * std::sqrt(n * soo - so * so));
}

double predicted_time_stretched(const std::vector<double>& cumulative, int32_t last, double rr,
                                const std::vector<int32_t>& start, const std::vector<double>& eta) {
  const size_t n = eta.size();
  double num = 0.0, den = 0.0;
  for (int32_t t = 1; t <= std::min<int32_t>(last, 500); ++t) {
    // The record's cumulative hazard at t over its stretches, the last one's
    // terms holding on past the record's time.
    double h = 0.0;
    for (size_t k = 0; k < n && start[k] < t; ++k) {
      // Each stretch counts up to its end or t, whichever is earlier. With starts 0 and 10 and t =
      // 15, the first adds its hazard over 0 to 10 and the second over 10 to 15.
      const int32_t to = k + 1 < n ? std::min(start[k + 1], t) : t;
      h += std::exp(eta[k]) * (cumulative[to] - cumulative[start[k]]);
    }
    const double w = std::exp(-rr * h);
    num = w * t + num;
    den = w + den;
  }
  return num / den;
}

FitSummary predict_times(const Model& m, const Chain& c, const PosteriorFit& at, Workers* workers) {
  const Config& cfg = m.cfg;
  // Only surv(1..500) enters the predictions, so the curve is computed up to
  // the largest data time or 500, whichever is smaller; the rest stays 0.
  const int32_t largest = at.tau[cfg.nchg + 2];
  const int32_t last = std::min<int32_t>(largest, 500);
  std::vector<double> surv(501, 0.0), cumulative(501, 0.0);
  for (int32_t t = 1; t <= last; ++t) {
    cumulative[t] = alfa(c.rhom, c.lambdam, t, at.tau.data(), c.rhopm.data());
    surv[t] = std::exp(-cumulative[t]);
  }

  FitSummary out;
  out.predicted.assign(cfg.ndat + 1, 0.0);
  // 500 powers a record: on a large set, the longest step of the run's end.
  blocked_for(workers, 1, int64_t{cfg.ndat} + 1, [&](int64_t lo, int64_t hi) {
    // Each block has its own scratch vectors and writes only its own records' entries, so the
    // threads share nothing they change.
    std::vector<int32_t> start;
    std::vector<double> eta;
    for (int64_t i = lo; i < hi; ++i)
      out.predicted[i] = stretches_at_means(m, c, static_cast<int>(i), start, eta)
                             ? predicted_time_stretched(cumulative, last, at.rr[i], start, eta)
                             : predicted_time(surv, at.rr[i]);
  });
  score_predictions(m.rec.time, out.predicted, cfg.ndat, out);
  return out;
}

TimeGrid time_grid(int32_t largest, int bins) {
  TimeGrid g;
  const int64_t t = std::max<int32_t>(largest, 1);
  const int64_t k = std::min<int64_t>(t, std::max(bins, 1));
  g.point.resize(k);
  g.count.resize(k);
  g.sum.resize(k);
  for (int64_t b = 0; b < k; ++b) {
    // Integer division makes the bins meet without gap or overlap: t = 7 and k = 3 give 1..2, 3..4
    // and 5..7. The product in `sum` is even, so halving it is exact.
    const int64_t lo = 1 + b * t / k, hi = (b + 1) * t / k;
    g.count[b] = static_cast<double>(hi - lo + 1);
    g.point[b] = 0.5 * static_cast<double>(lo + hi);
    g.sum[b] = static_cast<double>((lo + hi) * (hi - lo + 1) / 2);
  }
  return g;
}

double BaselineAtMeans::cumulative(double t) const {
  return t > 0.0 ? alfa(rho, lambda, t, tau.data(), rhop.data()) : 0.0;
}

double predicted_time_over(const TimeGrid& grid, const double* h, double rr) {
  const size_t n = grid.point.size();
  double least = h[0];
  for (size_t b = 1; b < n; ++b) least = std::min(least, h[b]);
  double num = 0.0, den = 0.0;
  for (size_t b = 0; b < n; ++b) {
    // Subtracting the least hazard scales numerator and denominator alike and leaves the ratio
    // unchanged. For hazards 1000 and 1001 with rr = 1 the weights are 1 and 0.37, where
    // exp(-1000) would underflow to 0.
    const double w = std::exp(-rr * (h[b] - least));
    num += grid.sum[b] * w;
    den += grid.count[b] * w;
  }
  return num / den;
}

void stretched_hazard_on_grid(const TimeGrid& grid, const std::vector<double>& on_grid,
                              const BaselineAtMeans& base, const std::vector<int32_t>& start,
                              const std::vector<double>& eta, std::vector<double>& h) {
  const size_t n = eta.size(), points = grid.point.size();
  h.resize(points);
  // The record's hazard accumulated up to the start of stretch k, and the
  // baseline's there.
  size_t k = 0;
  // At least one stretch is required, since start[0] and eta[0] are read unconditionally.
  double below = 0.0, base_below = base.cumulative(start[0]), scale = std::exp(eta[0]);
  for (size_t b = 0; b < points; ++b) {
    const double t = grid.point[b];
    if (!(t > start[0])) {
      h[b] = 0.0;
      continue;
    }
    // Grid points increase, so k only moves forward and one sweep serves the whole grid. Several
    // short stretches may end between two points, hence a loop; a point exactly on a boundary
    // still belongs to the earlier stretch.
    while (k + 1 < n && start[k + 1] < t) {
      const double base_end = base.cumulative(start[k + 1]);
      below += scale * (base_end - base_below);
      base_below = base_end;
      ++k;
      scale = std::exp(eta[k]);
    }
    // If stretch 0 has eta = 0 and ends where the baseline is 3, and stretch 1 doubles the hazard,
    // a baseline of 5 gives 3 + 2 * (5 - 3) = 7.
    h[b] = below + scale * (on_grid[b] - base_below);
  }
}

FitSummary predict_times_over_range(const Model& m, const Chain& c, const PosteriorFit& at,
                                    Workers* workers) {
  const Config& cfg = m.cfg;
  BaselineAtMeans base{c.rhom, c.lambdam, at.tau, c.rhopm};
  const TimeGrid grid = time_grid(at.tau[cfg.nchg + 2]);
  const size_t points = grid.point.size();
  std::vector<double> on_grid(points);
  for (size_t b = 0; b < points; ++b) on_grid[b] = base.cumulative(grid.point[b]);

  FitSummary out;
  out.predicted.assign(cfg.ndat + 1, 0.0);
  blocked_for(workers, 1, int64_t{cfg.ndat} + 1, [&](int64_t lo, int64_t hi) {
    std::vector<int32_t> start;
    std::vector<double> eta, h;
    for (int64_t i = lo; i < hi; ++i) {
      // Records without stretches share the baseline values directly; only the others need a
      // hazard vector of their own.
      const double* hazard = on_grid.data();
      if (stretches_at_means(m, c, static_cast<int>(i), start, eta)) {
        stretched_hazard_on_grid(grid, on_grid, base, start, eta, h);
        hazard = h.data();
      }
      out.predicted[i] = predicted_time_over(grid, hazard, at.rr[i]);
    }
  });
  score_predictions_centred(m.rec.time, out.predicted, cfg.ndat, out);
  return out;
}

void score_predictions_centred(const std::vector<int32_t>& time,
                               const std::vector<double>& predicted, int ndat, FitSummary& out) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  out.mse = out.correlation = nan;
  if (ndat < 1) return;
  const double n = ndat;
  double so = 0.0, sp = 0.0, sq = 0.0;
  bool same_o = true, same_p = true;
  for (int i = 1; i <= ndat; ++i) {
    const double o = time[i], p = predicted[i];
    so += o;
    sp += p;
    sq += (o - p) * (o - p);
    same_o = same_o && time[i] == time[1];
    same_p = same_p && p == predicted[1];
  }
  out.mse = sq / n;
  // Sameness is tested on the values themselves, because a rounded mean can leave tiny deviations
  // in a constant series and yield a meaningless correlation.
  if (ndat < 2 || same_o || same_p) return;
  const double mo = so / n, mp = sp / n;
  double soo = 0.0, spp = 0.0, sop = 0.0;
  for (int i = 1; i <= ndat; ++i) {
    const double d = time[i] - mo, e = predicted[i] - mp;
    soo += d * d;
    spp += e * e;
    sop += d * e;
  }
  const double r = sop / std::sqrt(soo * spp);
  // Rounding can carry r just past 1 in size, hence the clamp.
  out.correlation = std::isnan(r) ? r : std::clamp(r, -1.0, 1.0);
}

}  // namespace pwsurv
