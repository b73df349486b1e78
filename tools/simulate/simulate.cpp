/*
 * Turns command-line options into a synthetic survival data set with known parameters, and writes
 * it as the text files pwsurv reads plus files holding the truth. parse_command_line only converts
 * text into Options; simulate first runs check_options, on whose ranges the rest of the code
 * relies, then draws everything from one seeded generator into a Dataset. The *_text functions
 * render that Dataset without drawing anything, and write_files puts the results on disk. The
 * order of the random draws is part of the behaviour: adding, removing or moving a draw changes
 * the data set that a given seed produces. Effects, pieces, levels and animals in the truth are
 * numbered from 1, so slot 0 of those vectors is filler, while the option lists start at 0.
 * Failures travel back as Problem values, the first one found ending the work.
 */
#include "simulate.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <tuple>

namespace pwsurv::simulate {

namespace {

// pwsurv's limits on what it reads.
constexpr int kMaxRecords = 20000;
constexpr int kMaxAnimals = 20000;
constexpr int kMaxClassEffects = 100;  // fixed + random effects
constexpr int kMaxCovariates = 100;
constexpr int kMaxRandom = 10;
constexpr int kMaxChangePoints = 98;
// Effect equations are counted by fixed_equations and random_equations plus one per covariate.
// With --fixed 3,4, one covariate and --random 20 that is 5 + 1 + 20 = 26, so 1500 animals give
// 1526 in total.
constexpr int64_t kMaxSolutions = 100000;  // effect equations + animals
constexpr int kMaxTimedepClass = 100;      // time-dependent fixed + random effects
constexpr int kMaxTimedepRecords = 100000;
// Compared with the sum of animals, effect equations, time-dependent covariates and all
// time-dependent levels.
constexpr int64_t kMaxStoreRows = 1000000;
// Times are stored as int64_t but must stay within this bound; time_fits tests it while the time
// is still a double.
constexpr int64_t kMaxTime = std::numeric_limits<int32_t>::max();

// pwsurv's change-point update keeps more than 50 units between neighbours;
// we ask for a little more so that its first moves have room.
constexpr int64_t kChangePointRoom = 60;

// Rounded to the nearest whole animal and never below 2, because the first two animals must be a
// sire and a dam. 1500 animals give 375 founders; 3 animals would give 1, which is raised to 2.
constexpr double kFounderShare = 0.25;  // first block of the pedigree
// Applied to males in the whole pedigree, not just founders. A male that misses this draw gets no
// offspring but can still carry a record.
constexpr double kSireShare = 0.2;      // males that become sire candidates

// Draws from std::mt19937_64 (whose output the C++ standard pins down) through
// our own transforms, so the numbers are the same with every library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : gen_(seed) {}
  // Uniform on (0, 1), never 0 or 1: the top 53 bits plus one half.
  double uniform() { return (static_cast<double>(gen_() >> 11) + 0.5) * 0x1p-53; }
  // Uniform integer in 1..n.
  int level(int n) { return 1 + std::min(n - 1, static_cast<int>(uniform() * n)); }
  // Standard normal by Marsaglia's polar method (the second value is dropped).
  double normal() {
    // Rejection loop: a point in the square is kept only if it falls inside the unit circle, which
    // happens about 79% of the time. The number of uniforms used therefore varies from call to
    // call, and later draws depend on it.
    for (;;) {
      double u = 2.0 * uniform() - 1.0;
      double v = 2.0 * uniform() - 1.0;
      double s = u * u + v * v;
      // s = 0 has to be refused as well, since the formula takes its logarithm and divides by it.
      if (s > 0.0 && s < 1.0) return u * std::sqrt(-2.0 * std::log(s) / s);
    }
  }
  // Inversion of the Exp(1) distribution. uniform() is at least half of 2^-53, so the logarithm
  // stays finite and the largest possible draw is about 37.4.
  double exponential() { return -std::log(uniform()); }

 private:
  // The only random state. Each draw advances it, so a data set depends on the seed and on the
  // exact sequence of calls.
  std::mt19937_64 gen_;
};

// Seventeen significant digits are enough to read back the identical double, so the truth files
// lose nothing.
std::string format_g17(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// A number for a message, as the user would have typed it.
std::string format_short(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

// Covariate values are written with three decimals; the truth uses the value
// as written.
double round3(double x) {
  // Halves go away from zero. An input of -0.0004 becomes -0.4, rounds to negative zero and is
  // turned into plain 0 by the next line.
  double r = std::round(x * 1000.0) / 1000.0;
  return r == 0.0 ? 0.0 : r;  // no "-0.000"
}

// Expects a value that has been through round3. The three printed decimals then read back as the
// same double that entered the linear predictor.
std::string format_cov(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", x);
  return buf;
}

// Keeps empty parts: an empty text gives one empty part and "3,,4" gives three. The number parsers
// reject empty text, so stray commas end as an error instead of being skipped.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // When no comma is left the requested length is far too large, and substr cuts it at the end
    // of the text.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// The whole text must be a number: "12x", a leading blank or a leading plus sign are refused, and
// so is a value that does not fit in 64 bits. On failure out may already have been changed, so
// callers use it only after success.
std::optional<Problem> parse_int(const std::string& where, const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (text.empty() || ec != std::errc() || ptr != end)
    return Problem{where, "expected a whole number, got '" + text + "'"};
  return std::nullopt;
}

// Accepts negative numbers; the allowed range of each option is left to check_options. The target
// is assigned only on success.
std::optional<Problem> parse_count(const std::string& where, const std::string& text, int& out) {
  int64_t v = 0;
  if (auto p = parse_int(where, text, v)) return p;
  // Reading 64 bits first and narrowing afterwards gives an oversized number its own message. One
  // beyond 64 bits already fails in parse_int.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return Problem{where, "the number '" + text + "' is out of range"};
  out = static_cast<int>(v);
  return std::nullopt;
}

std::optional<Problem> parse_real(const std::string& where, const std::string& text, double& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // from_chars accepts "inf" and "nan" as numbers, so finiteness needs its own test.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(out))
    return Problem{where, "expected a finite number, got '" + text + "'"};
  return std::nullopt;
}

std::optional<Problem> parse_real_list(const std::string& where, const std::string& text,
                                       std::vector<double>& out) {
  // Clearing first means that a repeated option replaces the earlier list instead of extending it.
  out.clear();
  for (const std::string& part : split(text)) {
    double v = 0;
    // The part's own Problem is dropped so that the message can quote the list as the user gave
    // it.
    if (auto p = parse_real(where, part, v))
      return Problem{where, "expected a comma-separated list of numbers, got '" + text + "'"};
    out.push_back(v);
  }
  return std::nullopt;
}

// A list of level counts; a lone 0 means "no such effects".
std::optional<Problem> parse_level_list(const std::string& where, const std::string& text,
                                        std::vector<int>& out) {
  out.clear();
  // Only the exact text "0" means none. In "3,0" the zero is stored as a level count, and
  // check_options refuses it.
  if (text == "0") return std::nullopt;
  for (const std::string& part : split(text)) {
    int v = 0;
    if (parse_count(where, part, v))
      return Problem{
          where,
          "expected a comma-separated list of level counts (or 0 for none), got '" + text + "'"};
    out.push_back(v);
  }
  return std::nullopt;
}

// Level 1 of each effect is the reference and has no equation, so levels 3 and 4 give 2 + 3 = 5.
// The sum is 64-bit because single counts may be as large as an int.
int64_t fixed_equations(const Options& o) {
  int64_t n = 0;
  for (int l : o.fixed_levels) n += l - 1;
  return n;
}

// Random effects have no reference level, so each level counts as an equation, unlike in
// fixed_equations.
int64_t random_equations(const Options& o) {
  int64_t n = 0;
  for (int l : o.random_levels) n += l;
  return n;
}

// Decides in one place whether time-dependent rows are drawn, whether param.txt names tdep.txt and
// whether that file is written. These must agree, so they all ask here.
bool has_timedep(const Options& o) {
  return !o.td_fixed.empty() || o.td_covariates > 0 || !o.td_random.empty();
}

// A negative td_records stands for "not given" and falls back to one row per data record.
int timedep_records(const Options& o) {
  if (!has_timedep(o)) return 0;
  return o.td_records >= 0 ? o.td_records : o.records;
}

// The truth's values for each option, defaults filled in.
std::vector<double> multipliers_of(const Options& o) {
  // A given list is returned as it is; its length equals change_points only once check_options has
  // passed. Entry 0 belongs to piece 2 of the baseline, the first piece after a change point.
  if (!o.multipliers.empty()) return o.multipliers;
  std::vector<double> m;
  for (int k = 0; k < o.change_points; ++k) m.push_back(k % 2 == 0 ? 1.6 : 0.8);
  return m;
}

std::vector<double> covariate_effects_of(const Options& o) {
  // A single value is repeated for all covariates. The result counts from 0; simulate puts a
  // filler in front of it for the truth.
  if (o.covariate_effects.size() == 1)
    return std::vector<double>(o.covariates, o.covariate_effects[0]);
  if (!o.covariate_effects.empty()) return o.covariate_effects;
  std::vector<double> b;
  for (int c = 0; c < o.covariates; ++c) b.push_back(c % 2 == 0 ? 0.3 : -0.2);
  return b;
}

// Follows the same pattern as covariate_effects_of: one value is repeated, a full list is taken as
// given, and an empty list means the default for each effect. Without random effects the result is
// empty.
std::vector<double> varr_of(const Options& o) {
  int nran = static_cast<int>(o.random_levels.size());
  if (o.varr.size() == 1) return std::vector<double>(nran, o.varr[0]);
  if (!o.varr.empty()) return o.varr;
  return std::vector<double>(nran, 0.2);
}

// fixed[e][L] for L = 1..levels, level 1 being the reference (0). By default
// the levels of effect e spread evenly over [0, 0.6], upwards for odd e and
// downwards for even e.
std::vector<std::vector<double>> fixed_effects_of(const Options& o) {
  std::vector<std::vector<double>> f(o.fixed_levels.size() + 1);
  // Position in the user's flat list, carried on from one effect to the next. With levels 3 and 4
  // the first effect takes values 0 and 1 and the second takes 2 to 4; check_options ensures that
  // the list has exactly this length.
  size_t next = 0;
  for (size_t e = 1; e <= o.fixed_levels.size(); ++e) {
    int levels = o.fixed_levels[e - 1];
    f[e].assign(levels + 1, 0.0);
    // Starting at level 2 leaves the reference at 0 and also avoids a division by zero, as an
    // effect with a single level never enters the loop. By default a 4-level effect 2 gets -0.2,
    // -0.4 and -0.6.
    for (int l = 2; l <= levels; ++l) {
      if (!o.fixed_effects.empty()) {
        f[e][l] = o.fixed_effects[next++];
      } else {
        double sign = e % 2 == 1 ? 1.0 : -1.0;
        f[e][l] = sign * 0.6 * (l - 1) / (levels - 1);
      }
    }
  }
  return f;
}

// The fraction censored when censoring times are Exp(mu) cut at the end of
// follow-up, averaged over the drawn event times.
double expected_censored(const std::vector<double>& times, double mu, double follow_up) {
  // A record with event time t stays uncensored if its censoring time exceeds t, which has
  // probability exp(-mu t), and if t lies within follow-up. These probabilities are summed and
  // then averaged, so times must not be empty.
  double kept = 0;
  for (double t : times)
    if (follow_up <= 0 || t <= follow_up) kept += std::exp(-mu * t);
  return 1.0 - kept / static_cast<double>(times.size());
}

// The censoring rate mu that censors the requested fraction on average over
// the drawn event times (0 when follow-up alone censors that much already).
double solve_censoring_rate(const std::vector<double>& times, double target, double follow_up) {
  // A target of 0 always returns here, as the expected fraction at rate 0 is never below it. The
  // caller reads a rate of 0 as no random censoring.
  if (times.empty() || expected_censored(times, 0.0, follow_up) >= target) return 0.0;
  double mean = 0;
  for (double t : times) mean += t;
  mean /= static_cast<double>(times.size());
  // The fraction censored grows with the rate, so a root can be bracketed by doubling hi from one
  // over the mean time. For a single time of 100 and a target of 0.2, hi = 0.01 already censors
  // 0.63, and the search ends near 0.00223.
  double lo = 0.0, hi = 1.0 / mean;
  // The cap on the doublings ends the loop even if the target is never reached.
  for (int i = 0; i < 2000 && expected_censored(times, hi, follow_up) < target; ++i) hi *= 2.0;
  // Bisection keeps lo below the target fraction and hi at or above it.
  for (int i = 0; i < 200; ++i) {
    double mid = 0.5 * (lo + hi);
    // Once lo and hi are neighbouring doubles the midpoint equals one of them and no further
    // progress is possible.
    if (mid <= lo || mid >= hi) break;
    if (expected_censored(times, mid, follow_up) < target)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace

// An empty where leaves out the second prefix, so the message follows the program name directly.
std::string describe(const Problem& p) {
  return "pwsurv-simulate: " + (p.where.empty() ? "" : p.where + ": ") + p.what;
}

// The defaults quoted for multipliers, fixed effects, covariate effects and random variances come
// from multipliers_of, fixed_effects_of, covariate_effects_of and varr_of. A change in one of
// those has to be repeated in this text.
std::string usage() {
  return R"(Usage: pwsurv-simulate --out DIR [options]

Draws a data set for pwsurv from a stated truth and writes into DIR:
param.txt, ped.txt, data.txt, tdep.txt (with time-dependent effects), stdin,
truth.txt and truth_animals.txt.

Size of the data set:
  --animals N             animals in the pedigree (3..20000)            [1500]
  --records N             data records, on the last N animals           [1200]
  --fixed L1,L2,...       level count of each fixed effect, 0 for none  [3,4]
  --covariates N          number of covariates                          [1]
  --random L1,...         level count of each random effect (>= 3),
                          0 for none                                    [20]
  --change-points N       change points of the baseline hazard          [2]
  --burn-in N             burn-in iterations written to param.txt       [1000]
  --iterations N          iterations after burn-in                      [5000]
  --seed N                seed of the generator                         [7]
  --out DIR               output folder, created if absent (required)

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

Time-dependent effects (written to tdep.txt; pwsurv links them but they
carry no truth):
  --td-fixed L1,...       level counts of time-dependent fixed effects   [0]
  --td-covariates N       number of time-dependent covariates            [0]
  --td-random L1,...      level counts of time-dependent random effects  [0]
  --td-records N          lines of tdep.txt              [one per record]

  --help                  print this text and exit

Options take "--name value" or "--name=value". When --change-points is not
given, it follows the length of --change-times or --multipliers.
)";
}

// Handles syntax only; whether values make sense together is left to check_options. A repeated
// option overwrites the earlier value, and --help merely sets a flag, so a later malformed
// argument is still reported.
std::variant<Options, Problem> parse_command_line(const std::vector<std::string>& args) {
  Options o;
  bool change_points_given = false;
  using Handler = std::function<std::optional<Problem>(const std::string&, const std::string&)>;
  // The factories below return handlers that write straight into the members of o through the
  // captured reference. The handlers must therefore not be used once o is gone.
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
         // Recorded separately because the value alone cannot show that the user set it. With
         // --change-points 0 --multipliers 1.5 the 0 must stand, so that check_options reports the
         // mismatch.
         change_points_given = true;
         return parse_count(w, v, o.change_points);
       }},
      {"--burn-in", count(o.burn_in)},
      {"--iterations", count(o.iterations)},
      {"--seed",
       [&](const std::string& w, const std::string& v) -> std::optional<Problem> {
         // Parsed here rather than by parse_count because the seed uses the full unsigned 64-bit
         // range.
         const char* end = v.data() + v.size();
         auto [ptr, ec] = std::from_chars(v.data(), end, o.seed);
         if (v.empty() || ec != std::errc() || ptr != end)
           return Problem{
               w, "expected a whole number from 0 to 18446744073709551615, got '" + v + "'"};
         return std::nullopt;
       }},
      {"--out",
       [&](const std::string&, const std::string& v) -> std::optional<Problem> {
         // An empty folder name is accepted at this point and refused later by check_options.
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
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (name == "--help" || name == "-h") {
      o.help = true;
      continue;
    }
    std::optional<std::string> value;
    // Only the first '=' separates name and value, so --out=a=b gives the folder "a=b".
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto h = handlers.find(name);
    if (h == handlers.end())
      return Problem{"command line", "unknown option '" + name + "' (see --help)"};
    if (!value) {
      if (i + 1 >= args.size()) return Problem{name, "expected a value after the option"};
      // The next argument is taken whatever it looks like, so a negative list such as
      // --covariate-effects -0.3,0.2 works without the '=' form.
      value = args[++i];
    }
    if (auto p = h->second(name, *value)) return *p;
  }

  // Change times take precedence over multipliers as the source of the count. With --change-times
  // 200,500 --multipliers 2 the count becomes 2, and check_options then reports the single
  // multiplier.
  if (!change_points_given) {
    if (!o.change_times.empty())
      o.change_points = static_cast<int>(o.change_times.size());
    else if (!o.multipliers.empty())
      o.change_points = static_cast<int>(o.multipliers.size());
  }
  return o;
}

// Returns the first violation found. The order matters: level counts are checked before they are
// summed, and has_timedep is consulted before the time-dependent row count. Later code indexes and
// divides without repeating these tests.
std::optional<Problem> check_options(const Options& o) {
  const int nfix = static_cast<int>(o.fixed_levels.size());
  const int nran = static_cast<int>(o.random_levels.size());
  auto range = [](const char* where, int v, int lo, int hi,
                  const std::string& why) -> std::optional<Problem> {
    if (v < lo || v > hi)
      return Problem{where, "is " + std::to_string(v) + "; expected " + std::to_string(lo) + ".." +
                                std::to_string(hi) + why};
    return std::nullopt;
  };
  if (auto p = range("--animals", o.animals, 3, kMaxAnimals, " (pwsurv's limit is 20000)"))
    return p;
  // Records are assigned to the last animals of the pedigree, one each, so there cannot be more
  // records than animals.
  if (o.records > o.animals)
    return Problem{"--records", std::to_string(o.records) + " records but only " +
                                    std::to_string(o.animals) +
                                    " animals; each animal has at most one record"};
  if (auto p = range("--records", o.records, 1, kMaxRecords, " (pwsurv's limit is 20000)"))
    return p;
  for (size_t e = 0; e < o.fixed_levels.size(); ++e)
    if (o.fixed_levels[e] < 1)
      return Problem{"--fixed", "fixed effect " + std::to_string(e + 1) + " has " +
                                    std::to_string(o.fixed_levels[e]) +
                                    " levels; expected at least 1 (or --fixed 0 for none)"};
  for (size_t k = 0; k < o.random_levels.size(); ++k)
    if (o.random_levels[k] < 3)
      return Problem{"--random", "random effect " + std::to_string(k + 1) + " has " +
                                     std::to_string(o.random_levels[k]) +
                                     " levels; expected at least 3 (or --random 0 for none)"};
  if (nran > kMaxRandom)
    return Problem{"--random", std::to_string(nran) + " random effects; pwsurv allows at most " +
                                   std::to_string(kMaxRandom)};
  if (nfix + nran > kMaxClassEffects)
    return Problem{"--fixed", std::to_string(nfix) + " fixed and " + std::to_string(nran) +
                                  " random effects; pwsurv allows at most " +
                                  std::to_string(kMaxClassEffects) + " together"};
  if (auto p = range("--covariates", o.covariates, 0, kMaxCovariates, " (pwsurv's limit is 100)"))
    return p;
  if (auto p =
          range("--change-points", o.change_points, 0, kMaxChangePoints, " (pwsurv's limit is 98)"))
    return p;
  // Every level count is known to be positive by now, so no term can be negative and hide an
  // excess in another.
  int64_t neff = fixed_equations(o) + o.covariates + random_equations(o);
  if (neff + o.animals > kMaxSolutions)
    return Problem{"--animals", std::to_string(neff) + " effect equations and " +
                                    std::to_string(o.animals) +
                                    " animals; pwsurv allows at most 100000 together"};
  if (o.burn_in < 0)
    return Problem{"--burn-in", "is " + std::to_string(o.burn_in) + "; expected 0 or more"};
  if (o.iterations < 0)
    return Problem{"--iterations", "is " + std::to_string(o.iterations) + "; expected 0 or more"};
  if (o.out.empty()) return Problem{"--out", "missing; expected the folder to write into"};

  // Written as a negated comparison, here and below, so that a NaN is rejected too; it would slip
  // through a plain o.rho <= 0.
  if (!(o.rho > 0)) return Problem{"--rho", "is " + format_g17(o.rho) + "; expected above 0"};
  if (!(o.lambda > 0))
    return Problem{"--lambda", "is " + format_g17(o.lambda) + "; expected above 0"};
  const size_t nchg = static_cast<size_t>(o.change_points);
  if (!o.multipliers.empty()) {
    // The count was either given or derived from one of these lists, so a mismatch means that two
    // options contradict each other.
    if (o.multipliers.size() != nchg)
      return Problem{"--multipliers", std::to_string(o.multipliers.size()) +
                                          " values; expected one per change point (" +
                                          std::to_string(nchg) + ")"};
    for (double m : o.multipliers)
      if (!(m > 0))
        return Problem{"--multipliers", "value " + format_g17(m) + "; expected above 0"};
  }
  if (!o.change_times.empty()) {
    if (o.change_times.size() != nchg)
      return Problem{"--change-times", std::to_string(o.change_times.size()) +
                                           " values; expected one per change point (" +
                                           std::to_string(nchg) + ")"};
    // Starting from 0 makes the same comparison require the first time to be positive and each
    // later one to exceed its predecessor.
    double below = 0;
    for (double t : o.change_times) {
      if (!(t > below))
        return Problem{"--change-times", "value " + format_g17(t) + " follows " +
                                             format_g17(below) +
                                             "; expected strictly increasing times above 0"};
      below = t;
    }
  }
  // The length must match exactly, because fixed_effects_of walks through the list with a running
  // index and no bounds test.
  if (!o.fixed_effects.empty() &&
      static_cast<int64_t>(o.fixed_effects.size()) != fixed_equations(o))
    return Problem{"--fixed-effects", std::to_string(o.fixed_effects.size()) +
                                          " values; expected " +
                                          std::to_string(fixed_equations(o)) +
                                          " (levels 2.. of each fixed effect, in order)"};
  // A list given without covariates is an error even if it holds a single value, since there is
  // nothing to apply it to.
  if (!o.covariate_effects.empty() &&
      (o.covariates == 0 || (o.covariate_effects.size() != 1 &&
                             o.covariate_effects.size() != static_cast<size_t>(o.covariates))))
    return Problem{"--covariate-effects", std::to_string(o.covariate_effects.size()) +
                                              " values; expected one per covariate (" +
                                              std::to_string(o.covariates) + ") or one for all"};
  if (!(o.vara >= 0)) return Problem{"--vara", "is " + format_g17(o.vara) + "; expected 0 or more"};
  if (!o.varr.empty()) {
    if (nran == 0 || (o.varr.size() != 1 && o.varr.size() != static_cast<size_t>(nran)))
      return Problem{"--varr", std::to_string(o.varr.size()) +
                                   " values; expected one per random effect (" +
                                   std::to_string(nran) + ") or one for all"};
    for (double v : o.varr)
      if (!(v >= 0)) return Problem{"--varr", "value " + format_g17(v) + "; expected 0 or more"};
  }
  // A fraction of 1 is excluded because no finite censoring rate reaches it: exp(-mu t) stays
  // above 0.
  if (!(o.censoring >= 0 && o.censoring < 1))
    return Problem{"--censoring", "is " + format_g17(o.censoring) + "; expected 0 <= F < 1"};
  if (!(o.follow_up >= 0))
    return Problem{"--follow-up",
                   "is " + format_g17(o.follow_up) + "; expected a positive time (or 0 for none)"};

  // The pairs hold pointers to the two lists, so one loop serves both and still names the right
  // option.
  for (const auto& [where, list] :
       {std::pair{"--td-fixed", &o.td_fixed}, std::pair{"--td-random", &o.td_random}})
    for (size_t e = 0; e < list->size(); ++e)
      if ((*list)[e] < 1)
        return Problem{where, "effect " + std::to_string(e + 1) + " has " +
                                  std::to_string((*list)[e]) +
                                  " levels; expected at least 1 (or 0 for none)"};
  // The message names whichever option contributes more effects, with --td-fixed winning a tie.
  if (o.td_fixed.size() + o.td_random.size() > static_cast<size_t>(kMaxTimedepClass))
    return Problem{o.td_fixed.size() >= o.td_random.size() ? "--td-fixed" : "--td-random",
                   std::to_string(o.td_fixed.size()) + " time-dependent fixed and " +
                       std::to_string(o.td_random.size()) +
                       " time-dependent random effects; pwsurv allows at most " +
                       std::to_string(kMaxTimedepClass) + " together"};
  if (auto p = range("--td-covariates", o.td_covariates, 0, kMaxCovariates, ""); p) return p;
  // A negative count means the option was not given, so this catches only an explicit number of
  // rows with nothing to link them to.
  if (!has_timedep(o) && o.td_records >= 0)
    return Problem{"--td-records",
                   "given without time-dependent effects; add --td-fixed, --td-covariates or "
                   "--td-random"};
  if (has_timedep(o)) {
    if (auto p = range("--td-records", timedep_records(o), 1, kMaxTimedepRecords,
                       " (pwsurv's limit is 100000)"))
      return p;
    // The animals and effect equations are at most kMaxSolutions (checked
    // above), so too many rows come from the time-dependent levels: the
    // option giving most of them is named.
    int64_t td_fixed_levels = 0, td_random_levels = 0;
    for (int l : o.td_fixed) td_fixed_levels += l;
    for (int l : o.td_random) td_random_levels += l;
    // Level 1 counts here for time-dependent fixed effects, whereas neff leaves out the reference
    // level of ordinary fixed effects. The sum is 64-bit because each count may be as large as an
    // int.
    const int64_t rows = o.animals + neff + o.td_covariates + td_fixed_levels + td_random_levels;
    if (rows > kMaxStoreRows) {
      const std::pair<const char*, int64_t> parts[] = {{"--td-fixed", td_fixed_levels},
                                                       {"--td-random", td_random_levels},
                                                       {"--td-covariates", o.td_covariates}};
      const auto& [where, levels] =
          *std::max_element(std::begin(parts), std::end(parts),
                            [](const auto& a, const auto& b) { return a.second < b.second; });
      return Problem{
          where, "gives " + std::to_string(levels) + " time-dependent levels; with the " +
                     "animals and the other effect equations that makes " + std::to_string(rows) +
                     " rows, and pwsurv allows at most " + std::to_string(kMaxStoreRows)};
    }
  }
  return std::nullopt;
}

// Adds rhop[k] times the growth of (lambda t)^rho over each piece passed, then the part of the
// piece containing t. With rho = 1, lambda = 0.01, tau[1] = 0, tau[2] = 100, rhop[1] = 1 and
// rhop[2] = 2, t = 150 gives 1 + 2 * (1.5 - 1) = 2.
double cumulative_hazard(const Baseline& b, double t) {
  const int pieces = b.pieces();
  double h = 0;
  for (int k = 1; k <= pieces; ++k) {
    double lo = std::pow(b.lambda * b.tau[k], b.rho);
    // The last piece has no upper end. Testing for it first keeps tau[k + 1] from being read past
    // the end of the vector.
    if (k == pieces || t <= b.tau[k + 1])
      return h + b.rhop[k] * (std::pow(b.lambda * t, b.rho) - lo);
    h += b.rhop[k] * (std::pow(b.lambda * b.tau[k + 1], b.rho) - lo);
  }
  return h;
}

// The inverse of cumulative_hazard: it finds the piece in which the running total reaches h, then
// solves the Weibull formula there. In the example given for that function, h = 2 leaves 1 for
// piece 2, so 1 + 1 / 2 = 1.5 and the time is 150. Each rhop, as well as rho and lambda, must be
// above 0.
double invert_cumulative_hazard(const Baseline& b, double h) {
  const int pieces = b.pieces();
  double below = 0;  // H0 at the start of piece k
  for (int k = 1; k <= pieces; ++k) {
    double lo = std::pow(b.lambda * b.tau[k], b.rho);
    // The 0 for the last piece is a filler, as the test below accepts that piece without looking
    // at it.
    double piece = k < pieces ? b.rhop[k] * (std::pow(b.lambda * b.tau[k + 1], b.rho) - lo) : 0.0;
    if (k == pieces || h <= below + piece)
      return std::pow(lo + (h - below) / b.rhop[k], 1.0 / b.rho) / b.lambda;
    below += piece;
  }
  return 0;  // not reached: the last piece takes every h
}

// Builds the baseline piece by piece: the k-th time solves H0(t) = -log(1 - k/(nchg+1)) using only
// the pieces before it, and only then is its own multiplier added. With rho 1.5, lambda 0.002 and
// two change points, a first piece starting at 0 with multiplier 1 gives H0 = 0.405 and the time
// 274.
std::vector<double> quantile_change_times(double rho, double lambda,
                                          const std::vector<double>& multipliers) {
  const int nchg = static_cast<int>(multipliers.size());
  Baseline b;
  b.rho = rho;
  b.lambda = lambda;
  std::vector<double> times;
  for (int k = 1; k <= nchg; ++k) {
    double p = static_cast<double>(k) / (nchg + 1);
    // Pieces 1..k are known; the k-th runs to infinity for now.
    double t = std::round(invert_cumulative_hazard(b, -std::log1p(-p)));
    times.push_back(t);
    // The rounded time goes into the baseline, so later quantiles are computed from the change
    // times that are returned.
    b.tau.push_back(t);
    b.rhop.push_back(multipliers[k - 1]);
  }
  return times;
}

// Takes evenly spaced order statistics of the observed event times; censored records are ignored.
// Ten events and two change points give q = 3 and pick the 3rd and 6th smallest times. Tied event
// times can produce equal points, which the spacing test in simulate refuses.
std::vector<int64_t> starting_change_points(const std::vector<Record>& records, int nchg) {
  std::vector<int64_t> times;
  for (const Record& r : records)
    if (r.event == 1) times.push_back(r.time);
  // With fewer events than pieces q would be 0 and the index below negative, so an empty result is
  // returned instead.
  if (static_cast<int>(times.size()) < nchg + 1) return {};
  std::sort(times.begin(), times.end());
  const int q = static_cast<int>(times.size()) / (nchg + 1);
  std::vector<int64_t> start;
  for (int k = 1; k <= nchg; ++k) start.push_back(times[k * q - 1]);
  return start;
}

namespace {

// The baseline hazard the options describe, default change times and
// multipliers filled in.
Baseline baseline_of(const Options& o) {
  // Also used by blame_long_time with altered options. When no change times are given they are
  // derived again from the altered shape, scale and multipliers.
  Baseline b;
  b.rho = o.rho;
  b.lambda = o.lambda;
  const std::vector<double> mult = multipliers_of(o);
  const std::vector<double> change =
      o.change_times.empty() ? quantile_change_times(o.rho, o.lambda, mult) : o.change_times;
  for (int k = 0; k < o.change_points; ++k) {
    b.tau.push_back(change[k]);
    b.rhop.push_back(mult[k]);
  }
  return b;
}

// The parts of one record's linear predictor.
struct Predictor {
  // Holds the predictor split by source so that blame_long_time can replace one part and keep the
  // rest. The sum may differ from the stored eta in the last bits because the terms are added in
  // another order.
  double genetic = 0, fixed = 0, cov = 0, random = 0;
  double sum() const { return genetic + fixed + cov + random; }
};

// Compared as a double because converting an oversized double to an integer is undefined. Infinity
// and NaN both come out as not fitting.
bool time_fits(double t) { return std::ceil(t) <= static_cast<double>(kMaxTime); }

// A drawn event time beyond the largest time pwsurv reads: which of the
// options the user gave is to blame. Each given option of the baseline, the
// effects and the variances is put back to its default in turn, keeping the
// others, and the record's time redrawn from the same exponential draw `e`;
// the options whose default brings the time within range are named. When no
// single one does, all the given ones are (or all candidates, when none was
// given).
Problem blame_long_time(const Options& o, const Truth& truth, const Record& r, const Predictor& eta,
                        double e) {
  // A default-constructed Options is the single source for the default values tried below.
  const Options defaults;
  struct Candidate {
    const char* option;
    bool given;
    std::string hint;
    double time;  // the record's time with this option at its default
  };
  // Rebuilds the whole baseline but keeps the linear predictor and the draw e. The exponent is
  // negative because a larger predictor means a higher hazard and a shorter time.
  auto with_baseline = [&](Options changed) {
    return invert_cumulative_hazard(baseline_of(changed), e * std::exp(-eta.sum()));
  };
  // The counterpart for effects: the true baseline stays and only the predictor changes.
  auto with_predictor = [&](Predictor p) {
    return invert_cumulative_hazard(truth.base, e * std::exp(-p.sum()));
  };
  std::vector<Candidate> candidates;
  {
    Options c = o;
    c.rho = defaults.rho;
    candidates.push_back({"--rho", o.rho != defaults.rho,
                          "a Weibull shape of " + format_short(o.rho) +
                              " makes the baseline hazard rise too slowly (raise --rho)",
                          with_baseline(c)});
  }
  {
    Options c = o;
    c.lambda = defaults.lambda;
    candidates.push_back({"--lambda", o.lambda != defaults.lambda,
                          "a Weibull scale of " + format_short(o.lambda) +
                              " makes the baseline hazard too small (raise --lambda)",
                          with_baseline(c)});
  }
  {
    Options c = o;
    // An empty list makes multipliers_of supply its alternating default for the same number of
    // change points. The change times move with it unless the user gave them.
    c.multipliers.clear();
    candidates.push_back({"--multipliers", !o.multipliers.empty(),
                          "hazard multipliers this small stretch the later pieces of the baseline "
                          "(raise --multipliers)",
                          with_baseline(c)});
  }
  {
    Options c = o;
    c.change_times.clear();
    candidates.push_back({"--change-times", !o.change_times.empty(),
                          "these change times leave the baseline with too little hazard (move "
                          "--change-times)",
                          with_baseline(c)});
  }
  {
    Options c = o;
    c.fixed_effects.clear();
    const std::vector<std::vector<double>> f = fixed_effects_of(c);
    Predictor p = eta;
    p.fixed = 0;
    // Levels in the record count from 1 and match the inner index, while the effects of the record
    // count from 0, hence k + 1.
    for (size_t k = 0; k < r.fixed.size(); ++k) p.fixed += f[k + 1][r.fixed[k]];
    candidates.push_back({"--fixed-effects", !o.fixed_effects.empty(),
                          "fixed effects this far below 0 lengthen the times too much (use smaller "
                          "--fixed-effects)",
                          with_predictor(p)});
  }
  {
    Options c = o;
    c.covariate_effects.clear();
    const std::vector<double> b = covariate_effects_of(c);
    Predictor p = eta;
    p.cov = 0;
    // b comes straight from covariate_effects_of and so lacks the filler that truth.cov has at
    // index 0.
    for (size_t k = 0; k < r.cov.size(); ++k) p.cov += b[k] * r.cov[k];
    candidates.push_back({"--covariate-effects", !o.covariate_effects.empty(),
                          "covariate effects this large lengthen the times too much (use smaller "
                          "--covariate-effects)",
                          with_predictor(p)});
  }
  {
    Predictor p = eta;
    // Genetic values scale with the square root of the variance, so the same normal draws can be
    // reused without redrawing. Going from 1.2 back to 0.3 multiplies them by 0.5. A variance of 0
    // cannot be scaled and is left as it is.
    if (o.vara > 0) p.genetic *= std::sqrt(defaults.vara / o.vara);
    candidates.push_back({"--vara", o.vara != defaults.vara,
                          "an additive genetic variance of " + format_short(o.vara) +
                              " gives genetic values that lengthen the times too much (use a "
                              "smaller --vara)",
                          with_predictor(p)});
  }
  {
    Options c = o;
    c.varr.clear();
    const std::vector<double> v = varr_of(c);
    Predictor p = eta;
    p.random = 0;
    for (size_t k = 0; k < r.random.size(); ++k) {
      const double value = truth.random[k + 1][r.random[k]];
      // The same rescaling for each random effect. With a variance of 0 the value is 0 and is
      // kept, which avoids the division.
      p.random += truth.varr[k + 1] > 0 ? value * std::sqrt(v[k] / truth.varr[k + 1]) : value;
    }
    candidates.push_back({"--varr", !o.varr.empty(),
                          "random-effect variances this large give random effects that lengthen "
                          "the times too much (use smaller --varr)",
                          with_predictor(p)});
  }

  // These pointers refer to elements of candidates, which must not grow from here on.
  std::vector<const Candidate*> named;
  for (const Candidate& c : candidates)
    if (c.given && time_fits(c.time)) named.push_back(&c);
  if (named.empty())
    for (const Candidate& c : candidates)
      if (c.given) named.push_back(&c);
  if (named.empty())
    for (const Candidate& c : candidates) named.push_back(&c);
  std::string where, hints;
  for (const Candidate* c : named) {
    where += (where.empty() ? "" : ", ") + std::string(c->option);
    hints += (hints.empty() ? "" : "; ") + c->hint;
  }
  return Problem{where, "a drawn time exceeds " + std::to_string(kMaxTime) +
                            ", the largest time pwsurv reads: " + hints};
}

}  // namespace

// Draws in a fixed order: pedigree, genetic values, random effects, record contents, event times,
// censoring times and finally time-dependent rows. The same options and seed repeat the same
// sequence. A data set on which pwsurv could not start or move its change points is returned as a
// Problem instead of being handed out.
std::variant<Dataset, Problem> simulate(const Options& o) {
  if (auto p = check_options(o)) return *p;
  Dataset d;
  d.options = o;
  Truth& truth = d.truth;
  Rng rng(o.seed);
  const int nanim = o.animals;
  const int nfix = static_cast<int>(o.fixed_levels.size());
  const int nran = static_cast<int>(o.random_levels.size());
  const int nchg = o.change_points;

  // The baseline.
  truth.base = baseline_of(o);
  // Skips the filler at index 0 and the start of the first piece, leaving only the change times.
  const std::vector<double> change(truth.base.tau.begin() + 2, truth.base.tau.end());

  // The pedigree: a block of founders, then offspring of earlier sire
  // candidates and earlier females. Sires and dams are disjoint sets.
  const int founders = std::max(2, static_cast<int>(std::lround(kFounderShare * nanim)));
  // Animals are added only after their own parents have been drawn, so parents always have lower
  // numbers and the pedigree has no loops.
  std::vector<int> sires, dams;
  d.pedigree.reserve(nanim);
  for (int j = 1; j <= nanim; ++j) {
    int sire = 0, dam = 0;
    if (j > founders) {
      // level() returns 1..n and is shifted to a vector index. Neither list is empty at this
      // point, since animals 1 and 2 filled one each.
      sire = sires[rng.level(static_cast<int>(sires.size())) - 1];
      dam = dams[rng.level(static_cast<int>(dams.size())) - 1];
    }
    // Both numbers are drawn for each animal, even where the result is ignored, so the count of
    // draws does not depend on sex.
    double u_sex = rng.uniform(), u_sire = rng.uniform();
    // The first two founders are a sire and a dam, so every offspring has both.
    bool male = j == 1 || (j != 2 && u_sex < 0.5);
    if (male && (j == 1 || u_sire < kSireShare)) sires.push_back(j);
    if (!male) dams.push_back(j);
    d.pedigree.push_back({j, sire, dam});
  }

  // Genetic values down the pedigree (no inbreeding).
  truth.vara = o.vara;
  truth.genetic.assign(nanim + 1, 0.0);
  for (const PedigreeRow& p : d.pedigree) {
    // Founders get the full variance. An offspring gets the mean of its parents, which contributes
    // half the variance when they are unrelated, plus a Mendelian term with the other half, so the
    // variance stays at vara. Parents come earlier in the pedigree, so their values are ready. A
    // vara of 0 still uses up the draws.
    if (p.sire == 0)
      truth.genetic[p.animal] = std::sqrt(o.vara) * rng.normal();
    else
      truth.genetic[p.animal] = 0.5 * (truth.genetic[p.sire] + truth.genetic[p.dam]) +
                                std::sqrt(0.5 * o.vara) * rng.normal();
  }

  // Effects.
  truth.fixed = fixed_effects_of(o);
  truth.cov = covariate_effects_of(o);
  // Shifts the list so that covariate c is found at index c, as for the other effects. The same is
  // done for varr below.
  truth.cov.insert(truth.cov.begin(), 0.0);
  truth.varr = varr_of(o);
  truth.varr.insert(truth.varr.begin(), 0.0);
  truth.random.assign(nran + 1, {});
  for (int k = 1; k <= nran; ++k) {
    truth.random[k].assign(o.random_levels[k - 1] + 1, 0.0);
    for (int l = 1; l <= o.random_levels[k - 1]; ++l)
      truth.random[k][l] = std::sqrt(truth.varr[k]) * rng.normal();
  }

  // Records on the last R animals, with random levels and covariate values.
  d.records.resize(o.records);
  // The predictor that the event times are drawn from; parts is used only to explain a time that
  // is too long.
  std::vector<double> eta(o.records, 0.0);
  std::vector<Predictor> parts(o.records);  // eta by source, to say what made a time too long
  for (int i = 0; i < o.records; ++i) {
    Record& r = d.records[i];
    // With 1500 animals and 1200 records these are animals 301 to 1500.
    r.animal = nanim - o.records + 1 + i;
    for (int e = 1; e <= nfix; ++e) r.fixed.push_back(rng.level(o.fixed_levels[e - 1]));
    // Rounded before it enters the predictor, so that data.txt holds exactly the value that shaped
    // the event time.
    for (int c = 1; c <= o.covariates; ++c) r.cov.push_back(round3(rng.normal()));
    for (int k = 1; k <= nran; ++k) r.random.push_back(rng.level(o.random_levels[k - 1]));
    // Summed in this order, term by term, so that the draws stay as they were.
    double x = truth.genetic[r.animal];
    for (int e = 1; e <= nfix; ++e) x += truth.fixed[e][r.fixed[e - 1]];
    for (int c = 1; c <= o.covariates; ++c) x += truth.cov[c] * r.cov[c - 1];
    for (int k = 1; k <= nran; ++k) x += truth.random[k][r.random[k - 1]];
    eta[i] = x;
    Predictor& p = parts[i];
    p.genetic = truth.genetic[r.animal];
    for (int e = 1; e <= nfix; ++e) p.fixed += truth.fixed[e][r.fixed[e - 1]];
    for (int c = 1; c <= o.covariates; ++c) p.cov += truth.cov[c] * r.cov[c - 1];
    for (int k = 1; k <= nran; ++k) p.random += truth.random[k][r.random[k - 1]];
  }

  // Event times by inversion: H0(T) exp(eta) = E with E ~ Exp(1).
  std::vector<double> event_time(o.records), exp_draw(o.records);
  for (int i = 0; i < o.records; ++i) {
    // The draw is kept because blame_long_time has to recompute this record's time from it. All
    // event times must exist before the censoring rate can be solved, which is why censoring has
    // its own loop.
    exp_draw[i] = rng.exponential();
    event_time[i] = invert_cumulative_hazard(truth.base, exp_draw[i] * std::exp(-eta[i]));
  }

  // Censoring times independent of the event times: exponential at the rate
  // that censors the requested fraction on average, cut at the end of
  // follow-up.
  d.censoring_rate = solve_censoring_rate(event_time, o.censoring, o.follow_up);
  for (int i = 0; i < o.records; ++i) {
    double c = rng.exponential();
    // Dividing an Exp(1) draw by the rate gives an exponential time with that rate. A rate of 0
    // gives infinity, so nothing is censored at random, but the draw is still consumed.
    c = d.censoring_rate > 0 ? c / d.censoring_rate : std::numeric_limits<double>::infinity();
    if (o.follow_up > 0) c = std::min(c, o.follow_up);
    Record& r = d.records[i];
    // The comparison uses the unrounded times, and a tie counts as an event. Rounding up comes
    // afterwards: an event at 12.3 is written as 13.
    r.event = event_time[i] <= c ? 1 : 0;
    double kept = std::ceil(std::min(event_time[i], c));
    if (!time_fits(kept)) return blame_long_time(o, truth, r, parts[i], exp_draw[i]);
    // The conversion to an integer relies on the range test above. A time that rounds up to 0 is
    // lifted to 1, the smallest value written.
    r.time = std::max<int64_t>(1, static_cast<int64_t>(kept));
  }

  // Summaries.
  for (const Record& r : d.records) {
    d.events += r.event;
    d.max_time = std::max(d.max_time, r.time);
  }
  d.censored_fraction = 1.0 - static_cast<double>(d.events) / o.records;

  // pwsurv must be able to start and move its change points.
  if (d.events < nchg + 1)
    return Problem{"change points",
                   std::to_string(d.events) + " observed events for " + std::to_string(nchg) +
                       " change points; expected at least " + std::to_string(nchg + 1) +
                       " (lower --censoring or add --records)"};
  d.start_change = starting_change_points(d.records, nchg);
  // Each change point must lie more than kChangePointRoom units above its
  // lower neighbour (time 0 for the first) and below its upper neighbour (the
  // largest data time for the last).
  auto room = [&](const std::string& which,
                  const std::vector<double>& points) -> std::optional<Problem> {
    // Time 0 and the largest data time act as outer neighbours, so one loop checks all gaps. Even
    // without change points this leaves one pair, which requires the largest time itself to exceed
    // kChangePointRoom.
    std::vector<std::pair<double, std::string>> bounds = {{0.0, "time 0"}};
    for (double t : points) bounds.push_back({t, which + " " + format_g17(t)});
    bounds.push_back(
        {static_cast<double>(d.max_time), "the largest data time " + std::to_string(d.max_time)});
    for (size_t k = 1; k < bounds.size(); ++k) {
      // The gap must be strictly larger: 60 is refused and 61 passes. Equal or reversed points
      // give a gap of 0 or less and fail as well.
      if (bounds[k].first - bounds[k - 1].first > kChangePointRoom) continue;
      std::string hint = "stretch the time scale with a smaller --lambda, spread --change-times";
      if (o.follow_up > 0) hint += ", lengthen --follow-up";
      // For true change times less censoring can only move the largest data time, so the advice is
      // given at the last gap alone. Starting points come from the observed events, so there it
      // applies to every gap.
      if (o.censoring > 0 && (k + 1 == bounds.size() || which != "true change time"))
        hint += ", lower --censoring";
      hint += " or use fewer --change-points";
      return Problem{"change points",
                     bounds[k - 1].second + " and " + bounds[k].second + " are not more than " +
                         std::to_string(kChangePointRoom) +
                         " time units apart in increasing order, which leaves pwsurv's "
                         "change-point sampler no room; " +
                         hint};
    }
    return std::nullopt;
  };
  if (auto p = room("true change time", change)) return *p;
  if (auto p = room("pwsurv's starting change point",
                    std::vector<double>(d.start_change.begin(), d.start_change.end())))
    return *p;

  // Time-dependent records: links only, drawn last so they leave the rest of
  // the data set unchanged.
  if (has_timedep(o)) {
    const int ntdf = static_cast<int>(o.td_fixed.size());
    const int ntdc = o.td_covariates;
    const int ntdr = static_cast<int>(o.td_random.size());
    const int n = timedep_records(o);
    d.timedep.reserve(n);
    for (int i = 0; i < n; ++i) {
      int record = rng.level(o.records);
      // Effects are numbered fixed first, then covariates, then random. With two fixed effects,
      // one covariate and one random effect, e = 4 selects td_random[4 - 2 - 1 - 1], the first
      // entry. For a covariate the level is drawn from 1 to the number of covariates.
      int e = rng.level(ntdf + ntdc + ntdr);
      int count = e <= ntdf          ? o.td_fixed[e - 1]
                  : e <= ntdf + ntdc ? ntdc
                                     : o.td_random[e - ntdf - ntdc - 1];
      d.timedep.push_back({record, e, rng.level(count)});
    }
    // Rows with the same record and effect keep the order in which they were drawn, so the result
    // does not depend on how a library sorts ties.
    std::stable_sort(d.timedep.begin(), d.timedep.end(),
                     [](const TimedepRow& a, const TimedepRow& b) {
                       return std::tie(a.record, a.effect) < std::tie(b.record, b.effect);
                     });
  }
  return d;
}

// The values carry no labels, so their order is what identifies them. A list is written as its
// length followed by its entries: levels 3 and 4 become "2 3 4" and an empty list becomes "0".
std::string param_text(const Dataset& d) {
  const Options& o = d.options;
  auto counted = [](const std::vector<int>& levels) {
    std::string s = std::to_string(levels.size());
    for (int l : levels) s += " " + std::to_string(l);
    return s + "\n";
  };
  std::string s;
  s += "ped.txt\n";
  s += std::to_string(o.animals) + "\n";
  s += "data.txt\n";
  s += std::to_string(o.records) + "\n";
  s += counted(o.fixed_levels);
  s += std::to_string(o.covariates) + "\n";
  s += counted(o.random_levels);
  s += counted(o.td_fixed);
  s += std::to_string(o.td_covariates) + "\n";
  s += counted(o.td_random);
  // These two lines appear only when one of the time-dependent counts just written is above zero.
  if (has_timedep(o)) {
    s += "tdep.txt\n";
    s += std::to_string(d.timedep.size()) + "\n";
  }
  s += std::to_string(o.change_points) + "\n";
  s += std::to_string(o.burn_in) + "\n";
  s += std::to_string(o.iterations) + "\n";
  return s;
}

std::string pedigree_text(const Dataset& d) {
  std::string s;
  for (const PedigreeRow& p : d.pedigree)
    s += std::to_string(p.animal) + " " + std::to_string(p.sire) + " " + std::to_string(p.dam) +
         "\n";
  return s;
}

// Columns are time, event flag, fixed levels, covariates, random levels and animal, which matches
// the order of the counts in param.txt.
std::string data_text(const Dataset& d) {
  std::string s;
  for (const Record& r : d.records) {
    s += std::to_string(r.time) + " " + std::to_string(r.event);
    for (int l : r.fixed) s += " " + std::to_string(l);
    for (double x : r.cov) s += " " + format_cov(x);
    for (int l : r.random) s += " " + std::to_string(l);
    s += " " + std::to_string(r.animal) + "\n";
  }
  return s;
}

std::string timedep_text(const Dataset& d) {
  std::string s;
  for (const TimedepRow& t : d.timedep)
    s += std::to_string(t.record) + " " + std::to_string(t.effect) + " 0 " +
         std::to_string(t.level) + "\n";
  return s;
}

// One "name value" pair per line, numbered as in the truth vectors. Reference levels and the first
// piece of the baseline are left out because they are not parameters to be estimated.
std::string truth_text(const Dataset& d) {
  const Truth& t = d.truth;
  std::string s;
  auto line = [&s](const std::string& name, double v) { s += name + " " + format_g17(v) + "\n"; };
  auto at = [](const char* name, size_t k) {
    return std::string(name) + "[" + std::to_string(k) + "]";
  };
  line("rho", t.base.rho);
  line("lambda", t.base.lambda);
  for (int k = 2; k <= t.base.pieces(); ++k) line(at("tau", k), t.base.tau[k]);
  for (int k = 2; k <= t.base.pieces(); ++k) line(at("rhop", k), t.base.rhop[k]);
  for (size_t e = 1; e < t.fixed.size(); ++e)
    for (size_t l = 2; l < t.fixed[e].size(); ++l)
      line(at("fixed", e) + "[" + std::to_string(l) + "]", t.fixed[e][l]);
  for (size_t c = 1; c < t.cov.size(); ++c) line(at("cov", c), t.cov[c]);
  for (size_t k = 1; k < t.varr.size(); ++k) line(at("varr", k), t.varr[k]);
  for (size_t k = 1; k < t.random.size(); ++k)
    for (size_t l = 1; l < t.random[k].size(); ++l)
      line(at("random", k) + "[" + std::to_string(l) + "]", t.random[k][l]);
  line("vara", t.vara);
  // Integers have their own writer because line() goes through a double, and a large 64-bit seed
  // would lose its last digits there.
  auto whole = [&s](const std::string& name, auto v) {
    s += name + " " + std::to_string(v) + "\n";
  };
  whole("seed", d.options.seed);
  whole("records", d.records.size());
  whole("events", d.events);
  line("censored_fraction", d.censored_fraction);
  line("censoring_rate", d.censoring_rate);
  line("follow_up", d.options.follow_up);
  whole("max_time", d.max_time);
  // The first change point starts piece 2, so the index is shifted to line up with the tau entries
  // above.
  for (size_t k = 0; k < d.start_change.size(); ++k)
    whole(at("start_tau", k + 2), d.start_change[k]);
  return s;
}

std::string animals_text(const Dataset& d) {
  std::string s;
  // Slot 0 is skipped, so the line number in the file equals the animal number.
  for (size_t a = 1; a < d.truth.genetic.size(); ++a)
    s += std::to_string(a) + " " + format_g17(d.truth.genetic[a]) + "\n";
  return s;
}

namespace {

// The reason of the last failed call, or a stand-in when the call set none.
std::string reason(int error) { return error != 0 ? std::strerror(error) : "write error"; }

// `text` into a new file at `path`, every step checked; the reason on failure.
std::optional<std::string> write_new_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return reason(errno);
  // Cleared so that a code left by an earlier call cannot be reported as the reason for a failure
  // that sets none.
  errno = 0;
  std::optional<std::string> failed;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size())
    failed = reason(errno);
  // fwrite may only have filled a buffer, so an error such as a full disk can first appear when it
  // is flushed.
  if (!failed && (std::fflush(f) != 0 || std::ferror(f))) failed = reason(errno);
  errno = 0;
  // The file is closed even after a failure, to release it, but the first reason is the one that
  // is kept.
  if (std::fclose(f) != 0 && !failed) failed = reason(errno);
  return failed;
}

}  // namespace

// All texts are built in memory before the first file is opened. Problems from here set the third
// field to true, which those found in the options or the drawn data do not.
std::optional<Problem> write_files(const Dataset& d, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A folder that already exists is not an error, and the error_code form reports a failure
  // instead of throwing.
  fs::create_directories(dir, ec);
  if (ec) return Problem{dir, "cannot write: cannot create the folder: " + ec.message(), true};
  std::vector<std::pair<std::string, std::string>> files = {
      {"param.txt", param_text(d)}, {"ped.txt", pedigree_text(d)},
      {"data.txt", data_text(d)},   {"stdin", "param.txt\n"},
      {"truth.txt", truth_text(d)}, {"truth_animals.txt", animals_text(d)},
  };
  if (has_timedep(d.options)) files.push_back({"tdep.txt", timedep_text(d)});

  // Every file complete under a temporary name first, so that a failure
  // leaves the folder as it was; then the renames.
  const std::string suffix = ".tmp." + std::to_string(::getpid());
  // The process id in the suffix keeps two runs that write to the same folder from sharing
  // temporary files.
  std::vector<std::string> temporaries;
  auto remove_temporaries = [&](size_t from) {
    for (size_t k = from; k < temporaries.size(); ++k) std::remove(temporaries[k].c_str());
  };
  for (const auto& [name, text] : files) {
    const std::string path = (fs::path(dir) / name).string();
    // Listed before the write is attempted, so that a partly written file is removed as well.
    temporaries.push_back(path + suffix);
    if (auto why = write_new_file(temporaries.back(), text)) {
      remove_temporaries(0);
      return Problem{path, "cannot write: " + *why, true};
    }
  }
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string path = (fs::path(dir) / files[k].first).string();
    // The temporary file lies in the target folder itself, so this is a rename within one file
    // system, and an existing file of that name is replaced.
    if (std::rename(temporaries[k].c_str(), path.c_str()) != 0) {
      // Taken before the clean-up, because removing files can change errno.
      const std::string why = reason(errno);
      // Entries before k have already been renamed and no longer exist under their temporary
      // names.
      remove_temporaries(k);
      return Problem{path, "cannot write: " + why, true};
    }
  }
  return std::nullopt;
}

}  // namespace pwsurv::simulate
