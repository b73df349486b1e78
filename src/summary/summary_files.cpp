/*
 * Builds the summary files as a path paired with a function that writes the contents when given an
 * open stream. The functions hold references to the inputs, records and output arguments, so all
 * of these must outlive the returned WholeFile. Samples are read back one scalar at a time from
 * each chain's scratch file, which keeps memory to one series per chain. A failed read is left in
 * `scratch` and a failed write shows in the Writer; either makes the function return false.
 * posterior_file also fills the checks from which the convergence warnings are made.
 */
#include "summary/summary_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "summary/posterior_stats.h"
#include "summary/sample_scratch.h"

namespace pwsurv {

namespace {

// Writes through `out`, remembering the first failure: the file's writer
// returns ok, and the set is kept only when every one of them holds.
struct Writer {
  std::FILE* out;
  bool ok = true;
  void put(const char* data, size_t n) {
    // After a failure later calls do nothing, so callers may go on and test `ok` once at the end.
    if (ok && std::fwrite(data, 1, n, out) != n) ok = false;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  template <class... Args>
  void print(const char* format, Args... args) {
    if (ok && std::fprintf(out, format, args...) < 0) ok = false;
  }
};

// A posterior standard deviation from the sum of squares and the mean; NaN
// for fewer than 2 samples.
double posterior_sd(double sum_sq, double mean, int64_t n) {
  if (n < 2) return std::numeric_limits<double>::quiet_NaN();
  // The mean square less the squared mean, scaled by n / (n - 1): samples 1 and 3 have sum of
  // squares 10 and mean 2, so (5 - 4) * 2 = 2 and the result is 1.41. For nearly constant samples
  // rounding can make the difference negative, hence the floor at 0.
  double var = (sum_sq / static_cast<double>(n) - mean * mean) * static_cast<double>(n) /
               static_cast<double>(n - 1);
  return std::sqrt(std::max(var, 0.0));
}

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
  // Slot 0 is unused, so a size below 2 means no predictions.
  if (!fit || fit->predicted.size() < 2) return none;
  std::vector<double> predicted(fit->predicted.begin() + 1, fit->predicted.end());
  if (std::all_of(predicted.begin(), predicted.end(), [&](double p) { return p == predicted[0]; }))
    return none;
  // Dropping slot 0 from all three vectors keeps each record's time, event and prediction at the
  // same index.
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

}  // namespace

WholeFile coda_index_file(const SummaryInputs& in) {
  return {in_folder(in.records[0]->folder, "coda_index.txt"), [&in](std::FILE* out) {
            Writer w{out};
            // Each scalar owns n consecutive lines of a chain file, numbered from 1: with n = 1000
            // the third scalar's line gives 2001 and 3000. This must match the order in which
            // coda_chain_file writes them.
            if (in.n > 0)
              for (size_t v = 0; v < in.names.size(); ++v)
                w.print("%s %lld %lld\n", in.names[v].c_str(), static_cast<long long>(v * in.n + 1),
                        static_cast<long long>((v + 1) * in.n));
            return w.ok;
          }};
}

WholeFile coda_chain_file(const SummaryInputs& in, const ChainRecord& r,
                          std::optional<Fault>& scratch) {
  return {in_folder(r.folder, "coda_chain" + r.suffix + ".txt"),
          [&in, &r, &scratch](std::FILE* out) {
            Writer w{out};
            char line[64];
            std::vector<double> x;
            for (size_t v = 0; v < in.names.size() && w.ok; ++v) {
              // The fault is stored before returning false, so the caller can tell an unreadable
              // scratch file from an output that could not be written.
              if ((scratch = read_series(r.scratch, v, in.n, x))) return false;
              for (size_t s = 0; s < x.size(); ++s) {
                // The sample number restarts at 1 for every scalar. It needs at most 20 characters
                // and the shortest exact form of a double at most 24, so with the space and line
                // end the 64 bytes suffice.
                char* p = std::to_chars(line, line + 24, s + 1).ptr;
                *p++ = ' ';
                p = std::to_chars(p, p + 32, x[s]).ptr;
                *p++ = '\n';
                w.put(line, p - line);
              }
            }
            return w.ok;
          }};
}

WholeFile posterior_file(const SummaryInputs& in, std::vector<ConvergenceCheck>& checks,
                         std::optional<Fault>& scratch) {
  return {in_folder(in.records[0]->folder, "posterior"), [&in, &checks, &scratch](std::FILE* out) {
            Writer w{out};
            // Cleared at the start so that writing the file again does not double the checks, and
            // so that a run without samples leaves none.
            checks.clear();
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
                // The reference holds only until the next emplace_back, which may move the
                // vector's elements; it is used within this pass alone.
                ConvergenceCheck& check = checks.emplace_back();
                w.put(posterior_row(in.names[v], per_chain, check) + "\n");
              }
            }
            // The sample count covers all chains: n = 500 with 4 chains is reported as 2000.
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

WholeFile solutions_file(const SummaryInputs& in) {
  return {in_folder(in.records[0]->folder, "solutions"), [&in](std::FILE* out) {
            const Config& cfg = in.m->cfg;
            const std::span<ChainRecord* const> records = in.records;
            const size_t nchains = records.size();
            Writer w{out};
            w.put("kind effect level mean psd rcr reliability index\n");
            int64_t total = 0;
            double vara_sum = 0.0;
            for (ChainRecord* r : records) {
              total += r->count;
              vara_sum += r->vara_sum;
            }
            // Without samples only the header is written, which also keeps the divisions by
            // `total` below from being 0/0.
            if (total == 0) return w.ok;
            const double vara_mean = vara_sum / static_cast<double>(total);
            // Parameter j counts the neff effects, then the animals, then the time-dependent
            // parameters, so j = n + 3 reads td_mean[3]. A stopped run takes its mean from the
            // pooled sums; a finished one averages the chains' own means with equal weight. The
            // spread comes from the pooled squares about that mean in both cases.
            auto moments = [&](int j, double& mean, double& sd) {
              mean = 0.0;
              double sq = 0.0;
              if (in.end.stopped) {
                for (size_t ci = 0; ci < nchains; ++ci) mean += records[ci]->sum[j];
                mean /= static_cast<double>(total);
              } else {
                const int n = cfg.neff + cfg.nanim;
                for (size_t ci = 0; ci < nchains; ++ci)
                  mean += j <= n ? in.chains[ci]->b_mean[j] : in.chains[ci]->td_mean[j - n];
                mean /= static_cast<double>(nchains);
              }
              for (size_t ci = 0; ci < nchains; ++ci) sq += records[ci]->sum_sq[j];
              sd = posterior_sd(sq, mean, total);
            };
            auto row = [&](const std::string& head, int j) {
              double mean, sd;
              moments(j, mean, sd);
              w.put(head + " " + number_or_na("%.17g", mean) + " " + number_or_na("%.10g", sd) +
                    " NA NA NA\n");
            };
            // j must advance in the order the solutions are stored. Level 1 of a fixed effect has
            // neither row nor slot: one fixed effect of 3 levels and one covariate take j = 1, 2
            // and 3, and the random levels begin at 4.
            int j = 0;
            for (int k = 1; k <= cfg.nfix; ++k)
              for (int level = 2; level <= cfg.nlev[k]; ++level)
                row("fixed " + std::to_string(k) + " " + std::to_string(level), ++j);
            for (int k = 1; k <= cfg.ncov; ++k) row("covariate " + std::to_string(k) + " NA", ++j);
            for (int k = 1; k <= cfg.nran; ++k)
              for (int level = 1; level <= cfg.nlev[cfg.nfix + k]; ++level)
                row("random " + std::to_string(k) + " " + std::to_string(level), ++j);
            // pwsurv-adaptive's time-dependent effects, after the animals' sums; a
            // fixed effect's level 1 is its reference (0).
            if (cfg.ntdpar > 0) {
              int p = cfg.neff + cfg.nanim;
              for (int e = 1; e <= cfg.ntdf; ++e) {
                // Here level 1 does have a slot, unlike the fixed effects above, so it is stepped
                // over without a row. Leaving this out would shift every later time-dependent row
                // by one parameter.
                ++p;
                for (int level = 2; level <= cfg.ntdlev[e]; ++level)
                  row("tdfixed " + std::to_string(e) + " " + std::to_string(level), ++p);
              }
              for (int k = 1; k <= cfg.ntdc; ++k)
                row("tdcovariate " + std::to_string(k) + " NA", ++p);
              for (int k = 1; k <= cfg.ntdr; ++k)
                for (int level = 1; level <= cfg.ntdlev[cfg.ntdf + k]; ++level)
                  row("tdrandom " + std::to_string(k) + " " + std::to_string(level), ++p);
            }
            // The breeders' index: 100 at the mean of the base's animals (those with
            // records unless the run names others), 10 points per genetic standard
            // deviation, higher for a lower culling risk.
            double base = 0.0;
            int64_t in_base = 0;
            auto add_to_base = [&](int a) {
              double mean, sd;
              moments(cfg.neff + a, mean, sd);
              base += mean;
              ++in_base;
            };
            if (in.index_base.empty()) {
              for (int a = 1; a <= cfg.nanim; ++a)
                if (in.m->rec.loc[a] != 0) add_to_base(a);
            } else {
              for (int32_t a : in.index_base) add_to_base(a);
            }
            // The divisor is at least 1, so an empty base gives 0 rather than NaN.
            base /= static_cast<double>(std::max<int64_t>(in_base, 1));
            const double genetic_sd = std::sqrt(vara_mean);
            for (int a = 1; a <= cfg.nanim && w.ok; ++a) {
              double mean, sd;
              moments(cfg.neff + a, mean, sd);
              // With base 0.1, vara_mean 0.04 and so a genetic standard deviation of 0.2, an
              // animal at -0.1 gets 100 - 10 * (-0.2) / 0.2 = 110. A zero variance gives a value
              // that is not finite, which is written NA.
              const double points = 100.0 - 10.0 * (mean - base) / genetic_sd;
              // With a single sample there is no spread, and so no
              // reliability; floored at 0 when the spread exceeds vara.
              const double reliability = 1.0 - sd * sd / vara_mean;
              // Reliability is floored only when finite, because std::max(0.0, NaN) returns 0 and
              // would print an unknown reliability as a real zero. A squared spread of 0.01
              // against a variance of 0.04 gives 0.75.
              w.put("animal 1 " + std::to_string(a) + " " + number_or_na("%.17g", mean) + " " +
                    number_or_na("%.10g", sd) + " " + number_or_na("%.10g", std::exp(mean)) + " " +
                    number_or_na("%.6f", std::isfinite(reliability) ? std::max(0.0, reliability)
                                                                    : reliability) +
                    " " + number_or_na("%.2f", points) + "\n");
            }
            return w.ok;
          }};
}

}  // namespace pwsurv
