// The page: a summary table, then the plots of every sampled scalar, the
// effects and the breeding values, as one self-contained XHTML document.
#include <algorithm>
#include <cmath>

#include "report_parts.h"

namespace pwsurv {

using report_parts::breeding_values_section;
using report_parts::draw_autocorrelation;
using report_parts::draw_caterpillar;
using report_parts::draw_density;
using report_parts::draw_trace;
using report_parts::draw_value_histogram;
using report_parts::draw_whole_histogram;
using report_parts::effects_section;
using report_parts::fixed;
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
  // The loop header does not advance i: each branch moves it past what it consumed, one byte or a
  // whole sequence.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Both kinds of quote are replaced too, so the result can stand in an attribute value as well
    // as in element text.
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
    // The length is tested before any following byte is read, so a lead byte at the very end of
    // the text, such as a final 0xC3, becomes '?' without reading past the end.
    bool ok = len > 0 && i + len <= text.size();
    // Each following byte must have the bit pattern 10xxxxxx; the first that does not ends the
    // loop.
    for (size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      // Only the lead byte is replaced and the next one is looked at afresh, so the bytes C3 41
      // give "?A" and the letter survives.
      out += '?';
      ++i;
    }
  }
  return out;
}

namespace {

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
svg .prior { fill: none; stroke: #888; stroke-width: 1; stroke-dasharray: 5 2; }
table.summary td.text { text-align: left; }
table.priors th { text-align: left; }
table.priors td.name { white-space: nowrap; }
))";

}  // namespace

// The form for a single chain: each scalar is wrapped as one with one chain and handed to the
// general build_report, so both forms share one layout. The fields not set here, such as burn_in
// and solutions, keep the defaults of ReportInput.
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

// Builds the page from top to bottom by appending to one string, which the section and plot
// functions extend in turn; their order here is their order on the page. A plot that cannot be
// drawn does not stop the page: its reason goes to warnings, which may be null. Without any draws
// the page ends early, before the summary, the plots and the effects.
std::string build_report(const ReportInput& in, std::vector<std::string>* warnings) {
  const std::vector<ScalarChains>& scalars = in.scalars;
  const std::optional<PosteriorTable>& posterior = in.posterior;
  const ReportSources& sources = in.sources;
  // The largest number of chains of any scalar, 0 when there are no scalars; a value above 1
  // switches the wording to several chains.
  size_t chains = 0;
  for (const ScalarChains& s : scalars) chains = std::max(chains, s.chains.size());
  std::string h;
  // A rough size to spare reallocations, not a limit: 10 scalars with 2 chains reserve 64 + 10 *
  // (40 + 48) = 944 KiB.
  h.reserve(64 * 1024 + scalars.size() * (40 + 24 * chains) * 1024);
  h += "<!DOCTYPE html>\n";
  h += "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\">\n<head>\n";
  h += "<meta charset=\"utf-8\"/>\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n";
  h += "<title>pwsurv posterior report</title>\n<style>";
  // Goes in unescaped. XML reads the content of a style element as ordinary markup, so kStyle must
  // stay free of & and <.
  h += kStyle;
  h += "</style>\n</head>\n<body>\n<h1>Posterior report</h1>\n";

  // with_draws counts scalars, while longest is the length of one chain: two chains of 500 draws
  // give 500 here, though s.draws() is 1000.
  size_t with_draws = 0, longest = 0;
  for (const ScalarChains& s : scalars) {
    if (s.draws() > 0) ++with_draws;
    for (const ScalarDraws& c : s.chains) longest = std::max(longest, c.value.size());
  }
  // A stopped run first: every number below depends on it.
  if (posterior && posterior->stop)
    report_parts::stop_section(h, *posterior->stop, in, with_draws > 0);
  // Runs parallel to scalars, with an entry also for a scalar without draws, so that the plot loop
  // can use stats[i] for scalars[i]. It stays empty when no scalar has draws, and the page then
  // returns before using it.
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
    // The same in.burn_in goes to draw_trace below, so this sentence and the iterations on the
    // traces must go on describing the same count.
    if (in.burn_in)
      h += " Burn-in: " + std::to_string(*in.burn_in) + " iterations (from " +
           xml_escape(sources.burn_in_from) + "); the traces count iterations from the start.";
    else
      h += " The burn-in is unknown (no parameter file found; give --burn-in or --param): the "
           "traces count iterations after burn-in.";
    // Written whether or not the burn-in is known. With a burn-in of 1000 and thin 10, sample 3 is
    // iteration 1000 + 30 = 1030.
    if (in.thin > 1)
      h += " The run kept every " + report_parts::ordinal(in.thin) +
           " iteration after burn-in (from " + xml_escape(sources.thin_from) +
           "): sample s is iteration burn-in + " + std::to_string(in.thin) + "&#160;s.";
  }
  h += "</p>\n";
  for (const std::string& note : in.notes) h += "<p class=\"empty\">" + xml_escape(note) + "</p>\n";

  if (posterior) {
    // Special characters are written as numeric references such as &#8217; because XML itself
    // defines only five named entities.
    h += "<p class=\"concordance\">Concordance index (Harrell&#8217;s C) of observed and "
         "predicted times: <strong>";
    // The strong element is already open here. When the index is not finite, the text closes it
    // after "not available", gives the reason in plain weight and opens an empty one, so that the
    // closing tag that follows has its partner in both cases.
    h += std::isfinite(posterior->concordance)
             ? fixed(posterior->concordance, 4)
             : "not available</strong> (" +
                   xml_escape(report_parts::why_no_concordance(*posterior, with_draws > 0)) +
                   ")<strong>";
    h += "</strong></p>\n";
  }

  // Stands before the exit for a page without draws, so the priors are shown even when there are
  // no samples.
  if (posterior && posterior->priors_named)
    report_parts::priors_section(h, posterior->priors, scalars, warnings);

  if (with_draws == 0) {
    // Closes the document itself and returns; whatever must appear on a page without samples has
    // to be written above this point.
    h +=
        "<p class=\"empty\">There are no samples: " + xml_escape(report_parts::why_no_samples(in)) +
        ", so there is nothing to summarise or plot.</p>\n";
    h += "</body>\n</html>\n";
    return h;
  }

  report_parts::summary_section(h, scalars, stats, chains);
  // The shading limits in this note (1.01, 100 and 1.96) are written out as text, so a change to
  // the shading of the table must be repeated here. The number of trace points and the largest lag
  // come from their constants and follow by themselves.
  h += "<p class=\"note\">Statistics use every draw";
  if (chains > 1)
    h += " of every chain, pooled: the mean, sd and quantiles are those of all draws together; the "
         "ESS is the sum of the chains&#8217; own; Geweke z is chain 1&#8217;s; R-hat is the "
         "split-chain potential scale reduction over the chains (shaded above 1.01)";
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
  // The section id comes from the place in the list, counting skipped scalars: if the second of
  // three has no draws, the page holds s1 and s3.
  for (size_t i = 0; i < scalars.size(); ++i) {
    const ScalarChains& s = scalars[i];
    const size_t total = s.draws();
    if (total == 0) continue;
    h += "<section class=\"scalar\" id=\"s" + std::to_string(i + 1) + "\">\n<h3>" +
         xml_escape(s.name) + "</h3>\n";
    size_t non_finite = 0;
    for (const ScalarDraws& c : s.chains)
      non_finite += static_cast<size_t>(std::count_if(c.value.begin(), c.value.end(),
                                                      [](double v) { return !std::isfinite(v); }));
    // Only for a mixture, such as 3 nan draws among 1000. When no draw is finite there is nothing
    // left to plot, and a note about some being left out would mislead.
    if (non_finite > 0 && non_finite < total) {
      // One text for two readers: escaped for the page, and with the scalar's name in front for
      // the warnings.
      const std::string note = std::to_string(non_finite) + " of its " + std::to_string(total) +
                               " draws are not finite numbers and are left out of the plots";
      h += "<p class=\"note\">" + xml_escape(note) + ".</p>\n";
      if (warnings) warnings->push_back(visible_text(s.name) + ": " + note);
    }
    h += "<div class=\"plots\">\n";
    // Stays empty unless the posterior file names its priors; draw_density then receives a null
    // pointer in place of a prior.
    std::optional<ScalarPrior> prior;
    if (posterior && posterior->priors_named) prior = scalar_prior(s.name, posterior->priors);
    // The plot functions append to h and return a reason when they could not draw. The call stands
    // in the initialiser of the if, so it runs even when warnings is null; only the reason is then
    // dropped.
    if (auto why = draw_trace(h, s, in.chain_labels, in.burn_in, in.thin); why && warnings)
      warnings->push_back(visible_text(s.name) + ": trace not drawn: " + *why);
    // The name alone does not decide: a tau[ scalar whose draws do not pass whole_numbers gets a
    // density like any other scalar.
    if (s.name.starts_with("tau[") && whole_numbers(s)) {
      if (auto why = draw_whole_histogram(h, s, stats[i].pooled); why && warnings)
        warnings->push_back(visible_text(s.name) + ": histogram not drawn: " + *why);
    } else if (auto why = draw_density(h, s, stats[i].pooled, prior ? &*prior : nullptr);
               why && warnings) {
      // The density itself is drawn in the condition of the else-if, so this body runs only when
      // that call gave a reason and there is a list to take it.
      warnings->push_back(visible_text(s.name) + ": density not drawn: " + *why);
    }
    if (auto why = draw_autocorrelation(h, s); why && warnings)
      warnings->push_back(visible_text(s.name) + ": autocorrelation not drawn: " + *why);
    h += "</div>\n</section>\n";
  }
  // Both sections read the same solutions and come after the plots of all scalars; without
  // solutions the page simply ends here.
  if (in.solutions) {
    effects_section(h, *in.solutions, sources, warnings);
    breeding_values_section(h, *in.solutions, in, warnings);
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace pwsurv
