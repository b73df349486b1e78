// The checks of a pwsurv-simulate request as a whole: what can be simulated
// and numbered, and the note when the set is beyond what pwsurv reads. Each
// check looks at a few options; check_options() runs them in order and
// returns the first fault.
#include <algorithm>
#include <iterator>

#include "simulate_parts.h"

namespace pwsurv::simulate {

namespace {

using Check = std::optional<Fault> (*)(const Options&);

// Sets beyond pwsurv's limits are for pwsurv-adaptive (see beyond_pwsurv()).
constexpr int kMost = static_cast<int>(kOpenCount);

// Both bounds are allowed values: with 3 as `lo`, 2 is refused and 3 passes. `why` is appended
// straight after the upper bound, so a caller's text must bring its own leading space.
std::optional<Fault> range(const char* where, int v, int lo, int hi, const std::string& why = "") {
  if (v < lo || v > hi)
    return Fault{where, 0,
                 "is " + std::to_string(v) + "; expected " + std::to_string(lo) + ".." +
                     std::to_string(hi) + why};
  return std::nullopt;
}

// "N values; expected one per EFFECT (K) or one for all", unless `given` is
// empty, holds one value for all, or one per effect.
std::optional<Fault> one_each_or_all(const char* where, const std::vector<double>& given, size_t n,
                                     const std::string& effect) {
  // An empty list passes whatever `n` is, since it means the option was not given. The test `n >
  // 0` keeps a lone value from counting as "one for all" when there is nothing to apply it to:
  // `--varr 0.2` with `--random 0` is refused with "1 values; expected one per random effect (0)
  // or one for all".
  if (given.empty() || (n > 0 && (given.size() == 1 || given.size() == n))) return std::nullopt;
  return Fault{where, 0,
               std::to_string(given.size()) + " values; expected one per " + effect + " (" +
                   std::to_string(n) + ") or one for all"};
}

// Stops at the first value refused and quotes it in full precision. Zero passes. The test is
// written as !(v >= 0) so that NaN is refused too, which v < 0 would let through.
std::optional<Fault> not_negative(const char* where, const std::vector<double>& values) {
  for (double v : values)
    if (!(v >= 0)) return Fault{where, 0, "value " + format_g17(v) + "; expected 0 or more"};
  return std::nullopt;
}

// The animals are not in this sum; each caller adds them itself. It is kept in 64 bits so that the
// callers can compare large requests with kOpenCount.
int64_t effect_equations(const Options& o) {
  return fixed_equations(o) + o.covariates + random_equations(o);
}

// The order matters for the message: more records than animals is reported as such, before the
// plain range test. After that test the records are at most the animals, which are at most kMost,
// so the last range() can in effect only refuse a count below 1.
std::optional<Fault> check_animals_and_records(const Options& o) {
  if (auto f = range("--animals", o.animals, 3, kMost)) return f;
  if (o.records > o.animals)
    return Fault{"--records", 0,
                 std::to_string(o.records) + " records but only " + std::to_string(o.animals) +
                     " animals; each animal has at most one record"};
  return range("--records", o.records, 1, kMost);
}

// Faults of single effects come before faults of their number. parse_level_list() turns a lone "0"
// into an empty list, so a 0 met here stood in a longer list such as "3,0", and the message
// reminds the user how to ask for none.
std::optional<Fault> check_class_effects(const Options& o) {
  const int nfix = static_cast<int>(o.fixed_levels.size());
  const int nran = static_cast<int>(o.random_levels.size());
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
  // Reached only when the random effects are within their own limit, so the excess is put down to
  // `--fixed`.
  if (nfix + nran > kMaxClassEffects)
    return Fault{"--fixed", 0,
                 std::to_string(nfix) + " fixed and " + std::to_string(nran) +
                     " random effects; pwsurv allows at most " + std::to_string(kMaxClassEffects) +
                     " together"};
  return std::nullopt;
}

// The names of the limits and the numbers in the texts are separate: the 100 and 98 in the
// messages are written out by hand and have to be changed together with kMaxCovariates and
// kMaxChangePoints.
std::optional<Fault> check_covariates_and_change_points(const Options& o) {
  if (auto f = range("--covariates", o.covariates, 0, kMaxCovariates, " (pwsurv's limit is 100)"))
    return f;
  return range("--change-points", o.change_points, 0, kMaxChangePoints, " (pwsurv's limit is 98)");
}

// Relies on the earlier checks having refused negative counts, which would lower the sum and hide
// an excess elsewhere. Time-dependent levels are added later, in check_timedep_rows().
std::optional<Fault> check_equations(const Options& o) {
  const int64_t neff = effect_equations(o);
  if (neff + o.animals > kOpenCount)
    return Fault{"--animals", 0,
                 std::to_string(neff) + " effect equations and " + std::to_string(o.animals) +
                     " animals; at most " + std::to_string(kOpenCount) + " can be numbered"};
  return std::nullopt;
}

std::optional<Fault> check_run_and_out(const Options& o) {
  if (o.burn_in < 0)
    return Fault{"--burn-in", 0, "is " + std::to_string(o.burn_in) + "; expected 0 or more"};
  if (o.iterations < 0)
    return Fault{"--iterations", 0, "is " + std::to_string(o.iterations) + "; expected 0 or more"};
  // An empty name stands for "not given", so `--out=` with nothing after it ends here as well.
  if (o.out.empty()) return Fault{"--out", 0, "missing; expected the folder to write into"};
  return std::nullopt;
}

// Works on the shape, the scale and the two optional lists. An empty list is passed over, which
// leaves the choice of its values to the defaults; a given one has to match the number of change
// points exactly, with no "one for all" form.
std::optional<Fault> check_baseline(const Options& o) {
  if (!(o.rho > 0)) return Fault{"--rho", 0, "is " + format_g17(o.rho) + "; expected above 0"};
  if (!(o.lambda > 0))
    return Fault{"--lambda", 0, "is " + format_g17(o.lambda) + "; expected above 0"};
  // The cast is sound only because check_covariates_and_change_points() has already refused a
  // negative count, which would become a huge size here.
  const size_t nchg = static_cast<size_t>(o.change_points);
  if (!o.multipliers.empty()) {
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
    // Starting from 0 lets one comparison serve both rules: the first time has to be above 0, and
    // each later one above its predecessor. For 100,250,250 the third value fails, with "value 250
    // follows 250".
    double below = 0;
    for (double t : o.change_times) {
      if (!(t > below))
        return Fault{"--change-times", 0,
                     "value " + format_g17(t) + " follows " + format_g17(below) +
                         "; expected strictly increasing times above 0"};
      below = t;
    }
  }
  return std::nullopt;
}

// Counts are compared before values, and an option left out passes. By the rule in the message,
// `--fixed 3,4` calls for 2 + 3 = 5 fixed effects, since level 1 of each is the reference.
// Covariate effects may have either sign, so only their number is checked, while a variance may be
// 0 but not below.
std::optional<Fault> check_effects_truth(const Options& o) {
  if (!o.fixed_effects.empty() &&
      static_cast<int64_t>(o.fixed_effects.size()) != fixed_equations(o))
    return Fault{"--fixed-effects", 0,
                 std::to_string(o.fixed_effects.size()) + " values; expected " +
                     std::to_string(fixed_equations(o)) +
                     " (levels 2.. of each fixed effect, in order)"};
  if (auto f = one_each_or_all("--covariate-effects", o.covariate_effects,
                               static_cast<size_t>(o.covariates), "covariate"))
    return f;
  if (!(o.vara >= 0))
    return Fault{"--vara", 0, "is " + format_g17(o.vara) + "; expected 0 or more"};
  if (auto f = one_each_or_all("--varr", o.varr, o.random_levels.size(), "random effect")) return f;
  return not_negative("--varr", o.varr);
}

// A fraction of 0 is accepted and 1 is not. Follow-up is tested in two steps so that each fault
// gets its own message: -5 fails the first test, 0.5 passes it and fails the second, and 0 passes
// both as "none".
std::optional<Fault> check_censoring(const Options& o) {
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
  return std::nullopt;
}

// Sizes first, then options that make no sense without effects. The name and the list travel as a
// pair so that one loop body serves both kinds and the fault names the right option. Unlike the
// random effects in check_class_effects(), a time-dependent random effect may have fewer than 3
// levels.
std::optional<Fault> check_timedep_effects(const Options& o) {
  for (const auto& [where, list] :
       {std::pair{"--td-fixed", &o.td_fixed}, std::pair{"--td-random", &o.td_random}})
    for (size_t e = 0; e < list->size(); ++e)
      if ((*list)[e] < 1)
        return Fault{where, 0,
                     "effect " + std::to_string(e + 1) + " has " + std::to_string((*list)[e]) +
                         " levels; expected at least 1 (or 0 for none)"};
  // The limit is on both kinds together, so the kind with more effects is named, and `--td-fixed`
  // on a tie.
  if (o.td_fixed.size() + o.td_random.size() > static_cast<size_t>(kMaxTimedepClass))
    return Fault{o.td_fixed.size() >= o.td_random.size() ? "--td-fixed" : "--td-random", 0,
                 std::to_string(o.td_fixed.size()) + " time-dependent fixed and " +
                     std::to_string(o.td_random.size()) +
                     " time-dependent random effects; pwsurv allows at most " +
                     std::to_string(kMaxTimedepClass) + " together"};
  if (auto f = range("--td-covariates", o.td_covariates, 0, kMaxCovariates)) return f;
  // A negative td_records means the option has no request in it, as in check_timedep_records().
  // The !! turns the optional into a bool, so that the three pairs have one type, which the braced
  // list needs. Effects and variances are absent from this list because check_timedep_truth()
  // compares their number with the sizes.
  if (!has_timedep(o))
    for (const auto& [where, given] :
         {std::pair{"--td-records", o.td_records >= 0}, std::pair{"--td-changes", !!o.td_changes},
          std::pair{"--td-change-times", !o.td_change_times.empty()}})
      if (given)
        return Fault{where, 0,
                     "given without time-dependent effects; add --td-fixed, --td-covariates or "
                     "--td-random"};
  return std::nullopt;
}

// Runs after check_timedep_effects(), which has refused a negative td_covariates, so the cast to
// size_t keeps its value.
std::optional<Fault> check_timedep_truth(const Options& o) {
  if (!o.td_fixed_effects.empty() &&
      static_cast<int64_t>(o.td_fixed_effects.size()) != reference_free_levels(o.td_fixed))
    return Fault{"--td-fixed-effects", 0,
                 std::to_string(o.td_fixed_effects.size()) + " values; expected " +
                     std::to_string(reference_free_levels(o.td_fixed)) +
                     " (levels 2.. of each time-dependent fixed effect, in order)"};
  if (auto f = one_each_or_all("--td-covariate-effects", o.td_covariate_effects,
                               static_cast<size_t>(o.td_covariates), "time-dependent covariate"))
    return f;
  if (auto f = one_each_or_all("--td-varr", o.td_varr, o.td_random.size(),
                               "time-dependent random effect"))
    return f;
  return not_negative("--td-varr", o.td_varr);
}

// Both options may be absent: an empty optional and an empty list pass. The average number of
// changes may be a fraction or 0.
std::optional<Fault> check_timedep_changes(const Options& o) {
  if (o.td_changes && !(*o.td_changes >= 0))
    return Fault{"--td-changes", 0, "is " + format_g17(*o.td_changes) + "; expected 0 or more"};
  // Time 1 is the start of a record, so beginning at 1 makes 2 the smallest time accepted. With
  // 2,5,5 the third value is refused as "value 5 follows 5"; a time above kMaxTime gets the same
  // message.
  int64_t below = 1;
  for (int64_t t : o.td_change_times) {
    if (t <= below || t > kMaxTime)
      return Fault{"--td-change-times", 0,
                   "value " + std::to_string(t) + " follows " + std::to_string(below) +
                       "; expected strictly increasing whole times from 2 (1 is the start) to " +
                       std::to_string(kMaxTime)};
    below = t;
  }
  return std::nullopt;
}

// The number of lines fixes the number of changes, so any other source of changes is a conflict,
// even `--td-changes 0`, since the test is whether the option was given and not its value.
std::optional<Fault> check_timedep_records(const Options& o) {
  if (!has_timedep(o) || o.td_records < 0) return std::nullopt;
  if (o.td_changes)
    return Fault{"--td-records", 0,
                 "given with --td-changes; --td-records sets the number of changes to suit the "
                 "lines asked for: give one of the two"};
  if (!o.td_change_times.empty())
    return Fault{"--td-records", 0,
                 "given with --td-change-times, whose changes would come on top of the lines "
                 "asked for: give --td-changes instead"};
  // Widened before multiplying, so the product is not limited to an int. With 1200 records and 2
  // effects the start lines alone are 2400: 2000 is refused, 2400 passes with no change needed,
  // and 3000 passes only if some effect can change.
  const int64_t start = static_cast<int64_t>(o.records) * timedep_effects(o);
  if (o.td_records < start)
    return Fault{"--td-records", 0,
                 "is " + std::to_string(o.td_records) + "; expected " + std::to_string(start) +
                     " or more, one line per record and time-dependent effect from the record's "
                     "start"};
  if (o.td_records > start && changing_effects(o) == 0)
    return Fault{"--td-records", 0,
                 "is " + std::to_string(o.td_records) +
                     ", but no time-dependent effect can change (each class effect has 1 level): "
                     "expected " +
                     std::to_string(start)};
  return std::nullopt;
}

// The animals and effect equations are at most kOpenCount (checked before),
// so too many rows come from the time-dependent levels: the option giving
// most of them is named.
std::optional<Fault> check_timedep_rows(const Options& o) {
  // The sums are in 64 bits because each level count may be as large as an int, and several of
  // them could overflow one.
  if (!has_timedep(o)) return std::nullopt;
  int64_t td_fixed_levels = 0, td_random_levels = 0;
  for (int l : o.td_fixed) td_fixed_levels += l;
  for (int l : o.td_random) td_random_levels += l;
  const int64_t rows =
      o.animals + effect_equations(o) + o.td_covariates + td_fixed_levels + td_random_levels;
  if (rows <= kOpenCount) return std::nullopt;
  const std::pair<const char*, int64_t> parts[] = {{"--td-fixed", td_fixed_levels},
                                                   {"--td-random", td_random_levels},
                                                   {"--td-covariates", o.td_covariates}};
  // max_element returns the first of equal maxima, so a tie is blamed on the option listed earlier
  // in `parts`: with 500 fixed and 500 random levels, `--td-fixed` is named.
  const auto& [where, levels] =
      *std::max_element(std::begin(parts), std::end(parts),
                        [](const auto& a, const auto& b) { return a.second < b.second; });
  return Fault{where, 0,
               "gives " + std::to_string(levels) +
                   " time-dependent levels; with the animals and the other effect equations "
                   "that makes " +
                   std::to_string(rows) + " rows, and at most " + std::to_string(kOpenCount) +
                   " can be numbered"};
}

// In order: a fault of the sizes comes before one of the values that depend
// on them.
constexpr Check kChecks[] = {
    check_animals_and_records, check_class_effects,   check_covariates_and_change_points,
    check_equations,           check_run_and_out,     check_baseline,
    check_effects_truth,       check_censoring,       check_timedep_effects,
    check_timedep_truth,       check_timedep_changes, check_timedep_records,
    check_timedep_rows,
};

}  // namespace

// An empty result means that every check in kChecks passed. Only one fault is reported at a time,
// and later checks count on the earlier ones, so a new check belongs after those whose guarantees
// it uses.
std::optional<Fault> check_options(const Options& o) {
  for (Check check : kChecks)
    if (auto f = check(o)) return f;
  return std::nullopt;
}

// Returns a note and not a fault: a set may be within kOpenCount, and so pass check_options(), yet
// be above the lower limits tested here. It takes the finished Dataset because the number of
// tdep.txt lines is known only after the draw.
std::optional<std::string> beyond_pwsurv(const Dataset& d) {
  const Options& o = d.options;
  const int64_t neff = fixed_equations(o) + o.covariates + random_equations(o);
  const int64_t lines = static_cast<int64_t>(d.timedep.size());
  std::string notes;
  auto note = [&notes](const std::string& text) { notes += (notes.empty() ? "" : "; ") + text; };
  if (o.animals > kMaxAnimals || o.records > kMaxRecords || neff + o.animals > kMaxSolutions)
    note("the set is larger than pwsurv reads (at most " + std::to_string(kMaxAnimals) +
         " animals, " + std::to_string(kMaxRecords) + " records and " +
         std::to_string(kMaxSolutions) +
         " effect levels and animals together); analyse it with pwsurv-adaptive");
  else if (lines > kMaxTimedepRecords)
    note("tdep.txt has " + std::to_string(lines) + " lines, more than pwsurv reads (" +
         std::to_string(kMaxTimedepRecords) + "); analyse the set with pwsurv-adaptive");
  // Independent of the size notes above, so it can stand alone or follow one of them after "; ".
  // Those two exclude each other, as both send the user to pwsurv-adaptive.
  if (o.td_covariates > 0)
    note(
        "tdep.txt gives the time-dependent covariates their values, a field pwsurv reads as a "
        "position in 1.." +
        std::to_string(o.td_covariates) + " and refuses outside that range");
  if (notes.empty()) return std::nullopt;
  return notes;
}

}  // namespace pwsurv::simulate
