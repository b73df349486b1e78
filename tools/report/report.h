// pwsurv-report: the sample files of a run (CODA index and chains, and the
// optional posterior table and solutions) read into plain data, and one
// self-contained XHTML page built from them: whether the chains have
// converged, said in words at the top, the priors in force when the
// posterior names them, a summary table, then for every sampled scalar its
// trace (all chains overlaid), its density (a histogram for the change
// points; its prior's density under it) and its autocorrelation, then the
// effects and the breeding values, all drawn as inline SVG.
//
// The readers take the files' text, so they work without files; a fault comes
// back as a value naming the file, the line and what was expected.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/priors.h"
#include "summary/posterior_stats.h"
#include "textio/fault.h"

namespace pwsurv {

// One line of coda_index.txt: "name first last", the 1-based lines of the
// chain file that hold the scalar's values. A line with the name alone, or
// with last = first - 1 (as in "rho 1 0"), or "0 0", is an empty range.
struct CodaIndexEntry {
  std::string name;
  int64_t first = 0;
  int64_t last = -1;
  int line = 0;  // line of the index file, for diagnostics
  bool empty() const { return last < first; }
};

// coda_chain.txt: one "iteration value" pair per line.
struct CodaChain {
  std::vector<int64_t> iteration;
  std::vector<double> value;
};

// The draws of one scalar, in chain order.
struct ScalarDraws {
  std::string name;
  std::vector<int64_t> iteration;
  std::vector<double> value;
};

// The draws of one scalar in every chain of the analysis, chain by chain (all
// of the same length).
struct ScalarChains {
  std::string name;
  std::vector<ScalarDraws> chains;
  size_t draws() const;  // over all chains
};

// The run's own iterations, as posterior's first line names them: sample s
// of a chain (its CODA iteration s, from 1) is iteration burn_in + s * thin.
struct RunIterations {
  int64_t burn_in = 0;
  int64_t iterations = 0;  // after burn-in
  int64_t thin = 1;
  int64_t chains = 1;
};

// A run stopped before its end, as posterior's closing note says it.
struct RunStop {
  int64_t at = 0;       // the last iteration done
  int64_t of = 0;       // the iterations the run was to do
  int64_t samples = 0;  // the samples drawn before the stop, over all chains
};

// What the report takes from the posterior file: the concordance index, the
// run's iterations (files written before they were named there have none),
// whether the run had no samples or was stopped, and R-hat per scalar when
// the file has that column; `rows` keeps every scalar's line as numbers
// (mean sd q2.5 q50 q97.5 ess geweke_z [rhat]). pwsurv-adaptive's file
// names the priors in force after its table; pwsurv's, and older ones, name
// none (`priors_named` false, `priors` flat).
struct PosteriorTable {
  double concordance = 0.0;
  std::optional<RunIterations> run;
  bool no_samples = false;      // the line "no samples: ..." instead of the table
  std::optional<RunStop> stop;  // the note "# the run was stopped at iteration ..."
  bool has_rhat = false;
  std::vector<std::pair<std::string, double>> rhat;
  std::vector<std::pair<std::string, std::vector<double>>> rows;
  bool priors_named = false;
  Priors priors;
};

// One line of the solutions file: "kind effect level mean psd rcr
// reliability", kind one of fixed, covariate, random, animal. NA reads as NaN
// (a covariate's level, and the rcr and reliability of all but animals).
struct SolutionRow {
  std::string kind;
  int effect = 0;
  int level = 0;  // 0 for a covariate
  double mean = 0.0, psd = 0.0, rcr = 0.0, reliability = 0.0;
  double index = 0.0;  // the breeders' index (animals; NaN where the file has none)
  int line = 0;        // of the file, for messages
};

// Blank lines are allowed in the index (they name nothing). No lines at all
// is a run with no samples.
std::optional<Fault> parse_coda_index(std::string_view text, const std::string& file,
                                      std::vector<CodaIndexEntry>& out);

// Every line must be an integer and a number ("nan" and "inf" as printf
// writes them included); a blank line is a fault (it would shift the line
// numbers the index refers to), the line end of the last line is optional,
// CR LF ends are accepted.
std::optional<Fault> parse_coda_chain(std::string_view text, const std::string& file,
                                      CodaChain& out);

// Cuts the chain into the scalars of the index. A chain file shorter than a
// range of the index (empty included) is a fault of the chain file that names
// the range and says the run may not have written all of it; an index without
// any line over a chain that has values, and ranges that leave lines of the
// chain to no scalar or claim one twice, are faults of the index.
std::optional<Fault> split_chain(const std::vector<CodaIndexEntry>& index, const CodaChain& chain,
                                 const std::string& index_file, const std::string& chain_file,
                                 std::vector<ScalarDraws>& out);

// First line "concordance <C>", optionally followed by "burn-in B iterations
// I thin T chains N" (whole numbers; thin and chains at least 1); then a
// header line (or "no samples: ..." for a run without samples), then one line
// per scalar "name mean sd q2.5 q50 q97.5 ess geweke_z [rhat]". R-hat is read
// from the column the header names "rhat", else from a ninth column. NA (what
// a run cannot compute) reads as NaN. Lines starting with "#" are notes; the
// note of a stopped run ("# the run was stopped at iteration A of B; these
// summaries hold the S samples ...") is read into `stop`. Notes "# prior
// GROUP KIND VALUES" (or "# prior GROUP flat", as a prior file states a
// group: model/priors.h; read also without the "# ") name the priors in
// force; when there are any, every group must be named once.
std::optional<Fault> parse_posterior(std::string_view text, const std::string& file,
                                     PosteriorTable& out);

// One run folder's draws: the shared index, and every chain file cut into
// the scalars of the index (split_chain), chain by chain.
struct RunChains {
  std::string index_file;
  std::vector<std::string> chain_files;
  std::vector<std::vector<ScalarDraws>> chains;
};

// The chains of one or more runs of one analysis as one set of scalars, the
// runs' chains in order. Runs that name other scalars (or the same in
// another order), or whose chains are of another length than the first
// run's, are a fault naming the later run's index or chain file. `identical`,
// when given, receives every pair of chains (1-based) whose draws are the
// same draw for draw: runs started from the same seeds.
std::optional<Fault> combine_runs(const std::vector<RunChains>& runs,
                                  std::vector<ScalarChains>& out,
                                  std::vector<std::pair<size_t, size_t>>* identical = nullptr);

// The header line, then one line per level or animal. A fault names the line;
// an empty file (no header) is a fault.
std::optional<Fault> parse_solutions(std::string_view text, const std::string& file,
                                     std::vector<SolutionRow>& out);

// The rows a run writes in solutions for the levels and animals its
// parameter file declares, in order, as blocks of consecutive levels of one
// effect: "fixed k L" for levels 2.. of each fixed effect, "covariate k"
// (level 0, written NA), "random k L", then (pwsurv-adaptive with
// time-dependent effects) "tdfixed e L" for levels 2.., "tdcovariate k",
// "tdrandom k L", then "animal 1 A" for every animal.
struct RowBlock {
  std::string kind;
  int effect = 0;
  int first = 0, last = 0;  // the levels, first..last (0..0 for a covariate)
};
struct ExpectedRows {
  std::vector<RowBlock> effects;
  std::vector<RowBlock> timedep;  // written by pwsurv-adaptive alone
  int64_t animals = 0;
};

// Whether `rows` (read from `file`) are a whole solutions file of the run
// that `param` declares: every row of `expected` in order (the time-dependent
// rows all or none), and nothing after them. A file of the header alone is
// whole only for a run without samples (`has_draws` false), whose run writes
// no row; without `expected` (the parameter file unknown) that is all that is
// checked. A fault names the file, the first row that differs (or says where
// the file ends) and what was expected.
std::optional<Fault> check_solutions(const std::vector<SolutionRow>& rows, const std::string& file,
                                     const ExpectedRows* expected, const std::string& param,
                                     bool has_draws);

// A scalar's line of the posterior table computed from its draws as the run
// computes it: mean, sd and quantiles of the draws of all chains pooled; the
// effective sample size the sum of the chains' own (the pooled one for a
// single chain); Geweke's z of chain 1; the split R-hat over the chains when
// there are several (NaN for one). Draws that cannot be summarised (one is
// not a finite number, or their sums overflow a double) leave the sd, the
// ESS and R-hat NaN, the mean when it is not finite, and Geweke's z when
// chain 1's draws are such: numbers computed from such sums mean nothing.
struct ScalarStatistics {
  ParameterSummary pooled;  // its ess and geweke_z are those of the pooled draws
  double ess = 0.0;
  double geweke_z = 0.0;
  double rhat = 0.0;
};
ScalarStatistics scalar_statistics(const ScalarChains& s);

// Where the data came from, shown at the top of the page.
struct ReportSources {
  std::string index_file;
  std::string chain_file;      // the chain files, as one text
  std::string posterior_file;  // empty when no posterior file was read
  std::string solutions_file;  // empty when no solutions were read
  std::string burn_in_from;    // where the burn-in came from; empty when unknown
  std::string thin_from;       // where the thinning came from; empty when unknown (1)
  std::string records_from;    // where the animals with records came from; empty when unknown
};

// Everything the page shows.
struct ReportInput {
  std::vector<ScalarChains> scalars;
  std::vector<std::string> chain_labels;  // one per chain, for the legends
  std::optional<PosteriorTable> posterior;
  std::optional<std::vector<SolutionRow>> solutions;
  std::optional<int64_t> burn_in;  // unknown: the traces count iterations after burn-in
  int64_t thin = 1;                // every thin-th iteration after burn-in is a sample
  // The animals (by number) that have a record, sorted; unknown when absent.
  std::optional<std::vector<int32_t>> recorded_animals;
  ReportSources sources;
  std::vector<std::string> notes;  // shown at the top of the page (the warnings about the input)
};

// The whole page. Statistics come from the draws (never from the posterior
// file, which gives only the concordance); plots draw at most kMaxTracePoints
// points per chain's trace and the autocorrelations up to lag
// kMaxAutocorrelationLag. Scalars with an empty range are listed without
// numbers or plots; with no draws at all the page says so. Non-finite draws
// are left out of the plots, and a plot that cannot be drawn (no finite draws,
// or draws a double cannot scale) is replaced by a box saying why; each such
// case also adds one line to `warnings` ("NAME: trace not drawn: REASON"),
// when given. A statistic or a value of the solutions that is not a finite
// number is shown as NA, with its reason in a note under its table: the page
// never shows what printf writes for such a number.
inline constexpr size_t kMaxTracePoints = 2000;
inline constexpr size_t kMaxAutocorrelationLag = 50;
inline constexpr size_t kBestAndWorst = 20;  // animals listed at each end
std::string build_report(const ReportInput& input, std::vector<std::string>* warnings = nullptr);

// The page of a single chain, without solutions.
std::string build_report(const std::vector<ScalarDraws>& scalars,
                         const std::optional<PosteriorTable>& posterior,
                         const ReportSources& sources,
                         std::vector<std::string>* warnings = nullptr);

// Text escaped for XML character data and quoted attribute values.
std::string xml_escape(std::string_view text);

// The program: arguments (without the program name), the report written to
// the --out file and one line on `out` saying so; a fault is one line on
// `err`, and so is each warning ("pwsurv-report: warning: ..."). Returns the
// exit status: 0 done; 2 for bad arguments or input (an option given twice,
// a file that cannot be read or is malformed, a run folder whose chain files
// are not all there, an output that is a file of the run); 3 when the report
// or `out` cannot be written; 5 when a run is still going in a folder it
// would read (nothing of it is read).
int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pwsurv
