// Reading the tables a run writes beside its samples: posterior (the
// concordance, the run's iterations, how it ended and the priors in force)
// and solutions (the
// effects and breeding values), and the check that solutions is whole.
#include <algorithm>
#include <cmath>
#include <limits>

#include "report.h"
#include "text_lines.h"

namespace pwsurv {

using namespace report_text;

namespace {

// `k` is the field's position in a posterior row, with the name at 0 and R-hat at 8. A row may
// hold more than nine fields, and a bad value in one of the extra ones is reported under the plain
// word "column".
const char* column_name(size_t k) {
  static const char* const kNames[] = {"name",  "mean", "sd",       "q2.5", "q50",
                                       "q97.5", "ess",  "geweke_z", "rhat"};
  return k < std::size(kNames) ? kNames[k] : "column";
}

constexpr const char* kFirstLine =
    "expected \"concordance <C>\", or \"concordance <C> burn-in B iterations I thin T chains N\"";

// The run's iterations after "concordance C": the four named whole numbers.
bool parse_iterations(const std::vector<std::string_view>& f, RunIterations& run) {
  const char* const keys[] = {"burn-in", "iterations", "thin", "chains"};
  int64_t* const values[] = {&run.burn_in, &run.iterations, &run.thin, &run.chains};
  // `f` is the whole first line, so "concordance C" and four name and value pairs make exactly 10
  // fields.
  if (f.size() != 10) return false;
  // Pair k sits at fields 2 + 2k and 3 + 2k: "burn-in" at 2 with its number at 3, "chains" at 8
  // with its number at 9. The order is fixed, and `run` may be half filled when this returns
  // false, so a caller must then discard it.
  for (size_t k = 0; k < 4; ++k)
    if (f[2 + 2 * k] != keys[k] || !parse_value(f[3 + 2 * k], *values[k]) || *values[k] < 0)
      return false;
  // Burn-in and iterations may be 0, but thin and chains may not.
  return run.thin >= 1 && run.chains >= 1;
}

// "# the run was stopped at iteration A of B; these summaries hold the S
// samples after burn-in drawn before the stop".
constexpr std::string_view kStopNote = "# the run was stopped at iteration ";

// Eats the line from the left, one word or number at a time, and stops at the first piece that
// does not fit. "# the run was stopped at iteration 500 of 2000; these summaries hold the 40
// samples after burn-in ..." gives at 500, of 2000 and samples 40. What follows " samples" is not
// compared, and after a failure `stop` may be partly set.
bool parse_stop(std::string_view line, RunStop& stop) {
  auto number = [&](std::string_view& rest, int64_t& v) {
    // from_chars skips no blanks and takes no plus sign, so the number must start right where the
    // words before it end. A number too large for int64_t comes back as an error, while a minus
    // sign parses and is caught by v < 0.
    const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (r.ec != std::errc() || r.ptr == rest.data() || v < 0) return false;
    rest.remove_prefix(static_cast<size_t>(r.ptr - rest.data()));
    return true;
  };
  auto word = [](std::string_view& rest, std::string_view w) {
    if (!rest.starts_with(w)) return false;
    rest.remove_prefix(w.size());
    return true;
  };
  std::string_view rest = line;
  return word(rest, kStopNote) && number(rest, stop.at) && word(rest, " of ") &&
         number(rest, stop.of) && word(rest, "; these summaries hold the ") &&
         number(rest, stop.samples) && word(rest, " samples");
}

// A line "# prior GROUP ..." (or "prior GROUP ..."): its group's prior over
// `priors`, the fault of parse_priors numbered by the file's line.
std::optional<Fault> parse_prior_line(std::string_view line, const std::string& file, int ln,
                                      Priors& priors, std::vector<std::string>& named) {
  // The caller has already found "prior" as the first field, or as the second after "#", so the
  // find succeeds and hits that word. Without that check npos + 5 would wrap round to 4 and cut
  // the line at a wrong place.
  const std::string_view rest = line.substr(line.find("prior") + 5);
  const std::vector<std::string_view> f = fields(rest);
  if (!f.empty()) {
    // Each group may be named once; a second line for it is a fault even when it repeats the same
    // prior.
    if (std::find(named.begin(), named.end(), f[0]) != named.end())
      return Fault{file, ln, "the prior of group " + quoted(f[0]) + " is named again"};
    named.emplace_back(f[0]);
  }
  // parse_priors starts from the priors gathered so far, and its result replaces them below, so
  // the lines of a file build on one another. `priors` is left as it was when the line is at
  // fault.
  auto parsed = parse_priors(rest, file, priors);
  if (Fault* fault = std::get_if<Fault>(&parsed)) {
    // parse_priors sees one line's text alone, so the line number it gives means nothing in the
    // file and is replaced.
    fault->line = ln;
    fault->message = "prior line: " + fault->message;
    return *fault;
  }
  // A bare "# prior" names no group. It ends as a fault here even if parse_priors accepts the
  // empty text.
  if (f.empty())
    return Fault{file, ln, "expected \"# prior GROUP KIND VALUES\" or \"# prior GROUP flat\""};
  priors = std::get<Priors>(parsed);
  return std::nullopt;
}

}  // namespace

std::optional<Fault> parse_posterior(std::string_view text, const std::string& file,
                                     PosteriorTable& out) {
  // Start from an empty table, so nothing from an earlier file survives. When a fault is returned,
  // `out` may still hold what was read before it.
  out = PosteriorTable{};
  bool seen_concordance = false;
  // Where R-hat stands if the header does not say: the ninth field, right after geweke_z.
  size_t rhat_column = 8;
  std::vector<std::string> named;  // the groups of the prior lines
  // 0 means that no prior line was seen, which works because lines count from 1.
  int first_prior = 0;
  auto fault = for_each_line(text, [&](int ln, std::string_view line) -> std::optional<Fault> {
    const std::vector<std::string_view> f = fields(line);
    if (ln == 1) {
      if (f.size() < 2 || f[0] != "concordance" || !parse_or_na(f[1], out.concordance))
        return Fault{file, ln, std::string(kFirstLine) + ", found " + quoted(line)};
      // With just "concordance C" the iterations stay unset in `out.run`, which is how a reader of
      // the table tells that the file did not give them.
      if (f.size() > 2) {
        RunIterations run;
        if (!parse_iterations(f, run))
          return Fault{file, ln,
                       std::string(kFirstLine) + " (whole numbers, thin and chains at least 1), " +
                           "found " + quoted(line)};
        out.run = run;
      }
      seen_concordance = true;
      return std::nullopt;
    }
    // The priors in force: "# prior GROUP ...", or the line without "# ".
    if (ln > 1 && !f.empty() &&
        (f[0] == "prior" || (f[0] == "#" && f.size() > 1 && f[1] == "prior"))) {
      // Remembered for the fault about missing groups, which belongs to no single line and is
      // reported at the first prior line.
      if (first_prior == 0) first_prior = ln;
      return parse_prior_line(line, file, ln, out.priors, named);
    }
    // Notes: that of a stopped run, "# the run was stopped at ...", is read.
    if (!f.empty() && f[0].starts_with("#")) {
      // This branch comes after the priors because "# prior ..." starts with "#" too and would
      // otherwise be dropped as a note. Other notes are passed over.
      if (!line.starts_with(kStopNote)) return std::nullopt;
      RunStop stop;
      if (!parse_stop(line, stop))
        return Fault{file, ln,
                     "expected \"# the run was stopped at iteration A of B; these summaries hold "
                     "the S samples ...\", found " +
                         quoted(line)};
      out.stop = stop;
      return std::nullopt;
    }
    if (ln == 2) {
      // A run without samples says so instead of the header.
      if (line.starts_with("no samples")) {
        out.no_samples = true;
        return std::nullopt;
      }
      // The header: only the position of R-hat matters.
      for (size_t k = 0; k < f.size(); ++k)
        if (equals_ignoring_case(f[k], "rhat")) {
          out.has_rhat = true;
          // The name is matched in any case. If it occurs twice, the last position wins.
          rhat_column = k;
        }
      return std::nullopt;
    }
    if (f.empty()) return std::nullopt;
    // R-hat is optional, so eight fields are enough, and fields beyond the ninth are allowed as
    // long as they are numbers or NA.
    if (f.size() < 8)
      return Fault{file, ln,
                   "expected \"name mean sd q2.5 q50 q97.5 ess geweke_z\" (and optionally "
                   "rhat), found " +
                       quoted(line)};
    double v = 0.0;
    // This pass only checks, with `v` as scratch, so that a bad cell is reported before anything
    // of the row is stored. The pass below reads the same cells again and needs no check of its
    // own.
    for (size_t k = 1; k < f.size(); ++k)
      if (!parse_or_na(f[k], v))
        return Fault{
            file, ln,
            std::string(column_name(k)) + ": expected a number or NA, found " + quoted(f[k])};
    std::vector<double> row;
    for (size_t k = 1; k < f.size(); ++k) {
      parse_or_na(f[k], v);
      row.push_back(v);
    }
    // A row too short to reach the R-hat column adds no entry, so `out.rhat` can be shorter than
    // `out.rows`. That is why each entry carries the scalar's name; do not match the two by
    // position.
    if (f.size() > rhat_column) {
      out.has_rhat = true;
      parse_or_na(f[rhat_column], v);
      out.rhat.emplace_back(std::string(f[0]), v);
    }
    // The name is split off, so field k of the line is element k - 1 of the row: the mean is
    // element 0 and an R-hat in the ninth field is element 7. The name is copied, since `f` only
    // views the text.
    out.rows.emplace_back(std::string(f[0]), std::move(row));
    return std::nullopt;
  });
  if (fault) return fault;
  // Any first line either sets the flag or returns a fault, so the flag is still false here only
  // when there was no line at all.
  if (!seen_concordance) return Fault{file, 1, "the file is empty; " + std::string(kFirstLine)};
  // Prior lines are all or nothing. A file with none passes with `priors_named` false, but a
  // single one requires all nine groups: if only tdvarr is absent, the fault says "not of tdvarr".
  // Otherwise a default could pass for a prior that the run used.
  if (first_prior > 0) {
    std::string missing;
    for (const char* g :
         {"rho", "lambda", "multiplier", "fixed", "covariate", "timedep", "vara", "varr", "tdvarr"})
      if (std::find(named.begin(), named.end(), g) == named.end())
        missing += (missing.empty() ? "" : ", ") + std::string(g);
    if (!missing.empty())
      return Fault{file, first_prior,
                   "the prior lines name the priors of some groups but not of " + missing +
                       ": expected one \"# prior GROUP ...\" line for every group"};
    out.priors_named = true;
  }
  return std::nullopt;
}

std::optional<Fault> parse_solutions(std::string_view text, const std::string& file,
                                     std::vector<SolutionRow>& out) {
  out.clear();
  // The breeders' index came later as an eighth column: files with and
  // without it are read alike.
  const char* kLayout = "\"kind effect level mean psd rcr reliability [index]\"";
  size_t columns = 7;
  bool header = false;
  auto fault = for_each_line(text, [&](int ln, std::string_view line) -> std::optional<Fault> {
    const std::vector<std::string_view> f = fields(line, 8);
    if (ln == 1) {
      // Only the first name, the number of columns and an eighth name "index" are checked; the
      // names between them are taken on trust.
      if ((f.size() != 7 && !(f.size() == 8 && f[7] == "index")) || f[0] != "kind")
        return Fault{file, ln,
                     std::string("expected the header ") + kLayout + ", found " + quoted(line) +
                         cr_hint(line)};
      columns = f.size();
      header = true;
      return std::nullopt;
    }
    if (f.empty()) return std::nullopt;
    // The header settles the width for the whole file, so rows with and without an index cannot be
    // mixed.
    if (f.size() != columns)
      return Fault{file, ln,
                   std::string("expected ") + kLayout + ", found " + quoted(line) + cr_hint(line)};
    SolutionRow r;
    r.kind = std::string(f[0]);
    // Kept so that check_solutions, which sees only the parsed rows, can still point to a line of
    // the file.
    r.line = ln;
    if (r.kind != "fixed" && r.kind != "covariate" && r.kind != "random" && r.kind != "animal" &&
        r.kind != "tdfixed" && r.kind != "tdcovariate" && r.kind != "tdrandom")
      return Fault{file, ln,
                   "kind: expected fixed, covariate, random, animal, tdfixed, tdcovariate or "
                   "tdrandom, found " +
                       quoted(f[0])};
    if (!parse_value(f[1], r.effect) || r.effect < 1)
      return Fault{file, ln, "effect: expected a positive integer, found " + quoted(f[1])};
    // The conditional binds more loosely than || and &&, so there are two separate rules. A
    // covariate takes NA, which leaves the level at its default, or any whole number; the other
    // kinds need a level of at least 1.
    if (r.kind == "covariate" || r.kind == "tdcovariate"
            ? f[2] != "NA" && !parse_value(f[2], r.level)
            : !parse_value(f[2], r.level) || r.level < 1)
      return Fault{file, ln, "level: expected a positive integer, found " + quoted(f[2])};
    // In the order of the columns: targets[k] takes field 3 + k, and the names in the message
    // below follow the same order.
    double* targets[] = {&r.mean, &r.psd, &r.rcr, &r.reliability};
    for (size_t k = 0; k < 4; ++k)
      if (!parse_or_na(f[3 + k], *targets[k]))
        return Fault{file, ln,
                     std::string(k == 0   ? "mean"
                                 : k == 1 ? "psd"
                                 : k == 2 ? "rcr"
                                          : "reliability") +
                         ": expected a number or NA, found " + quoted(f[3 + k])};
    // NaN stands for "no index" in a file of seven columns.
    r.index = std::nan("");
    if (columns == 8 && !parse_or_na(f[7], r.index))
      return Fault{file, ln, "index: expected a number or NA, found " + quoted(f[7])};
    out.push_back(std::move(r));
    return std::nullopt;
  });
  if (fault) return fault;
  if (!header)
    return Fault{file, 0,
                 std::string("the file is empty; expected the header ") + kLayout +
                     " and a row for every level and animal of the run"};
  return std::nullopt;
}

namespace {

// "fixed 1 3", "covariate 2 NA", "animal 1 17": what identifies a row.
std::string row_name(const SolutionRow& r) {
  const bool covariate = r.kind == "covariate" || r.kind == "tdcovariate";
  return visible_text(r.kind) + " " + std::to_string(r.effect) + " " +
         (covariate ? std::string("NA") : std::to_string(r.level));
}

// Only the identity counts; the values are not compared.
bool same_row(const SolutionRow& a, const SolutionRow& b) {
  return a.kind == b.kind && a.effect == b.effect && a.level == b.level;
}

constexpr const char* kCutShort =
    "; the run may not have finished writing it, or the file was cut short";

}  // namespace

// Walks the rows once beside the list that the parameter file implies, so a missing, repeated,
// extra or misplaced row shows up at the first place where the two part. Without `expected` only
// an empty table can be judged, and that only when the run has draws.
std::optional<Fault> check_solutions(const std::vector<SolutionRow>& rows, const std::string& file,
                                     const ExpectedRows* expected, const std::string& param,
                                     bool has_draws) {
  std::string declared;
  if (expected) {
    int64_t levels = 0;
    // Both ends of a block count: levels 1 to 3 add 3, and a block from 1 to 0 adds none.
    for (const RowBlock& b : expected->effects) levels += b.last - b.first + 1;
    declared = std::to_string(levels) + " effect levels and " + std::to_string(expected->animals) +
               " animals that " + param + " declares";
  }
  if (rows.empty()) {
    if (!has_draws) return std::nullopt;  // a run without samples writes the header alone
    return Fault{file, 0,
                 "holds the header alone, but the run has samples; expected a row for every "
                 "level and animal" +
                     (expected ? " (the " + declared + ")" : std::string()) + kCutShort};
  }
  if (!expected) return std::nullopt;
  // The next row not yet matched. `block` moves it on, so the calls below must follow the order of
  // the file.
  size_t i = 0;
  SolutionRow want;
  // The next rows must be those of `b`.
  auto block = [&](const RowBlock& b) -> std::optional<Fault> {
    want.kind = b.kind;
    want.effect = b.effect;
    // The counter is 64 bits wide, so stepping past a last level equal to the largest int does not
    // overflow.
    for (int64_t level = b.first; level <= b.last; ++level) {
      want.level = static_cast<int>(level);
      if (i < rows.size() && same_row(rows[i], want)) {
        ++i;
        continue;
      }
      // Running out of rows is told apart from a wrong row. If fixed effect 1 has levels 1 to 3
      // and the file stops after "fixed 1 2", the message asks for "fixed 1 3". rows.back()
      // exists, because an empty table returned earlier.
      if (i == rows.size())
        return Fault{file, 0,
                     "ends after line " + std::to_string(rows.back().line) + " (" +
                         std::to_string(rows.size()) + " rows), but expected the row \"" +
                         row_name(want) + " ...\" next: a row for each of the " + declared +
                         kCutShort};
      return Fault{file, rows[i].line,
                   "expected the row \"" + row_name(want) + " ...\", found \"" + row_name(rows[i]) +
                       " ...\"; expected a row for each of the " + declared +
                       ", in order (the file may come from another run)"};
    }
    return std::nullopt;
  };
  for (const RowBlock& b : expected->effects)
    if (auto f = block(b)) return f;
  // pwsurv-adaptive writes the time-dependent effects' rows, pwsurv none.
  if (i < rows.size() && rows[i].kind.starts_with("td"))
    for (const RowBlock& b : expected->timedep)
      if (auto f = block(b)) return f;
  // The animals form one block under effect 1, numbered from 1 without gaps.
  if (expected->animals > 0)
    if (auto f = block({"animal", 1, 1, static_cast<int>(expected->animals)})) return f;
  // Everything expected has been matched, so a row left over is one too many.
  if (i < rows.size())
    return Fault{file, rows[i].line,
                 "holds the row \"" + row_name(rows[i]) + " ...\" after the last of the " +
                     declared +
                     "; expected the end of the file (the file may come from another run)"};
  return std::nullopt;
}

}  // namespace pwsurv
