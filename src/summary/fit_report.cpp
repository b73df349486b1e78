#include "summary/fit_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "textio/format.h"

namespace pwsurv {

namespace {

// A value as the messages show it.
std::string shown(double v, const char* format = "%g") {
  if (std::isnan(v)) return "nan";  // whatever its sign bit
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// A value that is not finite, as the screen writes it.
std::string as_written(double v) {
  if (std::isfinite(v)) return shown(v);
  return std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity";
}

// A free-format line of `label` (none when empty) and a real, with NA in
// place of the real when `missing`, right-justified in the real's field.
std::string screen_line(const char* label, double v, bool missing) {
  ListLine line;
  if (*label) line.text(label);
  std::string s = line.real(missing ? 0.0 : v).str();
  if (missing) {
    const std::string na = "NA";
    const size_t field = list_double(0.0).size();
    s.replace(s.size() - 1 - field, field, std::string(field - na.size(), ' ') + na);
  }
  return s;
}

// The first record whose relative risk at the means is 0 or not finite; 0
// when there is none.
int first_bad_risk(const PosteriorFit& at, int ndat) {
  for (int i = 1; i <= ndat; ++i)
    if (!(at.rr[i] > 0.0 && at.rr[i] <= std::numeric_limits<double>::max())) return i;
  return 0;
}

// The largest mean genetic value in magnitude, and its animal.
std::pair<double, int> largest_genetic_mean(const Model& m, const Chain& c) {
  double largest = 0.0;
  int animal = 0;
  for (int a = 1; a <= m.cfg.nanim; ++a)
    if (std::fabs(c.b_mean[m.cfg.neff + a]) > largest) {
      largest = std::fabs(c.b_mean[m.cfg.neff + a]);
      animal = a;
    }
  return {largest, animal};
}

}  // namespace

std::string tail_reason(const Model& m, bool means) {
  int events = 0;
  for (int i = 1; i <= m.cfg.ndat; ++i) events += m.rec.event[i];
  const std::string there = means ? ", and its means lie there" : "";
  const std::string held =
      "; on " + std::to_string(m.cfg.ndat) + " records with " + std::to_string(events) + " events";
  if (tail_without_end(m.priors))
    return ": the chain has followed a tail of the posterior without end, which the flat priors "
           "on rho and vara leave (the genetic values take up the records' times as vara grows, "
           "alone or with rho)" +
           there + held + " nothing holds the chain away from it";
  return ": the chain has gone far into the posterior's tail in rho and vara, where only the "
         "priors hold it" +
         there + held + " they hold it too weakly: narrow them (--priors FILE)";
}

namespace {

// The tail of the posterior that the flat priors on rho and vara leave
// without end: the sampler's check after every iteration names it the same
// way. The means lie in it when the chain spent long enough there.
std::string tail_cause(const Model& m, const Chain& c) {
  const auto [genetic, animal] = largest_genetic_mean(m, c);
  return "the posterior mean of rho is " + shown(c.rhom, "%.4g") +
         " and the largest mean genetic value in magnitude " + shown(genetic, "%.4g") +
         " (animal " + std::to_string(animal) + ")" + tail_reason(m, true);
}

bool in_tail(const Model& m, const Chain& c) {
  return c.rhom > 10.0 || largest_genetic_mean(m, c).first > 50.0;
}

Fault cannot_evaluate(const std::string& what, const std::string& cause) {
  return Fault{
      "", 0,
      "the model at the posterior means cannot be evaluated: " + what + "; likely cause: " + cause,
      FaultKind::numerical};
}

// Record i's relative risk is 0 or not finite: its linear predictor, the
// animal's part and the effects' part, say which grew too large.
Fault bad_risk(const Model& m, const Chain& c, const PosteriorFit& at, int i) {
  const Config& cfg = m.cfg;
  const int animal = m.rec.iden[i];
  const double genetic = c.b_mean[cfg.neff + animal];
  double effects = 0.0;
  for (int j = 1; j <= cfg.neff; ++j) {
    const RowView r = row_of(m.a, cfg.nanim + j);
    for (int64_t e = 0; e < r.size; ++e)
      if (r.col[e] == i) effects += r.val[e] * c.b_mean[j];
  }
  const double rr = at.rr[i];
  const std::string overflow = rr == 0.0        ? "exp underflowed: "
                               : std::isinf(rr) ? "exp overflowed: "
                                                : "";
  const std::string what = "the relative risk of record " + std::to_string(i) + " is " + shown(rr) +
                           " (" + overflow + "its linear predictor is " +
                           shown(genetic + effects, "%.6g") +
                           ", of which the mean genetic value of animal " + std::to_string(animal) +
                           " gives " + shown(genetic, "%.6g") + ")";
  const std::string cause =
      c.rhom > 10.0 || std::fabs(genetic) >= std::fabs(effects)
          ? tail_cause(m, c)
          : "the effects' means give the record an extreme linear predictor: check the data for "
            "extreme covariate values, and centre and scale the covariates (subtract their mean, "
            "divide by their standard deviation)";
  return cannot_evaluate(what, cause);
}

// Why the model at finite means and risks cannot be evaluated: the tail, or
// a baseline that overflows at the data's times.
std::string baseline_cause(const Model& m, const Chain& c) {
  if (in_tail(m, c)) return tail_cause(m, c);
  return "the baseline at the posterior means (rho " + shown(c.rhom, "%.4g") + ", lambda " +
         shown(c.lambdam, "%.4g") + ") overflows at the data's times (up to " +
         std::to_string(m.rec.largest_time) + "): check the data's time scale";
}

bool all_same(const std::vector<int32_t>& v, int n) {
  for (int i = 2; i <= n; ++i)
    if (v[i] != v[1]) return false;
  return true;
}

bool all_same(const std::vector<double>& v, int n) {
  for (int i = 2; i <= n; ++i)
    if (!(v[i] == v[1])) return false;
  return true;
}

int first_not_finite(const std::vector<double>& v, int n) {
  for (int i = 1; i <= n; ++i)
    if (!std::isfinite(v[i])) return i;
  return 0;
}

// Why no correlation can be computed from these times, or nothing when one
// can.
std::optional<std::string> no_correlation(const Model& m, const FitSummary& fit) {
  const int n = m.cfg.ndat;
  if (n < 2) return "there is only one record";
  if (first_not_finite(fit.predicted, n)) return "some predicted times are NaN (see MSE)";
  if (all_same(m.rec.time, n))
    return "every observed time is " + std::to_string(m.rec.time[1]) + ", without spread";
  if (all_same(fit.predicted, n))
    return "every record has the same predicted time, " + shown(fit.predicted[1], "%.6g");
  return std::nullopt;
}

// Whether the posterior means lie far from every draw: the data
// log-likelihood there below its mean over the draws by more than ten units
// per record and parameter (in a posterior that the means describe, it lies
// within about half a unit per parameter of it, mostly above). A few draws
// far out in a tail then outweigh all the others in the means. The text
// says so, or is empty.
std::string means_apart(const Model& m, const Chain& c, const PosteriorFit& at) {
  const Config& cfg = m.cfg;
  if (cfg.niter == 0 || !std::isfinite(at.dic)) return "";
  const double at_means = (at.dic + 4.0 * c.llm) / 2.0;
  const double parameters =
      static_cast<double>(cfg.ndat) + cfg.neff + cfg.nanim + 2.0 * cfg.nchg + 3.0 + cfg.ntdpar;
  if (!(at_means < c.llm - 10.0 * parameters)) return "";
  int events = 0;
  for (int i = 1; i <= cfg.ndat; ++i) events += m.rec.event[i];
  return "the posterior means do not describe the chain's draws: the data log-likelihood at the "
         "means is " +
         shown(at_means, "%.4g") + ", against " + shown(c.llm, "%.4g") +
         " on average over the draws; a few draws far out in a tail of the posterior outweigh "
         "the others in the means (rho's mean is " +
         shown(c.rhom, "%.4g") + ", lambda's " + shown(c.lambdam, "%.4g") +
         (tail_without_end(m.priors) ? "). The flat priors leave that tail without end, and on "
                                     : "). Only the priors hold that tail, and on ") +
         std::to_string(cfg.ndat) + " records with " + std::to_string(events) +
         (tail_without_end(m.priors) ? " events nothing holds the chain away from it"
                                     : " events they hold it too weakly") +
         ": fit fewer change points or effects, or more data" +
         (tail_without_end(m.priors) ? "" : ", or narrow the priors (--priors FILE)");
}

const char* const kNoSamples =
    "the run has no iterations after burn-in, so there are no posterior means to evaluate the "
    "model at";

// pwsurv's lines, as they have always been, and what explains those that
// are not finite.
FitReport legacy_report(const Model& m, const Chain& c, const PosteriorFit& at, FitSummary fit) {
  const Config& cfg = m.cfg;
  FitReport r;
  r.dic = at.dic;
  r.screen = ListLine().real(at.dic).str();
  r.screen += ListLine().text("MSE:").real(fit.mse).str();
  r.screen += ListLine().text("Correlacio: ").real(fit.correlation).str();
  const bool sampled = cfg.niter > 0;
  if (!std::isfinite(at.dic))
    r.warnings.push_back("the DIC is " + as_written(at.dic) + ": " +
                         (sampled ? "the data log-likelihood at the posterior means (rho " +
                                        shown(c.rhom, "%.4g") + ", lambda " +
                                        shown(c.lambdam, "%.4g") + ") is not finite"
                                  : std::string(kNoSamples)));
  if (!std::isfinite(fit.mse)) {
    const int i = std::max(first_not_finite(fit.predicted, cfg.ndat), 1);
    r.warnings.push_back(
        "MSE is " + as_written(fit.mse) + ": the predicted time of record " + std::to_string(i) +
        " is " + as_written(fit.predicted[i]) +
        ": its survival at the posterior means, raised to its relative risk, is 0 at every "
        "time 1..500 (or not a number), which leaves 0/0");
  }
  if (!std::isfinite(fit.correlation)) {
    std::string why;
    if (auto reason = no_correlation(m, fit))
      why = *reason;
    else
      why =
          "pwsurv squares the observed times in single precision, and at this time scale "
          "(times up to " +
          std::to_string(m.rec.largest_time) +
          ") the rounding of the squares outweighs their spread";
    if (!sampled && all_same(fit.predicted, cfg.ndat))
      why += " (the run has no iterations after burn-in: the posterior means are left at 0)";
    r.warnings.push_back("the correlation is " + as_written(fit.correlation) + ": " + why);
  }
  if (const std::string apart = means_apart(m, c, at); !apart.empty())
    r.warnings.push_back("the DIC, MSE and the correlation mean little: " + apart);
  if (m.rec.largest_time > 500)
    r.warnings.push_back(
        "the predicted times cover only the times 1..500, while the data's run to " +
        std::to_string(m.rec.largest_time) +
        ": MSE and the correlation say little about the fit (pwsurv-adaptive predicts over "
        "the whole range)");
  r.fit = std::move(fit);
  return r;
}

}  // namespace

std::variant<FitReport, Fault> end_of_run_fit(const Model& m, const Chain& c, bool adaptive,
                                              Workers* workers) {
  const Config& cfg = m.cfg;
  const PosteriorFit at = deviance_information(m, c);
  if (const int i = first_bad_risk(at, cfg.ndat)) return bad_risk(m, c, at, i);
  if (!adaptive) return legacy_report(m, c, at, predict_times(m, c, at, workers));

  const bool sampled = cfg.niter > 0;
  if (sampled && !std::isfinite(at.dic))
    return cannot_evaluate(
        "the DIC is " + shown(at.dic) + " (the data log-likelihood there is not finite)",
        baseline_cause(m, c));
  if (const std::string apart = means_apart(m, c, at); !apart.empty())
    return Fault{"", 0, apart, FaultKind::numerical};
  FitReport r;
  r.fit = predict_times_over_range(m, c, at, workers);
  if (const int i = first_not_finite(r.fit.predicted, cfg.ndat); sampled && i)
    return cannot_evaluate("the predicted time of record " + std::to_string(i) + " is " +
                               shown(r.fit.predicted[i]) +
                               " (its cumulative hazard there is not finite)",
                           baseline_cause(m, c));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  r.dic = sampled ? at.dic : nan;
  if (!sampled) {
    r.fit.mse = r.fit.correlation = nan;
    r.warnings.push_back(std::string("the DIC, MSE and the correlation are NA: ") + kNoSamples);
  } else if (!std::isfinite(r.fit.correlation)) {
    const std::optional<std::string> why = no_correlation(m, r.fit);
    r.warnings.push_back("the correlation is NA: " + why.value_or("it is not finite"));
  }
  r.screen = screen_line("", r.dic, !std::isfinite(r.dic));
  r.screen += screen_line("MSE:", r.fit.mse, !std::isfinite(r.fit.mse));
  r.screen += screen_line("Correlacio: ", r.fit.correlation, !std::isfinite(r.fit.correlation));
  return r;
}

}  // namespace pwsurv
