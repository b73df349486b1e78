#include "summary/posterior_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <string>

#include "summary/posterior_stats.h"
#include "summary/prior_information.h"
#include "summary/result_names.h"
#include "summary/sample_scratch.h"
#include "textio/whole_files.h"

namespace pwsurv {

namespace {

// One scalar's draws in every chain.
std::optional<Fault> read_scalar(std::span<ChainRecord* const> records, size_t v, int64_t n,
                                 std::vector<std::vector<double>>& per_chain) {
  per_chain.resize(records.size());
  for (size_t ci = 0; ci < records.size(); ++ci)
    if (auto f = read_series(records[ci]->scratch, v, n, per_chain[ci])) return f;
  return std::nullopt;
}

// Harrell's index of chain 1's predictions; NaN when there are none (a
// stopped run) or they are all equal (nothing to rank).
double concordance_of(const Model& m, const FitSummary* fit) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  if (!fit || fit->predicted.size() < 2) return none;
  std::vector<double> predicted(fit->predicted.begin() + 1, fit->predicted.end());
  if (std::all_of(predicted.begin(), predicted.end(), [&](double p) { return p == predicted[0]; }))
    return none;
  std::vector<int32_t> time(m.rec.time.begin() + 1, m.rec.time.end());
  std::vector<int32_t> event(m.rec.event.begin() + 1, m.rec.event.end());
  return concordance_index(time, event, predicted);
}

// posterior's first line, which table readers skip: the concordance, then
// the run's own iterations (the command line may have changed the parameter
// file's), so that a reader can number the draws: sample s of a chain is
// iteration burn-in + s * thin.
std::string first_line(const SummaryInputs& in) {
  char run[160];
  std::snprintf(run, sizeof run, " burn-in %lld iterations %lld thin %lld chains %lld\n",
                static_cast<long long>(in.end.burn_in), static_cast<long long>(in.end.iterations),
                static_cast<long long>(in.end.thin), static_cast<long long>(in.records.size()));
  return "concordance " + number_or_na("%.6f", concordance_of(*in.m, in.fit)) + run;
}

// pwsurv-adaptive's lines naming the priors in force, after the table:
// "# prior GROUP ..." in the prior file's form, notes that table readers
// skip as they skip a stopped run's.
std::string prior_lines(const Priors& p) {
  std::string text = priors_text(p), out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    out += "# prior " + text.substr(at, end + 1 - at);
    at = end + 1;
  }
  return out;
}

}  // namespace

WholeFile posterior_file(const SummaryInputs& in, std::vector<ConvergenceCheck>& checks,
                         std::vector<PriorCheck>& prior_checks, std::optional<Fault>& scratch) {
  return {in_folder(in.records[0]->folder, "posterior"),
          [&in, &checks, &prior_checks, &scratch](std::FILE* out) {
            Writer w{out};
            checks.clear();
            prior_checks.clear();
            w.put(first_line(in));
            if (in.n == 0) {
              w.put(in.end.stopped ? "no samples: the run was stopped before the end of burn-in\n"
                                   : "no samples: the run has no iterations after burn-in\n");
            } else {
              w.put(in.records.size() > 1 ? "name mean sd q2.5 q50 q97.5 ess geweke_z rhat\n"
                                          : "name mean sd q2.5 q50 q97.5 ess geweke_z\n");
              std::vector<std::vector<double>> per_chain;
              for (size_t v = 0; v < in.names.size() && w.ok; ++v) {
                if ((scratch = read_scalar(in.records, v, in.n, per_chain))) return false;
                ConvergenceCheck& check = checks.emplace_back();
                w.put(posterior_row(in.names[v], per_chain, check) + "\n");
                if (in.end.adaptive)
                  if (auto c = prior_check(in.names[v], in.m->priors, per_chain))
                    prior_checks.push_back(std::move(*c));
              }
            }
            if (in.end.adaptive) w.put(prior_lines(in.m->priors));
            if (in.end.stopped)
              w.print(
                  "# the run was stopped at iteration %lld of %lld; these summaries hold the "
                  "%lld samples after burn-in drawn before the stop\n",
                  static_cast<long long>(in.end.last_iter),
                  static_cast<long long>(in.end.total_iter),
                  static_cast<long long>(in.n * static_cast<int64_t>(in.records.size())));
            return w.ok;
          }};
}

}  // namespace pwsurv
