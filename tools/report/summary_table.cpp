// The top of the page's findings: a run stopped before its end, whether the
// chains have converged, said in words, and the summary table of every
// scalar with the statistics it shows, each one that cannot be computed shown
// as NA with the reason in a note.
#include <algorithm>
#include <cmath>
#include <span>

#include "report_parts.h"

namespace pwsurv::report_parts {

std::string NaNotes::cell(const std::string& reason) {
  auto at = std::find(reasons.begin(), reasons.end(), reason);
  if (at == reasons.end()) at = reasons.insert(reasons.end(), reason);
  const std::string k = std::to_string(at - reasons.begin() + 1);
  return "<td class=\"na\" title=\"" + xml_escape(reason) + "\">NA<sup>" + k + "</sup></td>";
}

std::string NaNotes::footnote() const {
  if (reasons.empty()) return "";
  std::string h = "<p class=\"note na\">NA: not available.";
  for (size_t k = 0; k < reasons.size(); ++k)
    h += " <sup>" + std::to_string(k + 1) + "</sup>&#160;" + xml_escape(reasons[k]) + ".";
  return h + "</p>\n";
}

namespace {

// The burn-in's words, "(the first 100 iterations)", or "" when unknown.
std::string first_iterations(const std::optional<int64_t>& burn_in) {
  return burn_in ? " (the first " + std::to_string(*burn_in) + " iterations)" : "";
}

// What the draws of a scalar are like, for the reasons of its NA cells.
struct DrawFacts {
  size_t n = 0;             // draws of all chains
  size_t shortest = 0;      // the draws of the shortest chain
  size_t first = 0;         // the draws of chain 1
  bool non_finite = false;  // some draw is not a finite number
  bool first_non_finite = false;
  bool first_constant = false;  // chain 1's draws are finite and all the same
  bool huge = false;            // some draw's square overflows a double
};

DrawFacts facts_of(const ScalarChains& s) {
  DrawFacts f;
  for (size_t c = 0; c < s.chains.size(); ++c) {
    const std::vector<double>& v = s.chains[c].value;
    f.n += v.size();
    f.shortest = c == 0 ? v.size() : std::min(f.shortest, v.size());
    for (double x : v) {
      if (!std::isfinite(x)) {
        f.non_finite = true;
        if (c == 0) f.first_non_finite = true;
      } else if (std::fabs(x) > 1e154) {
        f.huge = true;
      }
    }
    if (c == 0) {
      f.first = v.size();
      f.first_constant = !f.first_non_finite && !v.empty() &&
                         std::all_of(v.begin(), v.end(), [&](double x) { return x == v[0]; });
    }
  }
  return f;
}

enum class Stat { moment, sd, ess, geweke, rhat };

constexpr const char* kNonFinite = "some of its draws are not finite numbers";
constexpr const char* kTooLarge = "its draws are too large to be computed with in double precision";

// Why a statistic of a scalar is not a finite number.
std::string why_na(const DrawFacts& f, Stat s, double v) {
  switch (s) {
    case Stat::moment:
      return f.non_finite ? kNonFinite : kTooLarge;
    case Stat::sd:
      if (f.n < 2) return "a single draw has no spread";
      return f.non_finite ? kNonFinite : kTooLarge;
    case Stat::ess:
      return f.non_finite ? kNonFinite : kTooLarge;
    case Stat::geweke:
      if (f.first < kGewekeMinDraws)
        return "Geweke's z needs at least " + std::to_string(kGewekeMinDraws) + " draws of chain 1";
      if (f.first_non_finite) return "some draws of chain 1 are not finite numbers";
      if (f.first_constant) return "the draws of chain 1 never change";
      if (f.huge) return kTooLarge;
      return "the first 10 % and the last 50 % of chain 1 each hold a single value";
    case Stat::rhat:
      if (f.shortest < 4) return "split R-hat needs at least 4 draws in every chain";
      if (f.non_finite) return kNonFinite;
      if (std::isinf(v))
        return "each half of every chain holds a single value, and not the same one: R-hat has no "
               "bound";
      return kTooLarge;
  }
  return kTooLarge;
}

// A scalar that fails a check, with the value shown for it.
struct Failing {
  std::string name;
  double value;
  std::string shown;
};

// "vara 1.310, h2 1.220 and 3 more": the worst first (`worse` orders them).
template <class Worse>
std::string worst_of(std::vector<Failing> failing, Worse worse) {
  std::stable_sort(failing.begin(), failing.end(), worse);
  const size_t shown = std::min<size_t>(failing.size(), 5);
  std::string s;
  for (size_t k = 0; k < shown; ++k)
    s += (k == 0                                      ? ""
          : k + 1 == shown && shown == failing.size() ? " and "
                                                      : ", ") +
         xml_escape(failing[k].name) + " " + failing[k].shown;
  if (failing.size() > shown) s += " and " + std::to_string(failing.size() - shown) + " more";
  return s;
}

std::string scalars_text(size_t n) { return std::to_string(n) + (n == 1 ? " scalar" : " scalars"); }

}  // namespace

void convergence_section(std::string& h, const std::vector<ScalarChains>& scalars,
                         const std::vector<ScalarStatistics>& stats, size_t chains) {
  std::vector<Failing> high_rhat, low_ess, geweke, no_geweke;
  std::vector<std::string> no_rhat, no_ess;
  size_t checked = 0;
  for (size_t i = 0; i < scalars.size(); ++i) {
    if (scalars[i].draws() == 0) continue;
    ++checked;
    const ScalarStatistics& st = stats[i];
    const std::string& name = scalars[i].name;
    // The thresholds and the rules of the run's own warning: a statistic
    // that cannot be computed fails the check.
    if (chains > 1) {
      if (std::isnan(st.rhat))
        no_rhat.push_back(name);
      else if (!(st.rhat <= kRhatLimit))
        high_rhat.push_back(
            {name, st.rhat, std::isinf(st.rhat) ? "(no bound)" : fixed(st.rhat, 3)});
    } else if (std::isnan(st.ess)) {
      no_ess.push_back(name);
    } else if (!(st.ess >= kEssLeast)) {
      low_ess.push_back({name, st.ess, fixed(st.ess, 0)});
    }
    if (std::isnan(st.geweke_z))
      no_geweke.push_back({name, 0.0, ""});
    else if (!(std::fabs(st.geweke_z) <= kGewekeLimit))
      geweke.push_back({name, std::fabs(st.geweke_z),
                        std::isinf(st.geweke_z) ? "(no bound)" : fixed(st.geweke_z, 2)});
  }
  if (checked == 0) return;
  auto names = [](const std::vector<std::string>& v) {
    std::string s;
    for (size_t k = 0; k < v.size() && k < 5; ++k) s += (k ? ", " : "") + xml_escape(v[k]);
    if (v.size() > 5) s += " and " + std::to_string(v.size() - 5) + " more";
    return s;
  };
  // "3 of the 10 scalars have", "1 of the 10 scalars has".
  auto of_the = [&](size_t n) {
    return std::to_string(n) + " of the " + std::to_string(checked) +
           (n == 1 ? " scalars has" : " scalars have");
  };
  std::vector<std::string> findings;
  if (!high_rhat.empty())
    findings.push_back(
        of_the(high_rhat.size()) +
        " a split R-hat above 1.01, so the chains disagree about them (worst: " +
        worst_of(high_rhat, [](const Failing& a, const Failing& b) { return a.value > b.value; }) +
        ")");
  if (!no_rhat.empty())
    findings.push_back(scalars_text(no_rhat.size()) + (no_rhat.size() == 1 ? " has" : " have") +
                       " no R-hat at all (see the notes under the table): " + names(no_rhat));
  if (!low_ess.empty())
    findings.push_back(
        of_the(low_ess.size()) +
        " an effective sample size under 100, too few independent draws to summarise (lowest: " +
        worst_of(low_ess, [](const Failing& a, const Failing& b) { return a.value < b.value; }) +
        ")");
  if (!no_ess.empty())
    findings.push_back(
        scalars_text(no_ess.size()) + (no_ess.size() == 1 ? " has" : " have") +
        " no effective sample size at all (see the notes under the table): " + names(no_ess));
  if (!geweke.empty())
    findings.push_back(
        scalars_text(geweke.size()) + (geweke.size() == 1 ? " has" : " have") +
        " a Geweke z of chain 1 beyond &#177;4, so the start of the chain disagrees with its end "
        "(worst: " +
        worst_of(geweke, [](const Failing& a, const Failing& b) { return a.value > b.value; }) +
        ")");

  const std::string chain_word = chains > 1 ? "These chains have" : "This chain has";
  if (!findings.empty()) {
    h += "<div class=\"verdict fail\" id=\"convergence\" role=\"alert\">\n<p><strong>" +
         chain_word + " not converged.</strong>";
    for (const std::string& f : findings) h += " " + f + ".";
    h += "</p>\n<p>The summaries, plots and breeding values below cannot be trusted: run more "
         "iterations (and a longer burn-in)";
    h += chains > 1 ? ", and compare the chains in the traces below"
                    : ", or run pwsurv-adaptive, which mixes faster, with several chains";
    h += ".</p>\n</div>\n";
    return;
  }
  h += "<p class=\"verdict pass\" id=\"convergence\"><strong>Convergence checks passed:</strong> ";
  h += chains > 1 ? "every scalar&#8217;s split R-hat over the " + std::to_string(chains) +
                        " chains is at most 1.01"
                  : std::string("every scalar has an effective sample size of 100 or more");
  h += ", and Geweke&#8217;s |z| of chain 1 is at most 4";
  if (!no_geweke.empty()) {
    std::vector<std::string> n;
    for (const Failing& f : no_geweke) n.push_back(f.name);
    h += " where it can be computed (not for " + names(n) + ": see the notes under the table)";
  }
  h += ". These checks can show that chains have not converged, not prove that they have.</p>\n";
}

void summary_section(std::string& h, const std::vector<ScalarChains>& scalars,
                     const std::vector<ScalarStatistics>& stats, size_t chains) {
  const bool show_rhat = chains > 1;
  NaNotes na;
  h += "<h2>Summary</h2>\n<table class=\"summary\">\n<thead><tr><th class=\"name\">scalar</th>"
       "<th>draws</th><th>mean</th><th>sd</th><th>2.5&#160;%</th><th>50&#160;%</th>"
       "<th>97.5&#160;%</th><th>ESS</th><th>Geweke z</th>";
  if (show_rhat) h += "<th>R-hat</th>";
  h += "</tr></thead>\n<tbody>\n";
  for (size_t i = 0; i < scalars.size(); ++i) {
    const ScalarChains& s = scalars[i];
    const ScalarStatistics& st = stats[i];
    const std::string id = "s" + std::to_string(i + 1);
    h += "<tr>";
    if (s.draws() == 0) {
      h += "<td class=\"name\">" + xml_escape(s.name) + "</td>";
      h += "<td class=\"none\" colspan=\"" + std::to_string(show_rhat ? 9 : 8) +
           "\">no samples</td></tr>\n";
      continue;
    }
    const DrawFacts facts = facts_of(s);
    // A statistic as a cell: its text when it is a finite number, else NA.
    auto stat = [&](double v, Stat which, const std::string& text, bool warn = false) {
      if (!std::isfinite(v)) return na.cell(why_na(facts, which, v));
      return warn ? "<td class=\"warn\">" + text + "</td>" : "<td>" + text + "</td>";
    };
    h += "<td class=\"name\"><a href=\"#" + id + "\">" + xml_escape(s.name) + "</a></td>";
    h += "<td>" + std::to_string(st.pooled.n) + "</td>";
    h += stat(st.pooled.mean, Stat::moment, number(st.pooled.mean, 5)) +
         stat(st.pooled.sd, Stat::sd, number(st.pooled.sd, 4));
    h += stat(st.pooled.q025, Stat::moment, number(st.pooled.q025, 5)) +
         stat(st.pooled.q50, Stat::moment, number(st.pooled.q50, 5)) +
         stat(st.pooled.q975, Stat::moment, number(st.pooled.q975, 5));
    h += stat(st.ess, Stat::ess, fixed(st.ess, 0), st.ess < kEssLeast);
    h += stat(st.geweke_z, Stat::geweke, fixed(st.geweke_z, 2), std::fabs(st.geweke_z) > 1.96);
    if (show_rhat) h += stat(st.rhat, Stat::rhat, fixed(st.rhat, 3), st.rhat > kRhatLimit);
    h += "</tr>\n";
  }
  h += "</tbody>\n</table>\n";
  h += na.footnote();
}

// "5th", "2nd", "11th": the thinning in words.
std::string ordinal(int64_t k) {
  const int64_t last = k % 10, tens = k % 100;
  const char* suffix = tens >= 11 && tens <= 13 ? "th"
                       : last == 1              ? "st"
                       : last == 2              ? "nd"
                       : last == 3              ? "rd"
                                                : "th";
  return std::to_string(k) + suffix;
}

// A run stopped before its end, said at the very top: what the page holds
// then is not what the run was asked for.
void stop_section(std::string& h, const RunStop& stop, const ReportInput& in, bool with_draws) {
  h += "<div class=\"verdict stopped\" id=\"stopped\" role=\"alert\">\n<p><strong>This run was "
       "stopped before its end</strong>, at iteration " +
       std::to_string(stop.at) + " of " + std::to_string(stop.of) + " (so says <code>" +
       xml_escape(in.sources.posterior_file) + "</code>).";
  if (with_draws)
    h += " The summaries, plots and breeding values below hold only the " +
         std::to_string(stop.samples) +
         " samples after burn-in drawn before the stop, fewer than the run was to draw; and a "
         "stopped run makes no predictions, so there is no concordance index.";
  else
    h += " It was stopped during its burn-in" + first_iterations(in.burn_in) +
         ", before it drew any sample: there is nothing to summarise or plot.";
  h += " Run it again to its end for the full analysis.</p>\n</div>\n";
}

// Why the run gave no concordance index, from what posterior says of it.
std::string why_no_concordance(const PosteriorTable& p, bool with_draws) {
  if (p.stop) return "the run was stopped before its end, and a stopped run makes no predictions";
  if (p.no_samples || !with_draws)
    return "the run had no iterations after burn-in, so its predictions are all the same and "
           "there is nothing to rank";
  return "no pair of records could be compared, the predictions were all equal, or one was not "
         "a finite number";
}

// Why there are no draws at all.
std::string why_no_samples(const ReportInput& in) {
  const std::optional<PosteriorTable>& p = in.posterior;
  if (p && p->stop)
    return "the run was stopped at iteration " + std::to_string(p->stop->at) + " of " +
           std::to_string(p->stop->of) + ", during its burn-in" + first_iterations(in.burn_in) +
           ", before it drew any sample";
  if (p && (p->no_samples || (p->run && p->run->iterations == 0)))
    return "the run had no iterations after burn-in";
  return "the chain files hold no draws after burn-in";
}

}  // namespace pwsurv::report_parts

namespace pwsurv {

ScalarStatistics scalar_statistics(const ScalarChains& s) {
  ScalarStatistics st;
  std::vector<double> pooled;
  std::vector<std::vector<double>> per_chain;
  for (const ScalarDraws& c : s.chains) {
    pooled.insert(pooled.end(), c.value.begin(), c.value.end());
    per_chain.push_back(c.value);
  }
  st.pooled = summarize(pooled);
  st.ess = st.pooled.ess;
  st.rhat = std::nan("");
  if (per_chain.size() > 1) {
    st.ess = 0.0;
    for (const std::vector<double>& x : per_chain) st.ess += effective_sample_size(x);
    st.rhat = split_rhat(per_chain);
  }
  st.geweke_z = per_chain.empty() ? std::nan("") : geweke_z(per_chain[0]);
  // Draws that are not all finite, or whose sums overflow a double, cannot be
  // summarised: what is built on those sums (the spread, the effective sample
  // size, R-hat, and Geweke's z when chain 1's draws are such) is NA with
  // them, whatever number came out.
  auto summarisable = [](std::span<const double> x) {
    return x.empty() ||
           (std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); }) &&
            std::isfinite(sample_mean(x)) && (x.size() < 2 || std::isfinite(sample_sd(x))));
  };
  const double na = std::nan("");
  if (!summarisable(pooled)) {
    if (!std::isfinite(st.pooled.mean)) st.pooled.mean = na;
    st.pooled.sd = st.pooled.ess = st.pooled.geweke_z = na;
    st.ess = st.rhat = na;
  }
  if (!per_chain.empty() && !summarisable(per_chain[0])) st.geweke_z = na;
  return st;
}

}  // namespace pwsurv
