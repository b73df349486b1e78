// The page's section on the priors in force, as pwsurv-adaptive's posterior
// file names them.
#include "report_parts.h"
#include "summary/prior_information.h"
#include "summary/prior_meaning.h"

namespace pwsurv::report_parts {

// Appends to `h` and leaves what it already holds; `scalars` serves only the check of the draws
// against the priors, and `warnings` may be null.
void priors_section(std::string& h, const Priors& priors, const std::vector<ScalarChains>& scalars,
                    std::vector<std::string>* warnings) {
  h += "<h2>Priors</h2>\n<table class=\"summary priors\">\n<tr><th class=\"name\">group</th>"
       "<th class=\"name\">prior</th><th class=\"text\">what it means on the hazard&#8217;s "
       "scale</th></tr>\n";
  for (const PriorMeaning& m : prior_meanings(priors))
    h += "<tr><td class=\"name\">" + xml_escape(m.group) + "</td><td class=\"name\">" +
         xml_escape(m.prior) + "</td><td class=\"text\">" + xml_escape(m.meaning) + "</td></tr>\n";
  h += "</table>\n";
  std::vector<PriorCheck> checks;
  for (const ScalarChains& s : scalars) {
    // One vector of draws per chain, copied so that `scalars` stays untouched; the chains are kept
    // apart, not pooled.
    std::vector<std::vector<double>> per_chain;
    for (const ScalarDraws& c : s.chains) per_chain.push_back(c.value);
    // A scalar for which the check returns nothing adds no entry, so `checks` can be shorter than
    // `scalars`, or empty.
    if (auto c = prior_check(s.name, priors, per_chain)) checks.push_back(std::move(*c));
  }
  h += "<p class=\"note\">The density plots draw each scalar&#8217;s prior under its posterior "
       "(grey), on the posterior&#8217;s axes; a flat prior draws nothing.</p>\n";
  // One text covers all the checks: escaped and closed with a full stop on the page, raw in
  // `warnings`.
  if (auto w = prior_information_warning(checks)) {
    h += "<p class=\"empty\">" + xml_escape(*w) + ".</p>\n";
    if (warnings) warnings->push_back(*w);
  }
}

}  // namespace pwsurv::report_parts
