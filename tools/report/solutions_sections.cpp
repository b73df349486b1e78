// The page's sections of the solutions: the effects (a table of the fixed
// effects and covariates, a caterpillar plot of each random effect) and the
// breeding values (their histogram, and the best and worst animals).
#include <algorithm>
#include <cmath>

#include "report_parts.h"

namespace pwsurv::report_parts {

namespace {

// The text goes into the page as it stands, without escaping: a caller must pass text that is
// valid HTML.
std::string cell(const std::string& text, bool warn = false) {
  return warn ? "<td class=\"warn\">" + text + "</td>" : "<td>" + text + "</td>";
}

constexpr const char* kNoValue = "the solutions file gives no finite value";

// A number of the solutions file as a cell, NA (with `why`) when it is none.
std::string value_cell(NaNotes& na, double v, const std::string& text,
                       const std::string& why = kNoValue) {
  // The caller formats the number beforehand even if it is not finite; that text is then dropped
  // and the NA cell takes its place.
  return std::isfinite(v) ? cell(text) : na.cell(why);
}

// Mean, psd and the interval mean +- 1.96 psd of a level or an animal.
std::string interval_cells(NaNotes& na, const SolutionRow& r) {
  // Either end can overflow although mean and psd are finite: with mean 1.7e308 and psd 1e307 the
  // upper end is infinite and shows NA, while the lower end is still printed.
  const double lo = r.mean - 1.96 * r.psd, hi = r.mean + 1.96 * r.psd;
  // This reason is used for the two interval ends only; mean and psd fall back on kNoValue.
  const std::string why = std::isfinite(r.mean) && std::isfinite(r.psd)
                              ? "mean \u00b1 1.96 psd is too large for double precision"
                              : "its mean or psd is not a finite number";
  // The four cells must stay in the order of the column heads that both tables write: mean, psd,
  // from, to.
  return value_cell(na, r.mean, number(r.mean, 5)) + value_cell(na, r.psd, number(r.psd, 4)) +
         value_cell(na, lo, number(lo, 5), why) + value_cell(na, hi, number(hi, 5), why);
}

// An empty list gives NA rather than a division by zero. No test for finite values is made here,
// so the caller has to filter them.
std::string mean_of(const std::vector<double>& v) {
  if (v.empty()) return "NA";
  double sum = 0.0;
  for (double x : v) sum += x;
  return fixed(sum / static_cast<double>(v.size()), 3);
}

}  // namespace

// Sorts the rows by kind, writes one table for fixed effects and covariates, then a heading and a
// plot for each random effect. Rows of other kinds, such as animals, are passed over. Warnings may
// be null: a plot that fails then leaves its message in the page only.
void effects_section(std::string& h, const std::vector<SolutionRow>& rows,
                     const ReportSources& sources, std::vector<std::string>* warnings) {
  // The pointers refer to elements of rows, which must stay unchanged while they are in use.
  std::vector<const SolutionRow*> fixed_rows, covariates;
  std::vector<std::pair<std::string, int>> random_effects;  // kind and effect
  for (const SolutionRow& r : rows) {
    if (r.kind == "fixed" || r.kind == "tdfixed") fixed_rows.push_back(&r);
    if (r.kind == "covariate" || r.kind == "tdcovariate") covariates.push_back(&r);
    // Kind and number together identify an effect: random 1 and tdrandom 1 get separate plots. The
    // plots follow the order in which the effects first appear in rows.
    const std::pair<std::string, int> effect{r.kind, r.effect};
    if ((r.kind == "random" || r.kind == "tdrandom") &&
        std::find(random_effects.begin(), random_effects.end(), effect) == random_effects.end())
      random_effects.push_back(effect);
  }
  // The time-dependent effects of pwsurv-adaptive carry "time-dependent" in
  // their names.
  const auto name_of = [](const std::string& kind, const std::string& base) {
    return kind.starts_with("td") ? "time-dependent " + base : base;
  };
  // Without any effect the section is left out entirely, heading included.
  if (fixed_rows.empty() && covariates.empty() && random_effects.empty()) return;
  h += "<h2 id=\"effects\">Effects</h2>\n";
  h += "<p class=\"note\">From <code>" + xml_escape(sources.solutions_file) +
       "</code>: posterior mean and standard deviation (psd) of every level, on the scale of the "
       "log hazard (a positive effect raises the culling risk). The 95&#160;% interval is mean "
       "&#177; 1.96&#160;psd, a normal approximation to the posterior interval. Level 1 of each "
       "fixed effect is the reference, set to 0.</p>\n";
  const std::string head =
      "<th>mean</th><th>psd</th><th>95&#160;% from</th><th>95&#160;% to</th></tr></thead>\n"
      "<tbody>\n";
  if (!fixed_rows.empty() || !covariates.empty()) {
    // The notes belong to this table alone. The footnote is asked for after the last row, when
    // every NA cell has been registered.
    NaNotes na;
    h += "<table class=\"summary effects\">\n<thead><tr><th class=\"name\">effect</th>"
         "<th>level</th>" +
         head;
    for (const SolutionRow* r : fixed_rows)
      h += "<tr><td class=\"name\">" + name_of(r->kind, "fixed ") + std::to_string(r->effect) +
           "</td>" + cell(std::to_string(r->level)) + interval_cells(na, *r) + "</tr>\n";
    // A covariate has no levels, so its level cell stays empty to keep the columns aligned.
    for (const SolutionRow* r : covariates)
      h += "<tr><td class=\"name\">" + name_of(r->kind, "covariate ") + std::to_string(r->effect) +
           "</td>" + cell("") + interval_cells(na, *r) + "</tr>\n";
    h += "</tbody>\n</table>\n" + na.footnote();
  }
  for (const auto& [kind, k] : random_effects) {
    std::vector<LevelEstimate> levels;
    for (const SolutionRow& r : rows)
      if (r.kind == kind && r.effect == k) levels.push_back({r.level, r.mean, r.psd});
    const std::string effect = name_of(kind, "random effect ") + std::to_string(k);
    // The number of levels is written before the list is moved into the plot, and it includes
    // levels without a finite mean, which the plot leaves out.
    h += "<h3>" + effect + " (" + std::to_string(levels.size()) + " levels)</h3>\n";
    const std::string label =
        "Levels of " + effect + ", sorted by their mean, with their 95 % intervals";
    if (auto why = draw_caterpillar(h, std::move(levels), label); why && warnings)
      warnings->push_back(effect + ": plot not drawn: " + *why);
  }
}

// Writes the histogram, the mean reliabilities and the two ranking tables from the rows of kind
// "animal"; without such rows nothing is written.
void breeding_values_section(std::string& h, const std::vector<SolutionRow>& rows,
                             const ReportInput& in, std::vector<std::string>* warnings) {
  std::vector<const SolutionRow*> animals;
  for (const SolutionRow& r : rows)
    if (r.kind == "animal") animals.push_back(&r);
  if (animals.empty()) return;
  h += "<h2 id=\"animals\">Breeding values</h2>\n";
  h += "<p class=\"note\">" + std::to_string(animals.size()) +
       " animals. A breeding value is the animal&#8217;s posterior mean on the scale of the log "
       "hazard; its relative culling risk (rcr) is exp(mean), so a lower value is better: the "
       "animal&#8217;s progeny are expected to stay longer in the herd. Intervals are mean "
       "&#177; 1.96&#160;psd.</p>\n";
  std::vector<double> values;
  // Means that are not finite are passed on too, since the histogram drops them itself.
  for (const SolutionRow* a : animals) values.push_back(a->mean);
  if (auto why = draw_value_histogram(h, values, "Distribution of the breeding values",
                                      "breeding value (log relative culling risk)");
      why && warnings)
    warnings->push_back("breeding values: histogram not drawn: " + *why);

  // Reliabilities with and without records.
  auto has_record = [&](int animal) {
    // Call this only when recorded_animals holds a list, as it is dereferenced untested. The
    // binary search also needs the list in ascending order, which read_run_setup establishes by
    // sorting the animals of the data file.
    const std::vector<int32_t>& rec = *in.recorded_animals;
    return std::binary_search(rec.begin(), rec.end(), animal);
  };
  std::vector<double> with, without, all;
  for (const SolutionRow* a : animals) {
    if (!std::isfinite(a->reliability)) continue;
    all.push_back(a->reliability);
    // When the records are unknown, both groups stay empty and only the mean over all animals is
    // printed.
    if (in.recorded_animals) (has_record(a->level) ? with : without).push_back(a->reliability);
  }
  h += "<p class=\"reliability\">Mean reliability: ";
  if (in.recorded_animals) {
    size_t recorded = 0;
    // This counts every animal with a record, including those whose reliability is not finite.
    // With 10 recorded animals, 2 of them lacking a reliability, the text says 10 while the mean
    // rests on 8.
    for (const SolutionRow* a : animals) recorded += has_record(a->level) ? 1 : 0;
    h += "<strong>" + mean_of(with) + "</strong> for the " + std::to_string(recorded) +
         " animals with a record, <strong>" + mean_of(without) + "</strong> for the " +
         std::to_string(animals.size() - recorded) + " without (records from <code>" +
         xml_escape(in.sources.records_from) + "</code>); <strong>" + mean_of(all) +
         "</strong> over all.</p>\n";
  } else {
    h += "<strong>" + mean_of(all) +
         "</strong> over all animals. Which animals have a record is unknown: the run&#8217;s "
         "parameter file was not found (the report looks for it through the file "
         "<code>stdin</code> of the run folder; give it with --param).</p>\n";
  }

  std::vector<const SolutionRow*> sorted;
  // Animals without a finite mean get no rank, so the last rank can be lower than the number of
  // animals stated above.
  for (const SolutionRow* a : animals)
    if (std::isfinite(a->mean)) sorted.push_back(a);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SolutionRow* a, const SolutionRow* b) { return a->mean < b->mean; });
  // With few animals the two tables overlap, and with no more than kBestAndWorst both list all
  // ranked animals, in opposite orders.
  const size_t shown = std::min(kBestAndWorst, sorted.size());
  auto table = [&](const char* id, const std::string& title, bool best) {
    h += "<h3>" + title + "</h3>\n<table class=\"summary animals\" id=\"" + std::string(id) +
         "\">\n<thead><tr><th>rank</th><th class=\"name\">animal</th>" +
         "<th>mean</th><th>psd</th><th>95&#160;% from</th><th>95&#160;% to</th><th>rcr</th>"
         "<th>reliability</th><th>index</th><th>record</th></tr></thead>\n<tbody>\n";
    NaNotes na;
    for (size_t k = 0; k < shown; ++k) {
      // Ranks count from 1 at the lowest mean. For 100 ranked animals the worst table starts at
      // rank 100, element 99, and runs downwards; k stays below the list's size, so the rank
      // cannot drop below 1.
      const size_t rank = best ? k + 1 : sorted.size() - k;
      const SolutionRow& a = *sorted[rank - 1];
      // The level of an animal row is the animal's number, the same key that has_record looks up.
      // The index has its own NA reason, because the default one speaks of a missing finite value
      // in general.
      h += "<tr>" + cell(std::to_string(rank)) + "<td class=\"name\">" + std::to_string(a.level) +
           "</td>" + interval_cells(na, a) + value_cell(na, a.rcr, number(a.rcr, 4)) +
           value_cell(na, a.reliability, fixed(a.reliability, 3)) +
           value_cell(na, a.index, fixed(a.index, 1),
                      "the solutions file gives no breeders\u2019 index for it") +
           cell(!in.recorded_animals  ? "unknown"
                : has_record(a.level) ? "yes"
                                      : "no") +
           "</tr>\n";
    }
    h += "</tbody>\n</table>\n" + na.footnote();
  };
  // The titles state the number really shown, which is smaller than kBestAndWorst when fewer
  // animals are ranked.
  table("best", "The " + std::to_string(shown) + " best animals (lowest culling risk)", true);
  table("worst", "The " + std::to_string(shown) + " worst animals (highest culling risk)", false);
}

}  // namespace pwsurv::report_parts
