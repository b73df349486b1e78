// pwsurv-simulate: draws a data set for pwsurv from a stated truth (a piecewise
// Weibull proportional-hazards model with fixed, covariate, random and additive
// genetic effects) and renders the files pwsurv reads, plus the truth itself.
//
// Everything is deterministic: the same options give byte-identical files on
// every platform (std::mt19937_64 with our own transforms to uniform, normal
// and exponential draws). Errors are returned as values (Fault: the option or
// file at fault, what was wrong and what was expected; of the write kind for a
// file or folder that cannot be written, busy for an output folder that a run
// is using or whose results new data would be paired with); main() reports
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/priors.h"
#include "textio/fault.h"

namespace pwsurv::simulate {

// The command-line request. Empty truth lists mean "use the defaults".
struct Options {
  int animals = 1500;
  int records = 1200;
  std::vector<int> fixed_levels{3, 4};  // level count of each fixed effect
  int covariates = 1;
  std::vector<int> random_levels{20};  // level count of each random effect
  int change_points = 2;
  int burn_in = 1000;
  int iterations = 5000;
  uint64_t seed = 7;
  std::string out;

  double rho = 1.5;
  double lambda = 0.002;
  std::vector<double> multipliers;        // rhop(2..nchg+1)
  std::vector<double> change_times;       // tau(2..nchg+1)
  std::vector<double> fixed_effects;      // levels 2.. of each fixed effect, in order
  std::vector<double> covariate_effects;  // one per covariate, or one for all
  double vara = 0.3;
  std::vector<double> varr;  // one per random effect, or one for all
  double censoring = 0.2;    // requested censored fraction, in [0, 1)
  double follow_up = 0;      // end of follow-up; 0 = none

  std::vector<int> td_fixed;   // level counts of the time-dependent fixed effects
  int td_covariates = 0;       // number of time-dependent covariates
  std::vector<int> td_random;  // level counts of the time-dependent random effects
  int td_records = -1;         // about this many lines of tdep.txt; -1 = not asked for
  // Their truth, defaults filled in as for the other effects.
  std::vector<double> td_fixed_effects;      // levels 2.. of each, in order
  std::vector<double> td_covariate_effects;  // one per covariate, or one for all
  std::vector<double> td_varr;               // one per random effect, or one for all
  // When the values change: at these whole times for every record, and at
  // random times, td_changes on average per record and effect (absent: none).
  std::vector<int64_t> td_change_times;
  std::optional<double> td_changes;
  // Drawn from a prior whose change points lie at or below this (0: none).
  int64_t change_point_ceiling = 0;

  // --from-prior: the truth above is drawn from the priors (those of
  // prior_file, or the defaults when it is empty) instead of stated.
  bool from_prior = false;
  std::string prior_file;

  bool help = false;
};

// The usage text printed by --help.
std::string usage();

// Parses the arguments (without the program name). Accepts "--name value" and
// "--name=value", each option once. Returns the options or the first fault
// found.
std::variant<Options, Fault> parse_command_line(const std::vector<std::string>& args);

// Checks the request against what can be simulated and numbered.
std::optional<Fault> check_options(const Options& o);

// The priors a --from-prior request draws its truth from: default_priors(),
// or those of its prior file (a fault names the file, line and field); "flat"
// stands for flat_priors(), as for pwsurv-adaptive's --priors.
std::variant<Priors, Fault> priors_of(const Options& o);

// The request with its truth drawn from `p` by a generator of its own seeded
// from o.seed, in this order: log rho, log lambda and the log multipliers
// rhop(2..) from their normal priors; levels 2.. of each fixed effect and
// each covariate effect (fixed, covariate); the time-dependent fixed levels
// and covariate effects (timedep); vara, each varr and each td_varr from
// their scaled inverse chi-square priors (nu s2 / chi-square(nu)); then the
// change times, whole numbers uniform over [51, T] with T the 0.9 quantile
// of the Weibull baseline of the drawn rho and lambda, each more than 50
// from the others (drawn again up to 20 times, then refused as "change
// points"). The random levels and genetic values are drawn with the data
// set, as for a stated truth. A flat group that the request needs is
// refused, naming the group.
std::variant<Options, Fault> truth_from_prior(const Options& o, const Priors& p);

// T above: the whole part of the Weibull(rho, lambda) baseline's 0.9
// quantile, at most the largest time pwsurv reads.
int64_t prior_change_time_bound(double rho, double lambda);

// The baseline hazard the data are drawn from. Vectors are 1-based as the
// model numbers them: tau[1] = 0, tau[k] for k = 2..nchg+1 are the change
// times; rhop[1] = 1.
struct TrueBaseline {
  double rho = 1;
  double lambda = 1;
  std::vector<double> tau{0, 0};
  std::vector<double> rhop{0, 1};
  int pieces() const { return static_cast<int>(tau.size()) - 1; }
};

// H0(t), the cumulative baseline hazard (the last piece runs to infinity).
double cumulative_hazard(const TrueBaseline& b, double t);
// The t with H0(t) = h, for h >= 0.
double invert_cumulative_hazard(const TrueBaseline& b, double h);
// Change times at the k/(nchg+1) quantiles of the baseline distribution,
// rounded to whole units; each one depends only on the pieces below it.
std::vector<double> quantile_change_times(double rho, double lambda,
                                          const std::vector<double>& multipliers);

// The truth all records are drawn from (1-based vectors; index 0 unused).
struct Truth {
  TrueBaseline base;
  std::vector<std::vector<double>> fixed;   // fixed[e][L], with fixed[e][1] = 0
  std::vector<double> cov;                  // cov[c]
  std::vector<double> varr;                 // varr[k]
  std::vector<std::vector<double>> random;  // random[k][L]
  double vara = 0;
  std::vector<double> genetic;  // genetic[animal]
  // Time-dependent effects, numbered within their kind as the fixed,
  // covariate and random ones are.
  std::vector<std::vector<double>> td_fixed;   // td_fixed[e][L], with td_fixed[e][1] = 0
  std::vector<double> td_cov;                  // td_cov[c]
  std::vector<double> td_varr;                 // td_varr[k]
  std::vector<std::vector<double>> td_random;  // td_random[k][L]
};

struct PedigreeRow {
  int animal, sire, dam;
};

struct Record {
  int64_t time;
  int event;  // 1 observed, 0 censored
  std::vector<int> fixed;
  std::vector<double> cov;  // as written (rounded to 3 decimals)
  std::vector<int> random;
  int animal;
};

// A line of tdep.txt: from time `from` on (0 = from the start), effect
// `effect` of record `record` holds `value`, a class effect's level or a
// covariate's value (as written, rounded to 3 decimals). Effects are numbered
// across the kinds: the fixed ones 1..ntdf, the covariates ntdf+1..ntdf+ntdc,
// the random ones after them.
struct TimedepRow {
  int record, effect;
  int64_t from;
  double value;
};

struct Dataset {
  Options options;
  Truth truth;
  std::vector<PedigreeRow> pedigree;  // in code order, animal i at index i-1
  std::vector<Record> records;
  std::vector<TimedepRow> timedep;  // by record, effect and time
  // Summaries.
  int events = 0;
  double censored_fraction = 0;
  int64_t max_time = 0;
  double censoring_rate = 0;          // rate of the exponential censoring times
  double td_change_chance = 0;        // chance of a random change at each whole time
  std::vector<int64_t> start_change;  // pwsurv's starting change points
};

// The starting change points pwsurv takes from the data: the event times of
// ranks q, 2q, ..., nchg*q among the sorted observed event times, with
// q = events / (nchg+1). Empty when there are fewer than nchg+1 events.
std::vector<int64_t> starting_change_points(const std::vector<Record>& records, int nchg);

// A note when the set is larger than pwsurv reads (pwsurv-adaptive reads it),
// or holds time-dependent covariate values, which pwsurv takes for positions.
std::optional<std::string> beyond_pwsurv(const Dataset& d);

// Draws a whole data set. Checks the options first, and afterwards that
// pwsurv's change-point sampler has room to work on the drawn times; when it
// has none, the fault names the options given whose defaults would have
// left room (blame_no_room). With from_prior the truth is drawn first
// (priors_of, truth_from_prior); a set that cannot be drawn from that truth
// is refused as drawn from the priors with this seed, no option blamed.
std::variant<Dataset, Fault> simulate(const Options& o);

// The files' contents.
std::string param_text(const Dataset& d);
std::string pedigree_text(const Dataset& d);
std::string data_text(const Dataset& d);
std::string timedep_text(const Dataset& d);
std::string truth_text(const Dataset& d);
std::string animals_text(const Dataset& d);

// Whether `dir` may take a new data set: not while a run is going in it (its
// sortida locked by pwsurv or pwsurv-adaptive); not when it holds a run's
// results (any file whose name is_result_file_name() accepts, but an empty
// sortida, which a refused run leaves), which the new data would then be
// paired with; and not when it holds files of the names this program writes
// that are not of an earlier simulated set (the folder has no truth.txt):
// someone's own data. Each is a busy fault naming the files. A folder
// that is missing, holds an earlier simulated set, or none of those files,
// may take it.
std::optional<Fault> check_out_folder(const std::string& dir);

// Writes param.txt, ped.txt, data.txt, tdep.txt (when asked for), stdin,
// truth.txt and truth_animals.txt into dir (after check_out_folder), creating
// it if absent. The texts are made first; each file is then written whole
// under a temporary name in dir, every write checked, and renamed over its
// name only once all of them are complete. On failure, or an exception (memory
// that runs out), the temporaries are removed, and so are the files renamed
// and the folder when this call created it; a failure comes back as the
// fault (of the write kind) naming the file and the reason.
std::optional<Fault> write_files(const Dataset& d, const std::string& dir);

}  // namespace pwsurv::simulate
