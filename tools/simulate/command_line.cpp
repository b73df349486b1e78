// The command line of pwsurv-simulate: the usage text, and the arguments
// read into Options (each value checked for its form; check_options() then
// checks the request as a whole).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "simulate_parts.h"

namespace pwsurv::simulate {

namespace {

// Gives at least one part, and keeps empty ones: "3,,4" gives "3", "" and "4", and "3," ends in an
// empty part. The list parsers depend on this, because the empty part then fails to parse and a
// stray comma is refused instead of ignored.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // For the last part `comma` is npos, so the length is far more than what remains, and substr()
    // cuts it at the end of the text. That is why the part is stored before the test that leaves
    // the loop.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// from_chars takes no leading space or '+', and stops at the first character that does not fit, so
// comparing ptr with the end is what refuses "12x". A number too large for 64 bits sets `ec` and
// gets the same message.
std::optional<Fault> parse_int(const std::string& where, const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (text.empty() || ec != std::errc() || ptr != end)
    return Fault{where, 0, "expected a whole number, got '" + text + "'"};
  return std::nullopt;
}

// Reads in 64 bits and then narrows, so that 3000000000 is told to be out of range instead of not
// being a number. `out` is written only on success, and otherwise keeps the default it held.
std::optional<Fault> parse_count(const std::string& where, const std::string& text, int& out) {
  int64_t v = 0;
  if (auto p = parse_int(where, text, v)) return p;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return Fault{where, 0, "the number '" + text + "' is out of range"};
  out = static_cast<int>(v);
  return std::nullopt;
}

// from_chars also reads "inf" and "nan" as valid numbers, hence the isfinite() test; without it
// they would reach the checks and the draw. Exponents such as 2e-3 are accepted.
std::optional<Fault> parse_real(const std::string& where, const std::string& text, double& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(out))
    return Fault{where, 0, "expected a finite number, got '" + text + "'"};
  return std::nullopt;
}

// The values replace the list and are not added to it. A fault in one part is reported with the
// whole text, so the message of parse_real() is dropped. The parts read before the fault stay in
// `out`, which does no harm as the caller gives up on the first fault.
std::optional<Fault> parse_real_list(const std::string& where, const std::string& text,
                                     std::vector<double>& out) {
  out.clear();
  for (const std::string& part : split(text)) {
    double v = 0;
    if (auto p = parse_real(where, part, v))
      return Fault{where, 0, "expected a comma-separated list of numbers, got '" + text + "'"};
    out.push_back(v);
  }
  return std::nullopt;
}

// A comma-separated list of whole numbers.
std::optional<Fault> parse_whole_list(const std::string& where, const std::string& text,
                                      std::vector<int64_t>& out) {
  out.clear();
  for (const std::string& part : split(text)) {
    int64_t v = 0;
    // A returned fault converts to true, so this branch is the failure. Keeping the parts as
    // int64_t leaves the limit on times to check_timedep_changes(), which can then quote the
    // number as given.
    if (parse_int(where, part, v))
      return Fault{where, 0,
                   "expected a comma-separated list of whole numbers, got '" + text + "'"};
    out.push_back(v);
  }
  return std::nullopt;
}

// A list of level counts; a lone 0 means "no such effects".
std::optional<Fault> parse_level_list(const std::string& where, const std::string& text,
                                      std::vector<int>& out) {
  // Clearing comes before the test for "0", since the list may hold default levels that a lone 0
  // has to remove. Only that exact text means none: "3,0" is read as two counts, and the 0, like a
  // negative count, is left for check_options() to refuse.
  out.clear();
  if (text == "0") return std::nullopt;
  for (const std::string& part : split(text)) {
    int v = 0;
    if (parse_count(where, part, v))
      return Fault{
          where, 0,
          "expected a comma-separated list of level counts (or 0 for none), got '" + text + "'"};
    out.push_back(v);
  }
  return std::nullopt;
}

}  // namespace

// One raw string, given out exactly as laid out here. The defaults in square brackets are plain
// text, not taken from Options, so a changed default has to be changed here as well. A closing
// parenthesis directly followed by a double quote would end the string early.
std::string usage() {
  return R"(Usage: pwsurv-simulate --out DIR [options]

Draws a data set for pwsurv from a stated truth and writes into DIR:
param.txt, ped.txt, data.txt, tdep.txt (with time-dependent effects), stdin,
truth.txt and truth_animals.txt.

Size of the data set:
  --animals N             animals in the pedigree (3 or more; over 20000
                          only pwsurv-adaptive reads the set)          [1500]
  --records N             data records, on the last N animals           [1200]
  --fixed L1,L2,...       level count of each fixed effect, 0 for none  [3,4]
  --covariates N          number of covariates                          [1]
  --random L1,...         level count of each random effect (>= 3),
                          0 for none                                    [20]
  --change-points N       change points of the baseline hazard          [2]
  --burn-in N             burn-in iterations written to param.txt       [1000]
  --iterations N          iterations after burn-in                      [5000]
  --seed N                seed of the generator                         [7]
  --out DIR               output folder, created if absent (required); not
                          one in which a run is going or that holds a
                          run's results (sortida, samples, coda_*,
                          solutions, posterior), nor one holding files of
                          the names written here that are not of an
                          earlier simulated set (no truth.txt)

The truth:
  --rho X                 Weibull shape                                  [1.5]
  --lambda X              Weibull scale (1/time units)                   [0.002]
  --multipliers M2,...    hazard multipliers rhop of pieces 2..nchg+1   [1.6,0.8,1.6,...]
  --change-times T2,...   change times, increasing; by default the
                          k/(nchg+1) quantiles of the baseline, rounded
  --fixed-effects X,...   effects of levels 2.. of each fixed effect, in
                          order (level 1 is 0)          [evenly up to +-0.6]
  --covariate-effects X,. one per covariate, or one for all             [0.3,-0.2,...]
  --vara X                additive genetic variance                      [0.3]
  --varr X,...            random-effect variances, one per effect or
                          one for all                                    [0.2]
  --censoring F           fraction censored on average, 0 <= F < 1       [0.2]
  --follow-up T           end of follow-up: censor at T (0 = none)       [0]

The truth drawn from priors instead (not with the truth options above, nor
the time-dependent truth below):
  --from-prior [FILE]     draw the truth from pwsurv-adaptive's default
                          priors, or from those of the prior file FILE
                          ("--from-prior=FILE", or FILE as the next
                          argument when that does not start with '-'),
                          with a generator of its own seeded by --seed:
                          rho, lambda and the multipliers lognormal, the
                          fixed levels 2.., covariate and time-dependent
                          effects normal, vara, varr and td-varr scaled
                          inverse chi-square; the random levels and
                          genetic values then as usual. A group the
                          request needs may not be flat. The change
                          times: with "changepoints below N" in FILE,
                          whole numbers uniform over [51, N] (the prior's
                          own; a set whose largest time is not above
                          N + 50 is refused); otherwise this program's
                          choice, uniform over [51, T], T the 0.9
                          quantile of the Weibull baseline of the drawn
                          rho and lambda, since pwsurv-adaptive's default
                          prior is uniform over the data's admissible
                          positions. Each more than 50 from the others
                          (drawn again up to 20 times, else refused).
                          truth.txt holds the drawn values.

Time-dependent effects: each record holds a value of each from time 0, and
the values change at whole times; the hazard follows them. tdep.txt has a
line "record effect from value" for the start and each change before the
record's time, effects numbered fixed, then covariates, then random:
  --td-fixed L1,...       level counts of time-dependent fixed effects   [0]
  --td-covariates N       number of time-dependent covariates (values
                          N(0,1) rounded to 3 decimals)                  [0]
  --td-random L1,...      level counts of time-dependent random effects  [0]
  --td-fixed-effects X,.. effects of levels 2.. of each time-dependent
                          fixed effect, in order (level 1 is 0)
                                                        [evenly up to +-0.6]
  --td-covariate-effects X,...
                          one per time-dependent covariate, or one for
                          all                                   [0.3,-0.2,...]
  --td-varr X,...         variances of the time-dependent random effects,
                          one per effect or one for all                  [0.2]
  --td-changes X          changes at random times: X per record and
                          effect on average (a class effect moves to
                          another level, a covariate takes a new value)  [0]
  --td-change-times T,... whole times (2 or more) at which every record's
                          values change as well
  --td-records N          about N lines of tdep.txt, at least one per
                          record and effect: sets --td-changes to suit
                          (not with --td-change-times)
  truth.txt gives their truth as tdfixed[e][L], tdcov[c], tdvarr[k] and
  tdrandom[k][L], with e, c and k counted within each kind.

  --help                  print this text and exit

Options take "--name value" or "--name=value", each option once. When
--change-points is not given, it follows the length of --change-times or
--multipliers.

Exit status: 0 the files are written (or this text), 2 a request that cannot
be honoured or memory that runs out, 3 a folder, file or standard output that
cannot be written, 5 the output folder is in use by a run, holds a run's
results, or holds someone's files of the names written here.
)";
}

// Goes through the arguments from left to right, hands each value to the handler of its option,
// and returns the first fault. Rules that involve several options wait until the loop is over,
// because the options may come in any order. A missing `--out` is not a fault here, so `--help`
// alone gives a valid result.
std::variant<Options, Fault> parse_command_line(const std::vector<std::string>& args) {
  Options o;
  // Needed because the field has a default: a `--change-points` given with that same number could
  // not be told from one left out.
  bool change_points_given = false;
  using Handler = std::function<std::optional<Fault>(const std::string&, const std::string&)>;
  // This and the next three helpers tie a field of `o` to the parser for its type. The inner
  // lambda captures the reference, which names the member of `o` itself, so it stays valid after
  // the helper returns, for as long as `o` lives.
  auto count = [](int& field) {
    return
        [&field](const std::string& w, const std::string& v) { return parse_count(w, v, field); };
  };
  auto real = [](double& field) {
    return [&field](const std::string& w, const std::string& v) { return parse_real(w, v, field); };
  };
  auto reals = [](std::vector<double>& field) {
    return [&field](const std::string& w, const std::string& v) {
      return parse_real_list(w, v, field);
    };
  };
  auto levels = [](std::vector<int>& field) {
    return [&field](const std::string& w, const std::string& v) {
      return parse_level_list(w, v, field);
    };
  };
  // Each handler gets the option's name along with the value, so that a fault names the option the
  // user typed. A new option needs an entry here and a line in usage(), and also a place in the
  // `--from-prior` list below if it states part of the truth.
  const std::map<std::string, Handler> handlers = {
      {"--animals", count(o.animals)},
      {"--records", count(o.records)},
      {"--fixed", levels(o.fixed_levels)},
      {"--covariates", count(o.covariates)},
      {"--random", levels(o.random_levels)},
      {"--change-points",
       [&](const std::string& w, const std::string& v) {
         change_points_given = true;
         return parse_count(w, v, o.change_points);
       }},
      {"--burn-in", count(o.burn_in)},
      {"--iterations", count(o.iterations)},
      {"--seed",
       [&](const std::string& w, const std::string& v) -> std::optional<Fault> {
         // parse_int() cannot serve here, since the upper half of the range in the message does
         // not fit an int64_t.
         const char* end = v.data() + v.size();
         auto [ptr, ec] = std::from_chars(v.data(), end, o.seed);
         if (v.empty() || ec != std::errc() || ptr != end)
           return Fault{w, 0,
                        "expected a whole number from 0 to 18446744073709551615, got '" + v + "'"};
         return std::nullopt;
       }},
      {"--out",
       [&](const std::string&, const std::string& v) -> std::optional<Fault> {
         // Any text is taken, even an empty one, which check_run_and_out() later refuses.
         o.out = v;
         return std::nullopt;
       }},
      {"--rho", real(o.rho)},
      {"--lambda", real(o.lambda)},
      {"--multipliers", reals(o.multipliers)},
      {"--change-times", reals(o.change_times)},
      {"--fixed-effects", reals(o.fixed_effects)},
      {"--covariate-effects", reals(o.covariate_effects)},
      {"--vara", real(o.vara)},
      {"--varr", reals(o.varr)},
      {"--censoring", real(o.censoring)},
      {"--follow-up", real(o.follow_up)},
      {"--td-fixed", levels(o.td_fixed)},
      {"--td-covariates", count(o.td_covariates)},
      {"--td-random", levels(o.td_random)},
      {"--td-records", count(o.td_records)},
      {"--td-fixed-effects", reals(o.td_fixed_effects)},
      {"--td-covariate-effects", reals(o.td_covariate_effects)},
      {"--td-varr", reals(o.td_varr)},
      {"--td-changes",
       [&](const std::string& w, const std::string& v) -> std::optional<Fault> {
         // Read into a local first, so the optional is filled only by a valid value. An explicit 0
         // is thereby kept apart from an option not given, a difference the checks on
         // `--td-records` use.
         double x = 0;
         if (auto p = parse_real(w, v, x)) return p;
         o.td_changes = x;
         return std::nullopt;
       }},
      {"--td-change-times",
       [&](const std::string& w, const std::string& v) {
         return parse_whole_list(w, v, o.td_change_times);
       }},
  };

  // Names accepted so far, without any "=value" part. It serves to refuse repeats and, after the
  // loop, to find truth options given beside `--from-prior`.
  std::vector<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    // Reading goes on after this, so a fault in a later argument is still returned in place of the
    // Options with `help` set.
    if (name == "--help" || name == "-h") {
      o.help = true;
      continue;
    }
    std::optional<std::string> value;
    // Only the first '=' divides, so `--out=a=b` gives the folder "a=b". The rfind() from position
    // 0 tests for a leading "--" and nothing more; an argument without it is left whole and fails
    // the lookup below.
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Handled before the lookup because its value is optional, whereas an option in `handlers` has
    // to have one. It never enters `given`, so o.from_prior itself shows a repeat.
    if (name == "--from-prior") {
      // An optional prior file: after '=', or the next argument when it is
      // not an option (no argument of this program but a value starts with '-').
      if (o.from_prior) return Fault{name, 0, "given twice; expected each option once"};
      o.from_prior = true;
      if (value && value->empty())
        return Fault{name, 0,
                     "expected a prior file after '=' (or --from-prior alone for the "
                     "default priors)"};
      // In `--from-prior priors.txt --seed 3` the file is taken and skipped by ++i; in
      // `--from-prior --seed 3` the next argument is left for the loop. A file whose name starts
      // with '-' can be given only after '='.
      if (value)
        o.prior_file = *value;
      else if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-')
        o.prior_file = args[++i];
      continue;
    }
    auto h = handlers.find(name);
    if (h == handlers.end())
      return Fault{"command line", 0, "unknown option '" + name + "' (see --help)"};
    // Compared after the '=' part is cut off, so `--rho=1 --rho 2` is caught as a repeat.
    if (std::find(given.begin(), given.end(), name) != given.end())
      return Fault{name, 0, "given twice; expected each option once"};
    given.push_back(name);
    // The next argument is taken whatever it starts with, as a value may be negative:
    // `--covariate-effects -0.2,0.3` works. It also means that in `--out --seed` the folder is
    // named "--seed".
    if (!value) {
      if (i + 1 >= args.size()) return Fault{name, 0, "expected a value after the option"};
      value = args[++i];
    }
    if (auto p = h->second(name, *value)) return *p;
  }

  // Collects all the conflicting options, so the user sees them in one message, such as "--rho,
  // --vara". Sizes, censoring and the number of changes are not in the list and may be combined
  // with priors. Options holds defaults for the truth, so the test has to use the names given and
  // not the values.
  if (o.from_prior) {
    std::string stated;
    for (const char* truth : {"--rho", "--lambda", "--multipliers", "--change-times",
                              "--fixed-effects", "--covariate-effects", "--vara", "--varr",
                              "--td-fixed-effects", "--td-covariate-effects", "--td-varr"})
      if (std::find(given.begin(), given.end(), truth) != given.end())
        stated += (stated.empty() ? "" : ", ") + std::string(truth);
    if (!stated.empty())
      return Fault{stated, 0,
                   "given with --from-prior, which draws the whole truth from the priors; give "
                   "either the truth or --from-prior, not both"};
  }

  // The change times are looked at first. If 3 times and 2 multipliers are given, the number
  // becomes 3 and check_baseline() then refuses the multipliers for their count. With neither list
  // the default number stays.
  if (!change_points_given) {
    if (!o.change_times.empty())
      o.change_points = static_cast<int>(o.change_times.size());
    else if (!o.multipliers.empty())
      o.change_points = static_cast<int>(o.multipliers.size());
  }
  return o;
}

}  // namespace pwsurv::simulate
