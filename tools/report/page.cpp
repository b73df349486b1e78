// The page: a summary table, then a trace and a density plot for every
// sampled scalar, as one self-contained XHTML document.
#include <algorithm>
#include <cmath>

#include "report_parts.h"

namespace pwsurv {

using report_parts::draw_density;
using report_parts::draw_trace;
using report_parts::number;
using report_parts::printf_string;

// ---------------------------------------------------------------------------
// Writing the page

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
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
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

namespace {

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "n/a";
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
)";

std::string cell(const std::string& text, bool warn = false) {
  return warn ? "<td class=\"warn\">" + text + "</td>" : "<td>" + text + "</td>";
}

std::optional<double> rhat_of(const std::optional<PosteriorTable>& p, const std::string& name) {
  if (!p) return std::nullopt;
  for (const auto& [n, v] : p->rhat)
    if (n == name) return v;
  return std::nullopt;
}

}  // namespace

std::string build_report(const std::vector<ScalarDraws>& scalars,
                         const std::optional<PosteriorTable>& posterior,
                         const ReportSources& sources, std::vector<std::string>* warnings) {
  std::string h;
  h.reserve(64 * 1024 + scalars.size() * 48 * 1024);
  h += "<!DOCTYPE html>\n";
  h += "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\">\n<head>\n";
  h += "<meta charset=\"utf-8\"/>\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n";
  h += "<title>pwsurv posterior report</title>\n<style>";
  h += kStyle;
  h += "</style>\n</head>\n<body>\n<h1>Posterior report</h1>\n";

  size_t with_draws = 0, longest = 0;
  for (const ScalarDraws& s : scalars) {
    if (!s.value.empty()) ++with_draws;
    longest = std::max(longest, s.value.size());
  }
  h += "<p class=\"meta\">Draws from <code>" + xml_escape(sources.chain_file) +
       "</code> (index <code>" + xml_escape(sources.index_file) + "</code>)";
  if (!sources.posterior_file.empty())
    h += "; concordance" + std::string(posterior && posterior->has_rhat ? " and R-hat" : "") +
         " from <code>" + xml_escape(sources.posterior_file) + "</code>";
  h += ". " + std::to_string(scalars.size()) + " scalars, " + std::to_string(with_draws) +
       " with draws";
  if (with_draws > 0) h += ", up to " + std::to_string(longest) + " draws each";
  h += ".</p>\n";

  if (posterior) {
    h += "<p class=\"concordance\">Concordance index (Harrell&#8217;s C) of observed and "
         "predicted times: <strong>";
    h += std::isfinite(posterior->concordance) ? fixed(posterior->concordance, 4)
                                               : std::string("not available");
    h += "</strong></p>\n";
  }

  if (with_draws == 0) {
    h += "<p class=\"empty\">There are no samples: this run wrote no draws after burn-in "
         "(no sampling iterations), so there is nothing to summarise or plot.</p>\n";
    h += "</body>\n</html>\n";
    return h;
  }

  std::vector<ParameterSummary> stats;
  stats.reserve(scalars.size());
  for (const ScalarDraws& s : scalars) stats.push_back(summarize(s.value));
  const bool show_rhat = posterior && posterior->has_rhat;

  h += "<h2>Summary</h2>\n<table class=\"summary\">\n<thead><tr><th class=\"name\">scalar</th>"
       "<th>draws</th><th>mean</th><th>sd</th><th>2.5&#160;%</th><th>50&#160;%</th>"
       "<th>97.5&#160;%</th><th>ESS</th><th>Geweke z</th>";
  if (show_rhat) h += "<th>R-hat</th>";
  h += "</tr></thead>\n<tbody>\n";
  for (size_t i = 0; i < scalars.size(); ++i) {
    const ScalarDraws& s = scalars[i];
    const ParameterSummary& st = stats[i];
    const std::string id = "s" + std::to_string(i + 1);
    h += "<tr>";
    if (s.value.empty()) {
      h += "<td class=\"name\">" + xml_escape(s.name) + "</td>";
      h += "<td class=\"none\" colspan=\"" + std::to_string(show_rhat ? 9 : 8) +
           "\">no samples</td></tr>\n";
      continue;
    }
    h += "<td class=\"name\"><a href=\"#" + id + "\">" + xml_escape(s.name) + "</a></td>";
    h += cell(std::to_string(st.n));
    h += cell(number(st.mean, 5)) + cell(number(st.sd, 4));
    h += cell(number(st.q025, 5)) + cell(number(st.q50, 5)) + cell(number(st.q975, 5));
    h += cell(fixed(st.ess, 0), std::isfinite(st.ess) && st.ess < 100.0);
    h += cell(fixed(st.geweke_z, 2), std::isfinite(st.geweke_z) && std::fabs(st.geweke_z) > 1.96);
    if (show_rhat) {
      const std::optional<double> r = rhat_of(posterior, s.name);
      h += r ? cell(fixed(*r, 3), std::isfinite(*r) && *r > 1.1) : cell("n/a");
    }
    h += "</tr>\n";
  }
  h += "</tbody>\n</table>\n";
  h += "<p class=\"note\">Statistics use every draw. ESS: effective sample size by Geyer&#8217;s "
       "initial monotone sequence (shaded below 100). Geweke z: mean of the first 10&#160;% of "
       "the draws against the last 50&#160;%, with spectral variances from autoregressive fits "
       "(shaded when |z| &gt; 1.96).";
  if (show_rhat) h += " R-hat from the posterior file (shaded above 1.1).";
  h += " Traces draw at most " + std::to_string(kMaxTracePoints) +
       " points (each block&#8217;s lowest and highest draw); densities are Gaussian kernel "
       "estimates with the normal-reference bandwidth, the dashed lines marking the 95&#160;% "
       "interval and the solid one the median.</p>\n";

  h += "<h2>Traces and densities</h2>\n";
  for (size_t i = 0; i < scalars.size(); ++i) {
    const ScalarDraws& s = scalars[i];
    if (s.value.empty()) continue;
    h += "<section class=\"scalar\" id=\"s" + std::to_string(i + 1) + "\">\n<h3>" +
         xml_escape(s.name) + "</h3>\n";
    const size_t non_finite = static_cast<size_t>(
        std::count_if(s.value.begin(), s.value.end(), [](double v) { return !std::isfinite(v); }));
    if (non_finite > 0 && non_finite < s.value.size()) {
      const std::string note = std::to_string(non_finite) + " of its " +
                               std::to_string(s.value.size()) +
                               " draws are non-finite (nan or inf) and left out of the plots";
      h += "<p class=\"note\">" + xml_escape(note) + ".</p>\n";
      if (warnings) warnings->push_back(visible_text(s.name) + ": " + note);
    }
    h += "<div class=\"plots\">\n";
    if (auto why = draw_trace(h, s); why && warnings)
      warnings->push_back(visible_text(s.name) + ": trace not drawn: " + *why);
    if (auto why = draw_density(h, s, stats[i]); why && warnings)
      warnings->push_back(visible_text(s.name) + ": density not drawn: " + *why);
    h += "</div>\n</section>\n";
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace pwsurv
