// The command line of pwsurv-simulate: parsing, the usage text, and the
// checks of a request against what pwsurv reads.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "simulate_parts.h"

namespace pwsurv::simulate {

// Seventeen significant digits are enough for a double to read back as exactly the same value, at
// the price of long text: 0.1 comes out as 0.10000000000000001. The longest result, with sign and
// exponent, is about 24 characters, so the buffer has room to spare.
std::string format_g17(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// A number for a message, as the user would have typed it.
std::string format_short(double x) {
  char buf[64];
  // Six significant digits with trailing zeros dropped, so 0.1 stays "0.1", but 1234567 becomes
  // "1.23457e+06". The text does not in general read back as the same double; format_g17 is for
  // that.
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

// Covariate values are written with three decimals; the truth uses the value
// as written.
double round3(double x) {
  // Halves round away from zero. 1.23456 becomes 1234.56, then 1235, then 1.235.
  double r = std::round(x * 1000.0) / 1000.0;
  // Negative zero compares equal to 0.0, so the test catches it: -0.0004 scales to -0.4, rounds to
  // -0.0, and leaves here as plain 0.0.
  return r == 0.0 ? 0.0 : r;  // no "-0.000"
}

// Pads to three decimals (0.3 gives "0.300"). A value that has been through round3 is printed
// without a further change, which keeps the written figure and the one used for the truth the
// same.
std::string format_cov(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", x);
  return buf;
}

namespace {

// Cuts at commas and keeps empty parts: "3,,4" gives three parts, "3," gives two, and empty text
// gives one empty part. The list parsers rely on this, since an empty part then fails to parse as
// a number instead of being dropped.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // At the last part comma is npos, and npos - start is a huge count that substr cuts back to
    // the end of the text.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Accepts the text only if from_chars uses it up to the last character, so "12x", "1.5", " 12" and
// "+12" are refused. A number too large for 64 bits gets the same message. Returns nullopt on
// success; on such a failure of from_chars itself `out` keeps its old value.
std::optional<Fault> parse_int(const std::string& where, const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (text.empty() || ec != std::errc() || ptr != end)
    return Fault{where, 0, "expected a whole number, got '" + text + "'"};
  return std::nullopt;
}

// Reads through 64 bits first, so that a whole number too large for int is told apart from text
// that is no number. Negative counts pass here; the ranges of the options are left to
// check_options.
std::optional<Fault> parse_count(const std::string& where, const std::string& text, int& out) {
  int64_t v = 0;
  if (auto p = parse_int(where, text, v)) return p;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return Fault{where, 0, "the number '" + text + "' is out of range"};
  out = static_cast<int>(v);
  return std::nullopt;
}

// from_chars reads "inf" and "nan" as numbers, hence the isfinite test; a magnitude a double
// cannot hold, such as 1e999, fails through ec. After a refusal `out` may already hold the
// infinite or NaN value.
std::optional<Fault> parse_real(const std::string& where, const std::string& text, double& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(out))
    return Fault{where, 0, "expected a finite number, got '" + text + "'"};
  return std::nullopt;
}

// Replaces what the field held, so a list from the command line is not appended to a default one.
// The fault of the single part is dropped in favour of one quoting the whole list. On failure
// `out` holds the parts read before the bad one.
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
  // Clearing first makes "0" give an empty list even where the option has a default. Just the
  // exact text "0" means none: in "0,3" the 0 is stored as a level count, and check_options
  // refuses it later.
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

// Level 1 of a fixed effect is the reference with effect 0, so an effect of L levels adds L - 1
// equations: levels 3,4 give 2 + 3 = 5. The sum is 64 bits wide because single counts may come
// near the top of int. Counts below 1 would lower the sum, so check_options refuses those first.
int64_t fixed_equations(const Options& o) {
  int64_t n = 0;
  for (int l : o.fixed_levels) n += l - 1;
  return n;
}

// Random effects have no reference level, so all their levels count: one effect of 20 levels gives
// 20, where a fixed one would give 19.
int64_t random_equations(const Options& o) {
  int64_t n = 0;
  for (int l : o.random_levels) n += l;
  return n;
}

bool has_timedep(const Options& o) {
  return !o.td_fixed.empty() || o.td_covariates > 0 || !o.td_random.empty();
}

// Counts effects, not levels. Since tdep.txt has one line per record and effect from the start,
// records times this number is the smallest size of that file.
int timedep_effects(const Options& o) {
  return static_cast<int>(o.td_fixed.size() + o.td_random.size()) + o.td_covariates;
}

// The time-dependent effects whose values can change: covariates, and class
// effects of two levels or more.
int changing_effects(const Options& o) {
  int n = o.td_covariates;
  for (const auto* list : {&o.td_fixed, &o.td_random})
    for (int l : *list) n += l >= 2;
  return n;
}

// Changes per record and effect on average. A stated --td-changes wins; otherwise the figure is
// worked back from --td-records, where a negative value means the option was not given. With no
// effect that can change the result is 0, which also keeps the division below away from a zero
// divisor.
double td_changes_of(const Options& o) {
  if (o.td_changes) return *o.td_changes;
  if (o.td_records < 0 || changing_effects(o) == 0) return 0.0;
  // The lines beyond the one per record and effect from the start.
  const double start = static_cast<double>(o.records) * timedep_effects(o);
  // With 1200 records, two effects of which one can change, and 6000 lines asked for, 2400 lines
  // are the starts and (6000 - 2400) / (1200 * 1) = 3 changes remain. The max keeps the rate from
  // going negative when fewer lines than starts are asked for, a request check_options refuses.
  return std::max(0.0,
                  (o.td_records - start) / (static_cast<double>(o.records) * changing_effects(o)));
}

// The truth's values for each option, defaults filled in.
std::vector<double> multipliers_of(const Options& o) {
  // A given list is used as it stands, since check_options wants exactly one value per change
  // point; a single value is not spread over all pieces as it is for covariates. The default
  // alternates up and down: three change points give 1.6, 0.8, 1.6.
  if (!o.multipliers.empty()) return o.multipliers;
  std::vector<double> m;
  for (int k = 0; k < o.change_points; ++k) m.push_back(k % 2 == 0 ? 1.6 : 0.8);
  return m;
}

// A single value is spread over all covariates, and this case has to come before the one that
// returns the list as given. With five covariates and "0.3" the result is five times 0.3; with
// nothing given it is 0.3, -0.2, 0.3, -0.2, 0.3.
std::vector<double> covariate_effects_of(const Options& o) {
  if (o.covariate_effects.size() == 1)
    return std::vector<double>(o.covariates, o.covariate_effects[0]);
  if (!o.covariate_effects.empty()) return o.covariate_effects;
  std::vector<double> b;
  for (int c = 0; c < o.covariates; ++c) b.push_back(c % 2 == 0 ? 0.3 : -0.2);
  return b;
}

namespace {

// One value for each of `n` effects: as given (one each, or one for all), or
// by default `fill(k)` for effect k = 0..n-1.
template <class Fill>
std::vector<double> per_effect(const std::vector<double>& given, size_t n, Fill fill) {
  // The one-for-all case is tested first, or a single value would be returned as a list of length
  // 1 whatever n is. Other lengths are returned unchanged, so the caller must have had them
  // checked against n.
  if (given.size() == 1) return std::vector<double>(n, given[0]);
  if (!given.empty()) return given;
  std::vector<double> v;
  for (size_t k = 0; k < n; ++k) v.push_back(fill(k));
  return v;
}

double alternating_effect(size_t c) { return c % 2 == 0 ? 0.3 : -0.2; }
// Takes an index it does not use because per_effect calls its fill with one.
double default_variance(size_t) { return 0.2; }

// f[e][L] for L = 1..levels, level 1 being the reference (0). By default the
// levels of effect e spread evenly over [0, 0.6], upwards for odd e and
// downwards for even e.
std::vector<std::vector<double>> class_effects(const std::vector<int>& levels_of,
                                               const std::vector<double>& given) {
  // Both indices count from 1, as in f[e][L] of the truth: f[0] stays empty and f[e][0] is a
  // filler, so neither may be read as an effect.
  std::vector<std::vector<double>> f(levels_of.size() + 1);
  // One position runs through the given values across all effects, and is not reset per effect.
  // With levels 3,4 the values 1 and 2 go to levels 2 and 3 of effect 1, and values 3 to 5 to
  // levels 2 to 4 of effect 2. The list must therefore hold the sum of levels - 1 values, which
  // check_options ensures.
  size_t next = 0;
  for (size_t e = 1; e <= levels_of.size(); ++e) {
    int levels = levels_of[e - 1];
    f[e].assign(levels + 1, 0.0);
    for (int l = 2; l <= levels; ++l) {
      if (!given.empty()) {
        f[e][l] = given[next++];
      } else {
        double sign = e % 2 == 1 ? 1.0 : -1.0;
        // Effect 1 with 3 levels gets 0, 0.3, 0.6; effect 2 with 4 levels gets 0, -0.2, -0.4,
        // -0.6. The product with sign is taken first, so the division is done in double. An effect
        // of one level does not reach this line, so levels - 1 is at least 1.
        f[e][l] = sign * 0.6 * (l - 1) / (levels - 1);
      }
    }
  }
  return f;
}

// The same count as fixed_equations, but for a list passed in; it serves the time-dependent fixed
// effects.
int64_t reference_free_levels(const std::vector<int>& levels) {
  int64_t n = 0;
  for (int l : levels) n += l - 1;
  return n;
}

}  // namespace

std::vector<double> varr_of(const Options& o) {
  return per_effect(o.varr, o.random_levels.size(), default_variance);
}

// Indexed [e][L] from 1, with level 1 at 0. Unlike the variances, a single given value is not
// spread over the levels: the list must cover levels 2.. of all effects.
std::vector<std::vector<double>> fixed_effects_of(const Options& o) {
  return class_effects(o.fixed_levels, o.fixed_effects);
}

std::vector<std::vector<double>> td_fixed_effects_of(const Options& o) {
  return class_effects(o.td_fixed, o.td_fixed_effects);
}

std::vector<double> td_covariate_effects_of(const Options& o) {
  return per_effect(o.td_covariate_effects, o.td_covariates, alternating_effect);
}

std::vector<double> td_varr_of(const Options& o) {
  return per_effect(o.td_varr, o.td_random.size(), default_variance);
}

// The defaults in brackets, the limits and the exit statuses are plain text, not taken from the
// code. A change to a default in Options, to a rule in check_options or to an option in
// parse_command_line has to be made here too.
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

// Turns the arguments into Options through a table from option name to handler. It judges the form
// of each value and the use of the options, not whether the request makes sense as a whole: ranges
// and agreement between options are for check_options. The first fault ends the parse.
std::variant<Options, Fault> parse_command_line(const std::vector<std::string>& args) {
  Options o;
  // Needed because the value alone cannot tell an explicit --change-points from the default, and
  // an explicit one must not be overridden by the length of a list.
  bool change_points_given = false;
  using Handler = std::function<std::optional<Fault>(const std::string&, const std::string&)>;
  // These four helpers make a handler bound to one field. The handler refers to the member of `o`
  // itself, not to the helper's parameter, so it stays valid after the helper returns; `o` must
  // outlive the table, as it does here.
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
         // Read straight into the seed instead of through parse_int, whose signed 64 bits end at
         // 9223372036854775807. A minus sign is refused because from_chars does not take one for
         // an unsigned number.
         const char* end = v.data() + v.size();
         auto [ptr, ec] = std::from_chars(v.data(), end, o.seed);
         if (v.empty() || ec != std::errc() || ptr != end)
           return Fault{w, 0,
                        "expected a whole number from 0 to 18446744073709551615, got '" + v + "'"};
         return std::nullopt;
       }},
      {"--out",
       [&](const std::string&, const std::string& v) -> std::optional<Fault> {
         // Takes the text as it is, even when empty; check_options refuses the empty folder name.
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
         // td_changes is optional, so the number goes through a local and the field is set once it
         // has parsed. That keeps "--td-changes 0" distinct from the option not being given, which
         // matters for the clash with --td-records.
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

  std::vector<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    // Help does not end the loop, so a bad option elsewhere on the line is still reported as a
    // fault. It is seen where an option name is expected; in "--out --help" the second word is
    // taken as the folder.
    if (name == "--help" || name == "-h") {
      o.help = true;
      continue;
    }
    std::optional<std::string> value;
    // The rfind from position 0 is a test for the prefix "--". The cut is at the first '=', so
    // "--out=a=b" gives the value "a=b". "--rho=" gives an empty value, which is not the same as
    // none: the handler sees it and the next argument is left alone.
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto h = handlers.find(name);
    if (h == handlers.end())
      return Fault{"command line", 0, "unknown option '" + name + "' (see --help)"};
    // Compared after the "=value" part is cut off, so "--rho=1 --rho 2" counts as given twice.
    if (std::find(given.begin(), given.end(), name) != given.end())
      return Fault{name, 0, "given twice; expected each option once"};
    given.push_back(name);
    if (!value) {
      if (i + 1 >= args.size()) return Fault{name, 0, "expected a value after the option"};
      // The next argument is the value whatever it looks like, which lets negative numbers such as
      // "--covariate-effects -0.2,0.3" through. The index moves on so that the value is not read
      // as an option name.
      value = args[++i];
    }
    if (auto p = h->second(name, *value)) return *p;
  }

  // Done after the loop because the options may come in either order. The change times go before
  // the multipliers: with three times and two multipliers the count becomes 3, and check_options
  // then refuses the multipliers for their number. With neither list given the default count
  // stands.
  if (!change_points_given) {
    if (!o.change_times.empty())
      o.change_points = static_cast<int>(o.change_times.size());
    else if (!o.multipliers.empty())
      o.change_points = static_cast<int>(o.multipliers.size());
  }
  return o;
}

// Collects warnings about a set that can be written but that pwsurv itself cannot read as
// intended; it stops nothing, and main prints the text after the files are written. Returns
// nullopt when there is nothing to say.
std::optional<std::string> beyond_pwsurv(const Dataset& d) {
  const Options& o = d.options;
  const int64_t neff = fixed_equations(o) + o.covariates + random_equations(o);
  const int64_t lines = static_cast<int64_t>(d.timedep.size());
  std::string notes;
  auto note = [&notes](const std::string& text) { notes += (notes.empty() ? "" : "; ") + text; };
  // The two size notes exclude each other: a set already too large is not also reported for its
  // tdep.txt lines, as the advice would be the same. The note on covariate values below is
  // separate and may follow either one.
  if (o.animals > kMaxAnimals || o.records > kMaxRecords || neff + o.animals > kMaxSolutions)
    note("the set is larger than pwsurv reads (at most " + std::to_string(kMaxAnimals) +
         " animals, " + std::to_string(kMaxRecords) + " records and " +
         std::to_string(kMaxSolutions) +
         " effect levels and animals together); analyse it with pwsurv-adaptive");
  else if (lines > kMaxTimedepRecords)
    note("tdep.txt has " + std::to_string(lines) + " lines, more than pwsurv reads (" +
         std::to_string(kMaxTimedepRecords) + "); analyse the set with pwsurv-adaptive");
  if (o.td_covariates > 0)
    note(
        "tdep.txt gives the time-dependent covariates their values, a field pwsurv reads as a "
        "position in 1.." +
        std::to_string(o.td_covariates) + " and refuses outside that range");
  if (notes.empty()) return std::nullopt;
  return notes;
}

// Returns the first fault found, or nullopt for a request that can be honoured. The order counts:
// the single level counts and ranges are checked before the sums, products and casts that rely on
// them, so a new check belongs after those it builds on.
std::optional<Fault> check_options(const Options& o) {
  const int nfix = static_cast<int>(o.fixed_levels.size());
  const int nran = static_cast<int>(o.random_levels.size());
  // Both ends are allowed. `why` is put directly after the upper limit, so a text that is not
  // empty has to bring its own leading space.
  auto range = [](const char* where, int v, int lo, int hi,
                  const std::string& why) -> std::optional<Fault> {
    if (v < lo || v > hi)
      return Fault{where, 0,
                   "is " + std::to_string(v) + "; expected " + std::to_string(lo) + ".." +
                       std::to_string(hi) + why};
    return std::nullopt;
  };
  // Sets beyond pwsurv's limits are for pwsurv-adaptive (see beyond_pwsurv()).
  constexpr int kMost = static_cast<int>(kOpenCount);
  if (auto p = range("--animals", o.animals, 3, kMost, "")) return p;
  // Tested before the range of --records so that asking for more records than animals gets the
  // message that explains it. Since the animals are already within their limit, the range check
  // that follows can fail just at its lower end.
  if (o.records > o.animals)
    return Fault{"--records", 0,
                 std::to_string(o.records) + " records but only " + std::to_string(o.animals) +
                     " animals; each animal has at most one record"};
  if (auto p = range("--records", o.records, 1, kMost, "")) return p;
  // A count below 1 has to be stopped here, before fixed_equations: it would add -1 or less to the
  // sum and hide equations of the other effects.
  for (size_t e = 0; e < o.fixed_levels.size(); ++e)
    if (o.fixed_levels[e] < 1)
      return Fault{"--fixed", 0,
                   "fixed effect " + std::to_string(e + 1) + " has " +
                       std::to_string(o.fixed_levels[e]) +
                       " levels; expected at least 1 (or --fixed 0 for none)"};
  for (size_t k = 0; k < o.random_levels.size(); ++k)
    if (o.random_levels[k] < 3)
      return Fault{"--random", 0,
                   "random effect " + std::to_string(k + 1) + " has " +
                       std::to_string(o.random_levels[k]) +
                       " levels; expected at least 3 (or --random 0 for none)"};
  if (nran > kMaxRandom)
    return Fault{"--random", 0,
                 std::to_string(nran) + " random effects; pwsurv allows at most " +
                     std::to_string(kMaxRandom)};
  if (nfix + nran > kMaxClassEffects)
    return Fault{"--fixed", 0,
                 std::to_string(nfix) + " fixed and " + std::to_string(nran) +
                     " random effects; pwsurv allows at most " + std::to_string(kMaxClassEffects) +
                     " together"};
  // The limit in the message is plain text beside the constant that is tested; the two have to be
  // changed together, here and for --change-points.
  if (auto p = range("--covariates", o.covariates, 0, kMaxCovariates, " (pwsurv's limit is 100)"))
    return p;
  if (auto p =
          range("--change-points", o.change_points, 0, kMaxChangePoints, " (pwsurv's limit is 98)"))
    return p;
  // 64-bit sums, so level counts near the top of int cannot wrap round and slip under the limit.
  // With levels 3,4 fixed, one covariate and 20 random levels this is 5 + 1 + 20 = 26, and the
  // animals are numbered along with them.
  int64_t neff = fixed_equations(o) + o.covariates + random_equations(o);
  if (neff + o.animals > kOpenCount)
    return Fault{"--animals", 0,
                 std::to_string(neff) + " effect equations and " + std::to_string(o.animals) +
                     " animals; at most " + std::to_string(kOpenCount) + " can be numbered"};
  if (o.burn_in < 0)
    return Fault{"--burn-in", 0, "is " + std::to_string(o.burn_in) + "; expected 0 or more"};
  if (o.iterations < 0)
    return Fault{"--iterations", 0, "is " + std::to_string(o.iterations) + "; expected 0 or more"};
  if (o.out.empty()) return Fault{"--out", 0, "missing; expected the folder to write into"};

  // Written as !(x > 0) instead of x <= 0 so that a NaN, for which comparisons are false, is
  // refused too. The other checks of real values below follow the same form.
  if (!(o.rho > 0)) return Fault{"--rho", 0, "is " + format_g17(o.rho) + "; expected above 0"};
  if (!(o.lambda > 0))
    return Fault{"--lambda", 0, "is " + format_g17(o.lambda) + "; expected above 0"};
  const size_t nchg = static_cast<size_t>(o.change_points);
  if (!o.multipliers.empty()) {
    // The number must match exactly, as multipliers_of hands the list on without spreading a
    // single value. It is compared with change_points after parsing has settled that count, so a
    // list on its own fits by itself.
    if (o.multipliers.size() != nchg)
      return Fault{"--multipliers", 0,
                   std::to_string(o.multipliers.size()) +
                       " values; expected one per change point (" + std::to_string(nchg) + ")"};
    for (double m : o.multipliers)
      if (!(m > 0))
        return Fault{"--multipliers", 0, "value " + format_g17(m) + "; expected above 0"};
  }
  if (!o.change_times.empty()) {
    if (o.change_times.size() != nchg)
      return Fault{"--change-times", 0,
                   std::to_string(o.change_times.size()) +
                       " values; expected one per change point (" + std::to_string(nchg) + ")"};
    // Starting from 0 makes the first time subject to the same test as the others: it must be
    // above 0, and each later one above its predecessor. 100,100 is refused at its second value,
    // with "value 100 follows 100".
    double below = 0;
    for (double t : o.change_times) {
      if (!(t > below))
        return Fault{"--change-times", 0,
                     "value " + format_g17(t) + " follows " + format_g17(below) +
                         "; expected strictly increasing times above 0"};
      below = t;
    }
  }
  // class_effects walks through this list without a bounds test, so its length has to be right
  // here. Levels 3,4 call for exactly 5 values.
  if (!o.fixed_effects.empty() &&
      static_cast<int64_t>(o.fixed_effects.size()) != fixed_equations(o))
    return Fault{"--fixed-effects", 0,
                 std::to_string(o.fixed_effects.size()) + " values; expected " +
                     std::to_string(fixed_equations(o)) +
                     " (levels 2.. of each fixed effect, in order)"};
  // With no covariates even a single value is refused, as there is nothing it could apply to. The
  // cast to size_t relies on the range check above having ruled out a negative count.
  if (!o.covariate_effects.empty() &&
      (o.covariates == 0 || (o.covariate_effects.size() != 1 &&
                             o.covariate_effects.size() != static_cast<size_t>(o.covariates))))
    return Fault{"--covariate-effects", 0,
                 std::to_string(o.covariate_effects.size()) +
                     " values; expected one per covariate (" + std::to_string(o.covariates) +
                     ") or one for all"};
  // Zero is allowed for this and the other variances, unlike rho, lambda and the multipliers,
  // which must be above 0.
  if (!(o.vara >= 0))
    return Fault{"--vara", 0, "is " + format_g17(o.vara) + "; expected 0 or more"};
  if (!o.varr.empty()) {
    if (nran == 0 || (o.varr.size() != 1 && o.varr.size() != static_cast<size_t>(nran)))
      return Fault{"--varr", 0,
                   std::to_string(o.varr.size()) + " values; expected one per random effect (" +
                       std::to_string(nran) + ") or one for all"};
    for (double v : o.varr)
      if (!(v >= 0)) return Fault{"--varr", 0, "value " + format_g17(v) + "; expected 0 or more"};
  }
  // The range is half open: 0 asks for no censoring, while 1 would leave no events at all.
  if (!(o.censoring >= 0 && o.censoring < 1))
    return Fault{"--censoring", 0, "is " + format_g17(o.censoring) + "; expected 0 <= F < 1"};
  if (!(o.follow_up >= 0))
    return Fault{"--follow-up", 0,
                 "is " + format_g17(o.follow_up) + "; expected a positive time (or 0 for none)"};
  // Every record's time is a whole number from 1: an earlier end censors
  // every record at time 1.
  if (o.follow_up > 0 && o.follow_up < 1)
    return Fault{"--follow-up", 0,
                 "is " + format_short(o.follow_up) +
                     "; expected 0 for none, or an end of follow-up of 1 or "
                     "more (the times are whole numbers from 1)"};

  // The list holds pointers to the two vectors, so they are not copied. One level is enough here,
  // where --random asks for 3; such an effect keeps its value throughout and is left out by
  // changing_effects.
  for (const auto& [where, list] :
       {std::pair{"--td-fixed", &o.td_fixed}, std::pair{"--td-random", &o.td_random}})
    for (size_t e = 0; e < list->size(); ++e)
      if ((*list)[e] < 1)
        return Fault{where, 0,
                     "effect " + std::to_string(e + 1) + " has " + std::to_string((*list)[e]) +
                         " levels; expected at least 1 (or 0 for none)"};
  // The limit is on both kinds together, so the fault names the option that gives more effects,
  // and --td-fixed when they are equal.
  if (o.td_fixed.size() + o.td_random.size() > static_cast<size_t>(kMaxTimedepClass))
    return Fault{o.td_fixed.size() >= o.td_random.size() ? "--td-fixed" : "--td-random", 0,
                 std::to_string(o.td_fixed.size()) + " time-dependent fixed and " +
                     std::to_string(o.td_random.size()) +
                     " time-dependent random effects; pwsurv allows at most " +
                     std::to_string(kMaxTimedepClass) + " together"};
  if (auto p = range("--td-covariates", o.td_covariates, 0, kMaxCovariates, ""); p) return p;
  // Options that say how the values change mean nothing without effects to change. The lists of
  // effects and variances are not in this loop because their own length checks below already
  // refuse them when there are no such effects.
  if (!has_timedep(o))
    for (const auto& [where, given] :
         {std::pair{"--td-records", o.td_records >= 0}, std::pair{"--td-changes", !!o.td_changes},
          std::pair{"--td-change-times", !o.td_change_times.empty()}})
      if (given)
        return Fault{where, 0,
                     "given without time-dependent effects; add --td-fixed, --td-covariates or "
                     "--td-random"};
  // The same rule as for --fixed-effects: td_fixed_effects_of reads the values through
  // class_effects, which needs exactly the sum of levels - 1.
  if (!o.td_fixed_effects.empty() &&
      static_cast<int64_t>(o.td_fixed_effects.size()) != reference_free_levels(o.td_fixed))
    return Fault{"--td-fixed-effects", 0,
                 std::to_string(o.td_fixed_effects.size()) + " values; expected " +
                     std::to_string(reference_free_levels(o.td_fixed)) +
                     " (levels 2.. of each time-dependent fixed effect, in order)"};
  const size_t ntdc = static_cast<size_t>(o.td_covariates), ntdr = o.td_random.size();
  if (!o.td_covariate_effects.empty() &&
      (ntdc == 0 || (o.td_covariate_effects.size() != 1 && o.td_covariate_effects.size() != ntdc)))
    return Fault{"--td-covariate-effects", 0,
                 std::to_string(o.td_covariate_effects.size()) +
                     " values; expected one per time-dependent covariate (" + std::to_string(ntdc) +
                     ") or one for all"};
  if (!o.td_varr.empty()) {
    // A single value stands for all effects, as per_effect spreads it; with no time-dependent
    // random effects even one value is refused.
    if (ntdr == 0 || (o.td_varr.size() != 1 && o.td_varr.size() != ntdr))
      return Fault{"--td-varr", 0,
                   std::to_string(o.td_varr.size()) +
                       " values; expected one per time-dependent random effect (" +
                       std::to_string(ntdr) + ") or one for all"};
    for (double v : o.td_varr)
      if (!(v >= 0))
        return Fault{"--td-varr", 0, "value " + format_g17(v) + "; expected 0 or more"};
  }
  if (o.td_changes && !(*o.td_changes >= 0))
    return Fault{"--td-changes", 0, "is " + format_g17(*o.td_changes) + "; expected 0 or more"};
  {
    // Time 1 is the start, so beginning from 1 makes the smallest allowed first change 2. The list
    // 2,5,5 is refused at its third value.
    int64_t below = 1;
    for (int64_t t : o.td_change_times) {
      if (t <= below || t > kMaxTime)
        return Fault{"--td-change-times", 0,
                     "value " + std::to_string(t) + " follows " + std::to_string(below) +
                         "; expected strictly increasing whole times from 2 (1 is the start) "
                         "to " +
                         std::to_string(kMaxTime)};
      below = t;
    }
  }
  if (has_timedep(o) && o.td_records >= 0) {
    // Both options would fix the number of changes, and td_changes_of would follow --td-changes
    // and ignore the lines asked for, so the pair is refused.
    if (o.td_changes)
      return Fault{"--td-records", 0,
                   "given with --td-changes; --td-records sets the number of changes to suit "
                   "the lines asked for: give one of the two"};
    if (!o.td_change_times.empty())
      return Fault{"--td-records", 0,
                   "given with --td-change-times, whose changes would come on top of the lines "
                   "asked for: give --td-changes instead"};
    // Widened before the multiplication, as records times effects can pass the range of int. 1200
    // records with 2 effects need 2400 lines, so --td-records 2399 is refused and 2400 means no
    // changes at random times.
    const int64_t start = static_cast<int64_t>(o.records) * timedep_effects(o);
    if (o.td_records < start)
      return Fault{"--td-records", 0,
                   "is " + std::to_string(o.td_records) + "; expected " + std::to_string(start) +
                       " or more, one line per record and time-dependent "
                       "effect from the record's start"};
    // Exactly the starting lines are still accepted when nothing can change; more could not be
    // reached, and td_changes_of would quietly give 0.
    if (o.td_records > start && changing_effects(o) == 0)
      return Fault{"--td-records", 0,
                   "is " + std::to_string(o.td_records) + ", but no " +
                       "time-dependent effect can change (each class effect "
                       "has 1 level): expected " +
                       std::to_string(start)};
  }
  if (has_timedep(o)) {
    // The animals and effect equations are at most kMaxSolutions (checked
    // above), so too many rows come from the time-dependent levels: the
    // option giving most of them is named.
    int64_t td_fixed_levels = 0, td_random_levels = 0;
    // All levels are counted here, the reference level of a fixed effect included, unlike the L -
    // 1 of fixed_equations: a time-dependent fixed effect of 4 levels adds 4 rows.
    for (int l : o.td_fixed) td_fixed_levels += l;
    for (int l : o.td_random) td_random_levels += l;
    const int64_t rows = o.animals + neff + o.td_covariates + td_fixed_levels + td_random_levels;
    if (rows > kOpenCount) {
      const std::pair<const char*, int64_t> parts[] = {{"--td-fixed", td_fixed_levels},
                                                       {"--td-random", td_random_levels},
                                                       {"--td-covariates", o.td_covariates}};
      // max_element returns the first of equal entries, so in a tie the order of `parts` decides
      // which option is named.
      const auto& [where, levels] =
          *std::max_element(std::begin(parts), std::end(parts),
                            [](const auto& a, const auto& b) { return a.second < b.second; });
      return Fault{where, 0,
                   "gives " + std::to_string(levels) + " time-dependent levels; with the " +
                       "animals and the other effect equations that makes " + std::to_string(rows) +
                       " rows, and at most " + std::to_string(kOpenCount) + " can be numbered"};
    }
  }
  return std::nullopt;
}

}  // namespace pwsurv::simulate
