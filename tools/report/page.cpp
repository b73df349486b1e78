// The page: a summary table, then the plots of every sampled scalar, the
// effects and the breeding values, as one self-contained XHTML document.
#include <algorithm>
#include <cmath>

#include "report_parts.h"

namespace pwsurv {

using report_parts::draw_autocorrelation;
using report_parts::draw_caterpillar;
using report_parts::draw_density;
using report_parts::draw_trace;
using report_parts::draw_value_histogram;
using report_parts::draw_whole_histogram;
using report_parts::LevelEstimate;
using report_parts::NaNotes;
using report_parts::number;
using report_parts::printf_string;
using report_parts::whole_numbers;

// ---------------------------------------------------------------------------
// Writing the page

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // i stands on the next unread byte, and each branch moves it past exactly what it has written or
  // replaced.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Both kinds of quote are replaced as well, so the result fits inside an attribute value and
    // not just between tags.
    const char* entity = c == '&'    ? "&amp;"
                         : c == '<'  ? "&lt;"
                         : c == '>'  ? "&gt;"
                         : c == '"'  ? "&quot;"
                         : c == '\'' ? "&#39;"
                                     : nullptr;
    if (entity) {
      out += entity;
      ++i;
      continue;
    }
    if (c < 0x80) {
      // Control characters other than tab and line ends are not allowed in XML.
      out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? '?' : static_cast<char>(c);
      ++i;
      continue;
    }
    // Multi-byte UTF-8 passes when well formed; any other byte becomes '?'.
    const size_t len = (c >= 0xC2 && c <= 0xDF)   ? 2
                       : (c >= 0xE0 && c <= 0xEF) ? 3
                       : (c >= 0xF0 && c <= 0xF4) ? 4
                                                  : 0;
    // A len of 0 marks a byte that cannot start a character, such as a stray continuation byte.
    // The length test comes first so that the loop does not read past the end: a lone C3 as the
    // last byte fails here, while C3 A9 passes as one two-byte character.
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += '?';
      // Only the one bad byte is skipped, and the next is looked at afresh. In C3 followed by '<',
      // the '<' is therefore still escaped and not swallowed as part of a broken character.
      ++i;
    }
  }
  return out;
}

namespace {

std::string fixed(double v, int decimals) {
  // Infinity and nan would print as words, so they become NA. Unlike value_cell, this gives no
  // reason for it.
  if (!std::isfinite(v)) return "NA";
  return printf_string("%.*f", v, decimals);
}

// ------------------------- the page

constexpr const char* kStyle = R"(
body { font-family: system-ui, -apple-system, "Segoe UI", Helvetica, Arial, sans-serif;
       margin: 1.5em auto; max-width: 1120px; padding: 0 1em; color: #1b1b1b; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
h3 { font-size: 1.05em; margin: 1.2em 0 0.3em; font-family: monospace; }
p.meta { color: #555; margin-top: 0; }
p.concordance { font-size: 1.05em; }
p.empty { font-size: 1.1em; padding: 0.8em; background: #f4f4f4; border-left: 4px solid #888; }
table.summary { border-collapse: collapse; font-variant-numeric: tabular-nums; }
table.summary th, table.summary td { padding: 0.25em 0.7em; border-bottom: 1px solid #e2e2e2; }
table.summary th { background: #f0f0f0; text-align: right; }
table.summary td { text-align: right; }
table.summary th.name, table.summary td.name { text-align: left; font-family: monospace; }
table.summary td.none { text-align: left; color: #777; font-style: italic; }
td.warn { background: #fde6d2; }
td.na { color: #777; }
div.verdict.fail { border: 3px solid #b03a2e; background: #fdecea; padding: 0.2em 1em;
                   margin: 1em 0; font-size: 1.1em; }
div.verdict.stopped { border: 3px solid #b26a00; background: #fff4e0; padding: 0.2em 1em;
                      margin: 1em 0; font-size: 1.1em; }
p.verdict.pass { border-left: 4px solid #2e7d32; background: #edf7ee; padding: 0.6em 0.8em; }
p.note { color: #555; font-size: 0.9em; max-width: 60em; }
div.plots { display: flex; flex-wrap: wrap; gap: 12px; }
svg { background: #fff; }
svg .area { fill: #fafafa; stroke: #999; stroke-width: 1; }
svg .axis line { stroke: #666; stroke-width: 1; }
svg text { font-family: system-ui, Helvetica, Arial, sans-serif; font-size: 11px; fill: #333; }
svg .label { font-size: 12px; }
svg .series { fill: none; stroke: #1f5fa8; stroke-width: 1; stroke-linejoin: round; }
svg .fill { fill: #1f5fa8; fill-opacity: 0.15; stroke: none; }
svg .interval { stroke: #c0392b; stroke-width: 1; stroke-dasharray: 4 3; }
svg .median { stroke: #c0392b; stroke-width: 1.5; }
svg .acf { fill: none; stroke-width: 1.2; }
svg .zero { stroke: #888; stroke-width: 1; }
svg .band { stroke: #888; stroke-width: 1; stroke-dasharray: 3 3; }
svg .bar { fill: #1f5fa8; fill-opacity: 0.55; stroke: #1f5fa8; stroke-width: 0.5; }
svg .whisker { fill: none; stroke: #1f5fa8; stroke-opacity: 0.6; stroke-width: 1; }
svg .point { fill: none; stroke: #1b1b1b; stroke-width: 1.5; }
table.summary td.text { text-align: left; }
))";

// The text goes in as it stands, so a caller with text from a file has to escape it first.
std::string cell(const std::string& text, bool warn = false) {
  return warn ? "<td class=\"warn\">" + text + "</td>" : "<td>" + text + "</td>";
}

// The reason for an NA cell unless the caller has a more exact one.
constexpr const char* kNoValue = "the solutions file gives no finite value";

// A number of the solutions file as a cell, NA (with `why`) when it is none.
std::string value_cell(NaNotes& na, double v, const std::string& text,
                       const std::string& why = kNoValue) {
  // The caller formats the text in either case, and it is dropped when v is not finite. The reason
  // goes to the table's NaNotes, whose footnote is written after the table.
  return std::isfinite(v) ? cell(text) : na.cell(why);
}

// Mean, psd and the interval mean +- 1.96 psd of a level or an animal.
std::string interval_cells(NaNotes& na, const SolutionRow& r) {
  // A mean of 0.2 with a psd of 0.1 gives 0.004 to 0.396.
  const double lo = r.mean - 1.96 * r.psd, hi = r.mean + 1.96 * r.psd;
  // A limit can be infinite although mean and psd are both finite: a psd of 1e308 times 1.96
  // exceeds the largest double. The two cases get different reasons.
  const std::string why = std::isfinite(r.mean) && std::isfinite(r.psd)
                              ? "mean \u00b1 1.96 psd is too large for double precision"
                              : "its mean or psd is not a finite number";
  return value_cell(na, r.mean, number(r.mean, 5)) + value_cell(na, r.psd, number(r.psd, 4)) +
         value_cell(na, lo, number(lo, 5), why) + value_cell(na, hi, number(hi, 5), why);
}

std::string mean_of(const std::vector<double>& v) {
  // Keeps an empty group from dividing by zero. The sums here take reliabilities that were already
  // filtered to finite ones.
  if (v.empty()) return "NA";
  double sum = 0.0;
  for (double x : v) sum += x;
  return fixed(sum / static_cast<double>(v.size()), 3);
}

// Appends the effects to the page: fixed effects and covariates share one table, and each random
// effect gets a plot of its own. Nothing is written, not even the heading, when the rows hold none
// of these kinds. warnings may be null.
void effects_section(std::string& h, const std::vector<SolutionRow>& rows,
                     const ReportSources& sources, std::vector<std::string>* warnings) {
  std::vector<const SolutionRow*> fixed_rows, covariates;
  std::vector<std::pair<std::string, int>> random_effects;  // kind and effect
  for (const SolutionRow& r : rows) {
    if (r.kind == "fixed" || r.kind == "tdfixed") fixed_rows.push_back(&r);
    if (r.kind == "covariate" || r.kind == "tdcovariate") covariates.push_back(&r);
    // An effect is identified by kind and number together, so "random" 1 and "tdrandom" 1 are two
    // effects. The list keeps the order in which they first appear in the rows.
    const std::pair<std::string, int> effect{r.kind, r.effect};
    if ((r.kind == "random" || r.kind == "tdrandom") &&
        std::find(random_effects.begin(), random_effects.end(), effect) == random_effects.end())
      random_effects.push_back(effect);
  }
  // The time-dependent effects of pwsurv-adaptive carry "time-dependent" in
  // their names.
  const auto name_of = [](const std::string& kind, const std::string& base) {
    // Turns kind "tdrandom" with the base "random effect " into "time-dependent random effect ",
    // to which the caller adds the number.
    return kind.starts_with("td") ? "time-dependent " + base : base;
  };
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
    // Belongs to this table alone, so that its footnote explains only the NA cells above it.
    NaNotes na;
    h += "<table class=\"summary effects\">\n<thead><tr><th class=\"name\">effect</th>"
         "<th>level</th>" +
         head;
    for (const SolutionRow* r : fixed_rows)
      h += "<tr><td class=\"name\">" + name_of(r->kind, "fixed ") + std::to_string(r->effect) +
           "</td>" + cell(std::to_string(r->level)) + interval_cells(na, *r) + "</tr>\n";
    // A covariate has no level; the empty cell keeps its numbers under the right headings.
    for (const SolutionRow* r : covariates)
      h += "<tr><td class=\"name\">" + name_of(r->kind, "covariate ") + std::to_string(r->effect) +
           "</td>" + cell("") + interval_cells(na, *r) + "</tr>\n";
    h += "</tbody>\n</table>\n" + na.footnote();
  }
  for (const auto& [kind, k] : random_effects) {
    std::vector<LevelEstimate> levels;
    // Goes through the rows again for each effect, so the levels of one effect need not stand
    // together in the file.
    for (const SolutionRow& r : rows)
      if (r.kind == kind && r.effect == k) levels.push_back({r.level, r.mean, r.psd});
    const std::string effect = name_of(kind, "random effect ") + std::to_string(k);
    h += "<h3>" + effect + " (" + std::to_string(levels.size()) + " levels)</h3>\n";
    const std::string label =
        "Levels of " + effect + ", sorted by their mean, with their 95 % intervals";
    // The levels are moved away here, so the heading above has to take their count first. A
    // returned reason means that no plot was drawn; the page continues without it, and the reason
    // goes to the caller's warnings.
    if (auto why = draw_caterpillar(h, std::move(levels), label); why && warnings)
      warnings->push_back(effect + ": plot not drawn: " + *why);
  }
}

// Appends the animals' part of the page: a histogram of their means, the mean reliabilities, and
// tables of the best and worst. Without rows of kind "animal" it writes nothing. Whether an animal
// has a record can be told only when in.recorded_animals is set, so the reliability text and the
// last table column have a form for both cases.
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
  for (const SolutionRow* a : animals) values.push_back(a->mean);
  if (auto why = draw_value_histogram(h, values, "Distribution of the breeding values",
                                      "breeding value (log relative culling risk)");
      why && warnings)
    warnings->push_back("breeding values: histogram not drawn: " + *why);

  // Reliabilities with and without records.
  auto has_record = [&](int animal) {
    // The binary search needs the list in ascending order. The list is dereferenced without a
    // test, so each caller first checks that it is there.
    const std::vector<int32_t>& rec = *in.recorded_animals;
    return std::binary_search(rec.begin(), rec.end(), animal);
  };
  std::vector<double> with, without, all;
  for (const SolutionRow* a : animals) {
    // One value that is not finite would turn a whole mean into NA, so such animals are left out
    // of the means.
    if (!std::isfinite(a->reliability)) continue;
    all.push_back(a->reliability);
    if (in.recorded_animals) (has_record(a->level) ? with : without).push_back(a->reliability);
  }
  h += "<p class=\"reliability\">Mean reliability: ";
  if (in.recorded_animals) {
    // Counts animals and not reliabilities, so an animal whose reliability is not finite is still
    // part of this number.
    size_t recorded = 0;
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

  // Means that are not finite are dropped before sorting: nan compares false with everything,
  // which breaks the ordering that the sort requires. Such animals therefore have no rank.
  std::vector<const SolutionRow*> sorted;
  for (const SolutionRow* a : animals)
    if (std::isfinite(a->mean)) sorted.push_back(a);
  // Ascending, so the lowest culling risk has rank 1; animals with equal means keep the order of
  // the file.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SolutionRow* a, const SolutionRow* b) { return a->mean < b->mean; });
  // With fewer animals than kBestAndWorst, both tables list all of them, in opposite orders.
  const size_t shown = std::min(kBestAndWorst, sorted.size());
  auto table = [&](const char* id, const std::string& title, bool best) {
    h += "<h3>" + title + "</h3>\n<table class=\"summary animals\" id=\"" + std::string(id) +
         "\">\n<thead><tr><th>rank</th><th class=\"name\">animal</th>" +
         "<th>mean</th><th>psd</th><th>95&#160;% from</th><th>95&#160;% to</th><th>rcr</th>"
         "<th>reliability</th><th>index</th><th>record</th></tr></thead>\n<tbody>\n";
    NaNotes na;
    for (size_t k = 0; k < shown; ++k) {
      // Ranks count from the best animal in both tables. With 100 animals the worst table starts
      // at rank 100, then 99; the animal of a rank is at position rank - 1.
      const size_t rank = best ? k + 1 : sorted.size() - k;
      const SolutionRow& a = *sorted[rank - 1];
      // The cells have to follow the ten headings above in order; interval_cells supplies four of
      // them: mean, psd and both limits.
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
  table("best", "The " + std::to_string(shown) + " best animals (lowest culling risk)", true);
  table("worst", "The " + std::to_string(shown) + " worst animals (highest culling risk)", false);
}

}  // namespace

// Wraps each scalar's draws as a single chain and hands over to the other overload, so both build
// the page with the same code. Burn-in, thinning, solutions and recorded animals keep the defaults
// of ReportInput.
std::string build_report(const std::vector<ScalarDraws>& scalars,
                         const std::optional<PosteriorTable>& posterior,
                         const ReportSources& sources, std::vector<std::string>* warnings) {
  ReportInput in;
  for (const ScalarDraws& s : scalars) in.scalars.push_back(ScalarChains{s.name, {s}});
  in.chain_labels = {"chain 1"};
  in.posterior = posterior;
  in.sources = sources;
  return build_report(in, warnings);
}

// Builds the page by appending to one string, so the order of the statements is the order on the
// page. The statistics are computed once and used by the convergence part, the summary table and
// the plots. Text from files goes through xml_escape for the page, while warnings are plain text
// and use visible_text for names. A plot that cannot be drawn costs a warning, not the page;
// warnings may be null.
std::string build_report(const ReportInput& in, std::vector<std::string>* warnings) {
  const std::vector<ScalarChains>& scalars = in.scalars;
  const std::optional<PosteriorTable>& posterior = in.posterior;
  const ReportSources& sources = in.sources;
  // The largest number of chains any scalar has; it decides between the wording for one chain and
  // for several.
  size_t chains = 0;
  for (const ScalarChains& s : scalars) chains = std::max(chains, s.chains.size());
  std::string h;
  // An estimate to avoid repeated copying as the string grows, not a limit: ten scalars with two
  // chains reserve 64 + 10 * 88 = 944 KiB.
  h.reserve(64 * 1024 + scalars.size() * (40 + 24 * chains) * 1024);
  h += "<!DOCTYPE html>\n";
  // As XHTML the page has to be well-formed XML: empty elements are closed, and special characters
  // are written by number, such as &#160;, because XML itself does not define names like nbsp.
  h += "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\">\n<head>\n";
  h += "<meta charset=\"utf-8\"/>\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n";
  h += "<title>pwsurv posterior report</title>\n<style>";
  // Goes in unescaped. An XML parser reads style content as markup, so the style text must not
  // contain '<' or '&'.
  h += kStyle;
  h += "</style>\n</head>\n<body>\n<h1>Posterior report</h1>\n";

  // with_draws counts scalars, while longest is the length of the longest single chain, not of the
  // pooled draws.
  size_t with_draws = 0, longest = 0;
  for (const ScalarChains& s : scalars) {
    if (s.draws() > 0) ++with_draws;
    for (const ScalarDraws& c : s.chains) longest = std::max(longest, c.value.size());
  }
  // A stopped run first: every number below depends on it.
  if (posterior && posterior->stop)
    report_parts::stop_section(h, *posterior->stop, in, with_draws > 0);
  // Holds one entry per scalar in the same order, also for scalars without draws, because the
  // plots below look up stats[i] for scalars[i]. It stays empty when no scalar has draws, and the
  // function then returns before using it.
  std::vector<ScalarStatistics> stats;
  if (with_draws > 0) {
    stats.reserve(scalars.size());
    for (const ScalarChains& s : scalars) stats.push_back(scalar_statistics(s));
    // Whether the chains can be trusted comes first, before any number.
    report_parts::convergence_section(h, scalars, stats, chains);
  }
  h += "<p class=\"meta\">Draws of " +
       (chains > 1 ? std::to_string(chains) + " chains" : std::string("one chain")) +
       " from <code>" + xml_escape(sources.chain_file) + "</code> (index <code>" +
       xml_escape(sources.index_file) + "</code>)";
  if (!sources.posterior_file.empty())
    h += "; concordance from <code>" + xml_escape(sources.posterior_file) + "</code>";
  h += ". " + std::to_string(scalars.size()) + " scalars, " + std::to_string(with_draws) +
       " with draws";
  if (with_draws > 0)
    h += ", up to " + std::to_string(longest) + " draws each" + (chains > 1 ? " per chain" : "");
  h += ".";
  if (with_draws > 0) {
    // The same in.burn_in goes to draw_trace below, so this sentence and the axis of the traces
    // have to agree on where iterations start.
    if (in.burn_in)
      h += " Burn-in: " + std::to_string(*in.burn_in) + " iterations (from " +
           xml_escape(sources.burn_in_from) + "); the traces count iterations from the start.";
    else
      h += " The burn-in is unknown (no parameter file found; give --burn-in or --param): the "
           "traces count iterations after burn-in.";
    // With a burn-in of 1000 and thin 10, sample 3 is iteration 1030. A thin of 1 needs no
    // explanation, so nothing is said.
    if (in.thin > 1)
      h += " The run kept every " + report_parts::ordinal(in.thin) +
           " iteration after burn-in (from " + xml_escape(sources.thin_from) +
           "): sample s is iteration burn-in + " + std::to_string(in.thin) + "&#160;s.";
  }
  h += "</p>\n";
  for (const std::string& note : in.notes) h += "<p class=\"empty\">" + xml_escape(note) + "</p>\n";

  if (posterior) {
    h += "<p class=\"concordance\">Concordance index (Harrell&#8217;s C) of observed and "
         "predicted times: <strong>";
    // The text for a missing value closes the strong element before its reason and opens an empty
    // one after it, so that the closing tag below matches in both cases.
    h += std::isfinite(posterior->concordance)
             ? fixed(posterior->concordance, 4)
             : "not available</strong> (" +
                   xml_escape(report_parts::why_no_concordance(*posterior, with_draws > 0)) +
                   ")<strong>";
    h += "</strong></p>\n";
  }

  // Without draws the page ends here, before the summary, the plots and the sections from the
  // solutions file. This exit has to write the closing tags itself.
  if (with_draws == 0) {
    h +=
        "<p class=\"empty\">There are no samples: " + xml_escape(report_parts::why_no_samples(in)) +
        ", so there is nothing to summarise or plot.</p>\n";
    h += "</body>\n</html>\n";
    return h;
  }

  report_parts::summary_section(h, scalars, stats, chains);
  h += "<p class=\"note\">Statistics use every draw";
  if (chains > 1)
    h += " of every chain, pooled: the mean, sd and quantiles are those of all draws together; the "
         "ESS is the sum of the chains&#8217; own; Geweke z is chain 1&#8217;s; R-hat is the "
         "split-chain potential scale reduction over the chains (shaded above 1.01)";
  // The limits 1.01, 100 and 1.96 are typed into this note, so a changed threshold has to be
  // changed here too. The trace and lag limits below come from their constants and follow by
  // themselves.
  h += ". ESS: effective sample size by Geyer&#8217;s "
       "initial monotone sequence (shaded below 100). Geweke z: mean of the first 10&#160;% of "
       "the draws against the last 50&#160;%, with spectral variances from autoregressive fits "
       "(shaded when |z| &gt; 1.96).";
  h += " Traces draw at most " + std::to_string(kMaxTracePoints) +
       " points per chain (each block&#8217;s lowest and highest draw); densities are Gaussian "
       "kernel estimates with the normal-reference bandwidth, the dashed lines marking the "
       "95&#160;% interval and the solid one the median; change points, which are whole numbers, "
       "are shown as histograms. Autocorrelations are each chain&#8217;s, up to lag " +
       std::to_string(kMaxAutocorrelationLag) +
       ", the dashed band &#177;1.96/&#8730;n marking what independent draws would show.</p>\n";

  h += "<h2>Traces, distributions and autocorrelations</h2>\n";
  for (size_t i = 0; i < scalars.size(); ++i) {
    const ScalarChains& s = scalars[i];
    const size_t total = s.draws();
    // A scalar without draws gets no section, but ids follow the position in the list: if the
    // second of three has none, the sections are s1 and s3.
    if (total == 0) continue;
    h += "<section class=\"scalar\" id=\"s" + std::to_string(i + 1) + "\">\n<h3>" +
         xml_escape(s.name) + "</h3>\n";
    size_t non_finite = 0;
    for (const ScalarDraws& c : s.chains)
      non_finite += static_cast<size_t>(std::count_if(c.value.begin(), c.value.end(),
                                                      [](double v) { return !std::isfinite(v); }));
    // The note says that draws are left out of the plots, so it is written only when finite ones
    // remain. With 3 of 1000 draws not finite it reads "3 of its 1000 draws".
    if (non_finite > 0 && non_finite < total) {
      const std::string note = std::to_string(non_finite) + " of its " + std::to_string(total) +
                               " draws are not finite numbers and are left out of the plots";
      h += "<p class=\"note\">" + xml_escape(note) + ".</p>\n";
      if (warnings) warnings->push_back(visible_text(s.name) + ": " + note);
    }
    h += "<div class=\"plots\">\n";
    // The call both appends the plot to h and returns the reason when there is none. It stands
    // before the test of warnings, so the plot is drawn also when the caller wants no warnings.
    // The calls below follow the same pattern.
    if (auto why = draw_trace(h, s, in.chain_labels, in.burn_in, in.thin); why && warnings)
      warnings->push_back(visible_text(s.name) + ": trace not drawn: " + *why);
    // Both conditions are needed for a histogram: a scalar named tau[ with fractional draws gets a
    // density, and so does another scalar that happens to hold whole numbers. The density is drawn
    // inside the condition of the else branch.
    if (s.name.starts_with("tau[") && whole_numbers(s)) {
      if (auto why = draw_whole_histogram(h, s, stats[i].pooled); why && warnings)
        warnings->push_back(visible_text(s.name) + ": histogram not drawn: " + *why);
    } else if (auto why = draw_density(h, s, stats[i].pooled); why && warnings) {
      warnings->push_back(visible_text(s.name) + ": density not drawn: " + *why);
    }
    if (auto why = draw_autocorrelation(h, s); why && warnings)
      warnings->push_back(visible_text(s.name) + ": autocorrelation not drawn: " + *why);
    h += "</div>\n</section>\n";
  }
  // The solutions are optional. The breeding values get the whole input because they also need the
  // recorded animals and where those came from.
  if (in.solutions) {
    effects_section(h, *in.solutions, sources, warnings);
    breeding_values_section(h, *in.solutions, in, warnings);
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace pwsurv
