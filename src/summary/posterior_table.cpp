/*
 * Formats the posterior table's row for one scalar and words the warnings about convergence.
 * posterior_row() pools the chains for location and spread, takes the diagnostics from the
 * separate chains, and records its judgement in a ConvergenceCheck. convergence_warnings() then
 * reads the checks of all rows together and writes at most one sentence for each kind of trouble.
 * One chain is judged by its effective sample size and several by R-hat, and both functions must
 * be told the same case, or the sentences would describe the wrong measure.
 */
#include "summary/posterior_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "summary/posterior_stats.h"

namespace pwsurv {

namespace {

bool all_finite(std::span<const std::vector<double>> chains) {
  for (const std::vector<double>& x : chains)
    for (double v : x)
      if (!std::isfinite(v)) return false;
  return true;
}

using Check = ConvergenceCheck;

// The first few of `listed` for a warning, "a, b and c" or "a, b, c and 4
// more"; `value` (when given) writes each one's value after its name.
std::string names_of(const std::vector<const Check*>& listed, const char* value_format) {
  // At most three names are written. The " and " goes before the last name only when nothing is
  // left over; otherwise the closing "and N more" supplies it.
  const size_t shown = std::min<size_t>(listed.size(), 3);
  std::string s;
  char buf[64];
  for (size_t k = 0; k < shown; ++k) {
    s += k == 0 ? "" : k + 1 == shown && shown == listed.size() ? " and " : ", ";
    s += listed[k]->name;
    if (value_format) {
      // An R-hat is infinite when chains stand still at different values, and the warning spells
      // that out where the table's row shows NA.
      if (std::isfinite(listed[k]->value))
        std::snprintf(buf, sizeof buf, value_format, listed[k]->value);
      else
        std::snprintf(buf, sizeof buf, "infinite");
      s += std::string(" (") + buf + ")";
    }
  }
  if (listed.size() > shown) s += " and " + std::to_string(listed.size() - shown) + " more";
  return s;
}

// Ends in a blank and carries the verb, so that callers append the object directly. They call it
// for non-empty lists only.
std::string count_of(size_t n) {
  return std::to_string(n) + (n > 1 ? " scalars have " : " scalar has ");
}

std::string draws_of(int64_t n) { return std::to_string(n) + (n == 1 ? " draw" : " draws"); }

}  // namespace

// Infinity becomes NA just as NaN does, so the text holds only finite numbers. Text beyond 63
// characters is cut to fit the buffer.
std::string number_or_na(const char* format, double v) {
  if (!std::isfinite(v)) return "NA";
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Needs at least one chain, because per_chain[0] is read without a test.
std::string posterior_row(const std::string& name, std::span<const std::vector<double>> per_chain,
                          ConvergenceCheck& check) {
  std::vector<double> pooled;
  for (const std::vector<double>& x : per_chain) pooled.insert(pooled.end(), x.begin(), x.end());
  // Only the mean, sd and quantiles are used from this summary. Its other diagnostics treat the
  // joined chains as one series, so the effective sample size is computed per chain and summed
  // instead.
  const ParameterSummary s = summarize(pooled);
  const double ess = pooled_effective_sample_size(per_chain);
  const bool several = per_chain.size() > 1;
  const double rhat = several ? split_rhat(per_chain) : 0.0;
  std::string row = name;
  for (double v : {s.mean, s.sd, s.q025, s.q50, s.q975}) row += " " + number_or_na("%.10g", v);
  row += " " + number_or_na("%.1f", ess);
  // The z-score compares the start and end of one run, so it is taken from the first chain alone.
  row += " " + number_or_na("%.3f", geweke_z(per_chain[0]));
  if (several) row += " " + number_or_na("%.4f", rhat);

  check = ConvergenceCheck{name, several ? rhat : ess};
  const size_t draws = per_chain[0].size();
  if (std::isnan(check.value)) {
    check.verdict = Check::Verdict::not_computed;
    // The reasons are tested in order: a short chain is reported as too short even if it also
    // holds an infinite draw.
    check.why = draws < (several ? kRhatMinDraws : kEssMinDraws) ? Check::Why::too_few_draws
                : !all_finite(per_chain)                         ? Check::Why::not_finite
                                                                 : Check::Why::all_equal;
  } else if (!all_finite(per_chain)) {
    check.verdict = Check::Verdict::not_computed;
    check.why = Check::Why::not_finite;
  } else if (several ? !(rhat <= kRhatLimit) : !(ess >= kEssLeast)) {
    check.verdict = Check::Verdict::weak;
  }
  return row;
}

std::vector<std::string> convergence_warnings(std::span<const ConvergenceCheck> checks,
                                              size_t nchains, int64_t draws, bool adaptive) {
  const bool several = nchains > 1;
  // These point into checks, which therefore has to stay in place until the sentences are built.
  std::vector<const Check*> weak, all_equal, not_finite;
  bool too_few = false;
  for (const Check& c : checks) {
    if (c.verdict == Check::Verdict::weak) weak.push_back(&c);
    if (c.verdict != Check::Verdict::not_computed) continue;
    if (c.why == Check::Why::too_few_draws) too_few = true;
    if (c.why == Check::Why::all_equal) all_equal.push_back(&c);
    if (c.why == Check::Why::not_finite) not_finite.push_back(&c);
  }
  std::vector<std::string> out;
  if (!weak.empty()) {
    // Puts the worst first, as names_of() shows only three: the largest R-hat or the smallest
    // sample size. Equal values keep the table's order. No NaN reaches the comparison, since
    // posterior_row() marks such a check not_computed.
    std::stable_sort(weak.begin(), weak.end(), [&](const Check* a, const Check* b) {
      return several ? a->value > b->value : a->value < b->value;
    });
    // The limits stand in the sentences as text, so a change to kRhatLimit or kEssLeast needs a
    // change here too.
    if (several)
      out.push_back(
          count_of(weak.size()) + "an R-hat above 1.01 (see posterior): " + names_of(weak, "%.3f") +
          "; the chains have not reached the same distribution: run longer (more burn-in and "
          "iterations), and if one chain sits apart from the others, compare them in the report");
    else
      out.push_back(
          count_of(weak.size()) +
          "an effective sample size under 100 (see posterior): " + names_of(weak, "%.1f") +
          (adaptive ? "; the chain is too short to trust their summaries: run more iterations "
                      "after burn-in, and more chains"
                    : "; the chain is too short to trust their summaries: run more iterations "
                      "after burn-in, or use pwsurv-adaptive, which mixes much faster"));
  }
  const std::string measure = several ? "R-hat" : "the effective sample size";
  const std::string needs = std::to_string(several ? kRhatMinDraws : kEssMinDraws);
  // One sentence without names is enough, as the number of draws is passed once for the whole
  // table.
  if (too_few)
    out.push_back(measure + " cannot be computed from " + draws_of(draws) +
                  (several ? " per chain" : "") + " (it needs at least " + needs +
                  "); run more iterations after burn-in");
  auto its = [](size_t n) { return n > 1 ? "their " : "its "; };
  if (!all_equal.empty())
    out.push_back(count_of(all_equal.size()) +
                  "draws that are all equal, the chain never moving, so " + its(all_equal.size()) +
                  "effective sample size cannot be computed: " + names_of(all_equal, nullptr));
  if (!not_finite.empty())
    out.push_back(count_of(not_finite.size()) + "a draw that is infinite or not a number (see " +
                  (several ? "the samples files" : "samples") + "), so " + its(not_finite.size()) +
                  (several ? "R-hat" : "effective sample size") +
                  " cannot be computed: " + names_of(not_finite, nullptr));
  return out;
}

}  // namespace pwsurv
