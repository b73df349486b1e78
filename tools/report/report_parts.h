// The pieces of pwsurv-report's page shared between its source files: number
// formatting, the notes of NA cells, the convergence verdict, the summary
// table and the plots.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "report.h"
#include "summary/kernel_density.h"
#include "summary/posterior_stats.h"
#include "summary/posterior_table.h"
#include "summary/scalar_priors.h"

namespace pwsurv::report_parts {

// printf with one double (and a precision first when `precision` >= 0).
std::string printf_string(const char* format, double v, int precision = -1);

// A table number with about `digits` significant digits, in fixed notation
// over the usual range of the chain's scalars; "NA" for a value that is not a
// finite number (the caller says why: NaNotes).
std::string number(double v, int digits);

// A number with `decimals` decimals; "NA" for one that is not finite.
std::string fixed(double v, int decimals);

// The NA cells of one table: each cell carries the number of its reason
// (numbered in order of first use, one number per distinct reason), and the
// note under the table gives the reasons.
struct NaNotes {
  std::vector<std::string> reasons;
  // "<td class="na" title="REASON">NA<sup>K</sup></td>".
  std::string cell(const std::string& reason);
  // The note paragraph; empty when the table has no NA cell.
  std::string footnote() const;
};

// Geweke's |z| beyond which the page says a chain has not converged.
inline constexpr double kGewekeLimit = 4.0;

// The verdict at the top of the page, in words: with several chains every
// scalar's split R-hat must be at most kRhatLimit, with one its effective
// sample size at least kEssLeast (a statistic that cannot be computed fails,
// as in the run's own warning), and Geweke's |z| of chain 1 at most
// kGewekeLimit. A failure is a box naming the worst scalars and what to do;
// a pass is one line saying which checks passed. Nothing without draws.
void convergence_section(std::string& h, const std::vector<ScalarChains>& scalars,
                         const std::vector<ScalarStatistics>& stats, size_t chains);

// The priors in force, named by the posterior file: a table of each group,
// its prior and what it means (summary/prior_meaning.h), and the note naming
// the scalars whose posterior is nearly their prior
// (summary/prior_information.h), which also goes to `warnings` when given.
void priors_section(std::string& h, const Priors& priors, const std::vector<ScalarChains>& scalars,
                    std::vector<std::string>* warnings);

// The box at the top of the page of a run stopped before its end (the note
// of its posterior): where it stopped, and what the page then holds.
void stop_section(std::string& h, const RunStop& stop, const ReportInput& in, bool with_draws);

// Why the run gave no concordance index, and why there are no draws at all,
// from what its posterior says (stopped, no iterations after burn-in).
std::string why_no_concordance(const PosteriorTable& p, bool with_draws);
std::string why_no_samples(const ReportInput& in);

// The sections of the solutions: the effects, and the breeding values (the
// animals with a record marked when `in` knows them). A plot that cannot be
// drawn adds its line to `warnings`, when given.
void effects_section(std::string& h, const std::vector<SolutionRow>& rows,
                     const ReportSources& sources, std::vector<std::string>* warnings);
void breeding_values_section(std::string& h, const std::vector<SolutionRow>& rows,
                             const ReportInput& in, std::vector<std::string>* warnings);

// "5th", "2nd", "11th".
std::string ordinal(int64_t k);

// The summary table: one row per scalar, R-hat only for several chains; a
// statistic that is not a finite number is NA with its reason in the note.
void summary_section(std::string& h, const std::vector<ScalarChains>& scalars,
                     const std::vector<ScalarStatistics>& stats, size_t chains);

// A plot that cannot be drawn says why: its numbers overflow a double
// (kTooWide), or they lie so close together that the scale between them
// underflows (kTooNarrow).

// The colour of chain k (0-based) in every plot, and its legend label.
const char* chain_colour(size_t k);

// The plots of one scalar as inline SVG appended to `h`; when one cannot be
// drawn, a box saying why takes its place and the reason comes back.
// The trace overlays the chains, x = burn_in + thin * the CODA iteration
// (the sample's number, from 1; burn_in unknown: the iteration after
// burn-in), with a legend for several chains.
std::optional<std::string> draw_trace(std::string& h, const ScalarChains& s,
                                      const std::vector<std::string>& chain_labels,
                                      std::optional<int64_t> burn_in, int64_t thin = 1);
// The kernel density of the pooled finite draws, with the 95 % interval and
// the median of `st`; with a `prior` of some kind (summary/scalar_priors.h),
// its density under the posterior's, on the posterior's axes (clipped to
// them), "prior" in the key, or "flat prior" when it is flat.
std::optional<std::string> draw_density(std::string& h, const ScalarChains& s,
                                        const ParameterSummary& st,
                                        const ScalarPrior* prior = nullptr);
// Whether a scalar's draws are whole numbers (the change points) that a
// histogram of whole numbers can show: every finite draw a whole number, and
// their range exactly representable.
bool whole_numbers(const ScalarChains& s);
// A histogram of whole-number draws, pooled: one bar per value, or per run of
// values of equal width when there are many; the bar height is the share of
// the finite draws.
std::optional<std::string> draw_whole_histogram(std::string& h, const ScalarChains& s,
                                                const ParameterSummary& st);
// The autocorrelation of each chain at lags 0 .. min(kMaxAutocorrelationLag,
// n - 1), from `autocovariance`, with the band +-1.96 / sqrt(n) of a chain of
// independent draws. A chain with non-finite draws or no spread is left out
// (all left out: the box).
std::optional<std::string> draw_autocorrelation(std::string& h, const ScalarChains& s);

// A histogram of values (the breeding values) in about `bins` bins of equal
// width; non-finite values are left out.
std::optional<std::string> draw_value_histogram(std::string& h, const std::vector<double>& values,
                                                const std::string& label, const std::string& xlabel,
                                                size_t bins = 40);
// A caterpillar plot: the levels sorted by their mean, each with the interval
// mean +- 1.96 psd (the point alone when psd is not finite).
struct LevelEstimate {
  int level = 0;
  double mean = 0.0, psd = 0.0;
};
std::optional<std::string> draw_caterpillar(std::string& h, std::vector<LevelEstimate> levels,
                                            const std::string& label);

}  // namespace pwsurv::report_parts
