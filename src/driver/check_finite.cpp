// The soundness check after every iteration: every value of the chain
// finite, and when one is not, the value and its likely cause.
#include "driver/check_finite.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "parallel/blocks.h"
#include "summary/fit_report.h"

namespace pwsurv {

namespace {

// The largest covariate value in magnitude, with its covariate and record,
// for the message of a numerical failure.
std::string largest_covariate(const Model& m) {
  const Config& cfg = m.cfg;
  double largest = -1.0;
  int which = 0, record = 0;
  for (int k = 1; k <= cfg.ncov; ++k) {
    const RowView row = row_of(m.a, cfg.nanim + cfg.nfixeq + k);
    for (int64_t e = 0; e < row.size; ++e)
      if (std::fabs(row.val[e]) > largest) {
        largest = std::fabs(row.val[e]);
        which = k;
        record = row.col[e];
      }
  }
  if (which == 0) return "check the data for extreme values";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", largest);
  return std::string("the largest covariate value in magnitude is ") + buf + " (covariate " +
         std::to_string(which) + ", record " + std::to_string(record) +
         "): centre and scale the covariates (subtract their mean, divide by their standard "
         "deviation)";
}

// The same for the time-dependent covariates of one record.
std::string largest_timedep_covariate(const Model& m, int32_t record) {
  const Config& cfg = m.cfg;
  const TimedepEntry* largest = nullptr;
  for (int64_t k = m.td.first[record]; k < m.td.first[record + 1]; ++k) {
    const TimedepEntry& e = m.td.entries[k];
    if (e.effect > cfg.ntdf && e.effect <= cfg.ntdf + cfg.ntdc &&
        (!largest || std::fabs(e.value) > std::fabs(largest->value)))
      largest = &e;
  }
  if (!largest) return largest_covariate(m);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", largest->value);
  return "time-dependent covariate " + std::to_string(largest->effect - cfg.ntdf) + " of record " +
         std::to_string(record) + " is " + buf + " (line " + std::to_string(largest->line) +
         " of " + trim_name(cfg.tdfile) +
         "): centre and scale the time-dependent covariates (subtract their mean, divide by their "
         "standard deviation)";
}

}  // namespace

std::optional<Fault> check_finite(const Model& m, const Chain& c, Workers* workers,
                                  const SweepTables* fast) {
  const Config& cfg = m.cfg;
  // Cheap sums first: a sum is finite when every term is (short of an
  // overflow of the sum itself, which is as much a failure).
  double scalars = c.rho + c.lambda + c.vara;
  for (int k = 1; k <= cfg.nchg + 1; ++k) scalars += c.rhop[k];
  for (int k = 1; k <= cfg.nran; ++k) scalars += c.varr[k];
  for (double v : c.td) scalars += v;
  for (double v : c.tdvarr) scalars += v;
  if (c.iter > cfg.nburn) scalars += c.loglik;
  // The effects and risks in blocks on the chain's threads, four sums to a
  // block: this runs after every iteration, over every animal and record.
  const double* b = c.b.data();
  const double effects = blocked_sum<double>(workers, 1, int64_t{cfg.neff} + cfg.nanim + 1,
                                             [b](int64_t lo, int64_t hi) {
                                               double s[4] = {0.0, 0.0, 0.0, 0.0};
                                               int64_t j = lo;
                                               for (; j + 4 <= hi; j += 4)
                                                 for (int k = 0; k < 4; ++k) s[k] += b[j + k];
                                               for (; j < hi; ++j) s[0] += b[j];
                                               return (s[0] + s[1]) + (s[2] + s[3]);
                                             });
  const double* rr = c.rr.data();
  const int64_t bad_risks =
      blocked_sum<int64_t>(workers, 1, int64_t{cfg.ndat} + 1, [rr](int64_t lo, int64_t hi) {
        int64_t bad = 0;
        for (int64_t i = lo; i < hi; ++i)
          bad += !((rr[i] > 0.0) & (rr[i] <= std::numeric_limits<double>::max()));
        return bad;
      });
  // The time-dependent stretches' risks exp(eta), where the time-dependent
  // covariates' values enter.
  const TimedepTable* td = fast && fast->td.any() ? &fast->td : nullptr;
  const int64_t bad_stretches =
      !td ? 0
          : blocked_sum<int64_t>(workers, 0, static_cast<int64_t>(td->risk.size()),
                                 [td](int64_t lo, int64_t hi) {
                                   int64_t bad = 0;
                                   for (int64_t s = lo; s < hi; ++s)
                                     bad += !((td->risk[s] > 0.0) &
                                              (td->risk[s] <= std::numeric_limits<double>::max()));
                                   return bad;
                                 });
  if (std::isfinite(scalars) && std::isfinite(effects) && bad_risks == 0 && bad_stretches == 0)
    return std::nullopt;

  // Name the first value at fault.
  char buf[64];
  std::string what;
  auto scalar = [&](const std::string& name, double v) {
    if (what.empty() && !std::isfinite(v)) {
      std::snprintf(buf, sizeof buf, "%g", v);
      what = name + " is " + buf;
    }
  };
  for (int i = 1; i <= cfg.ndat && what.empty(); ++i)
    if (!(c.rr[i] > 0.0 && std::isfinite(c.rr[i]))) {
      std::snprintf(buf, sizeof buf, "%g", c.rr[i]);
      what = "the relative risk of record " + std::to_string(i) + " is " + buf +
             (c.rr[i] == 0.0        ? " (exp underflowed)"
              : std::isinf(c.rr[i]) ? " (exp overflowed)"
                                    : "");
    }
  int stretch_record = 0;
  for (size_t s = 0; td && s < td->risk.size() && what.empty(); ++s)
    if (!(td->risk[s] > 0.0 && std::isfinite(td->risk[s]))) {
      stretch_record = td->record[td->slot[s]];
      std::snprintf(buf, sizeof buf, "%g", td->risk[s]);
      what = "the time-dependent relative risk of record " + std::to_string(stretch_record) +
             " is " + buf + (td->risk[s] == 0.0 ? " (exp underflowed)" : " (exp overflowed)");
    }
  scalar("rho", c.rho);
  scalar("lambda", c.lambda);
  scalar("vara", c.vara);
  for (int k = 2; k <= cfg.nchg + 1; ++k) scalar("rhop(" + std::to_string(k) + ")", c.rhop[k]);
  for (int k = 1; k <= cfg.nran; ++k) scalar("varr(" + std::to_string(k) + ")", c.varr[k]);
  for (int j = 1; j <= cfg.neff; ++j) scalar("effect level " + std::to_string(j), c.b[j]);
  if (cfg.ntdpar > 0) {
    const std::vector<std::string> names = timedep_parameter_names(cfg);
    for (int p = 1; p <= cfg.ntdpar; ++p) scalar(names[p], c.td[p]);
    for (int k = 1; k <= cfg.ntdr; ++k) scalar("tdvarr(" + std::to_string(k) + ")", c.tdvarr[k]);
  }
  for (int a = 1; a <= cfg.nanim; ++a)
    scalar("the genetic value of animal " + std::to_string(a), c.b[cfg.neff + a]);
  if (c.iter > cfg.nburn) scalar("the data log-likelihood", c.loglik);
  if (what.empty()) what = "a sum of the chain's values overflowed";
  // A Weibull shape or a genetic variance far beyond any survival data's:
  // the chain has followed a tail of the posterior that the flat priors on
  // rho and vara leave without end, the genetic values taking up the records'
  // times as vara grows (alone, or with rho growing too and vara like
  // rho^2). Its entrance lies further out the more records there are; chains
  // that mix well find it on small sets.
  std::string cause;
  if (c.rho > 10.0 || c.vara > 100.0) {
    std::snprintf(buf, sizeof buf, "rho is %.4g and vara %.4g", c.rho, c.vara);
    cause = std::string(buf) + tail_reason(m, false);
  } else if (stretch_record > 0) {
    cause = largest_timedep_covariate(m, stretch_record);
  } else {
    cause = largest_covariate(m);
  }
  return Fault{"", 0,
               "the chain stopped at iteration " + std::to_string(c.iter) + ": " + what +
                   "; likely cause: " + cause,
               FaultKind::numerical};
}

}  // namespace pwsurv
