/*
 * Puts each group's prior into a sentence about hazards, hazard ratios or standard deviations. For
 * each entry of kSubjects, prior_meanings cuts the prior's text out of priors_text and has
 * meaning_of turn the 95 % interval from prior_interval into words. The changepoints row has no
 * such interval and is added by hand at the end.
 */
#include "summary/prior_meaning.h"

#include <cmath>
#include <cstdio>

#include "summary/scalar_priors.h"

namespace pwsurv {

namespace {

// What 95 % of the prior mass covers, for each group: the quantity named,
// and whether it is the square root of the variance (the SD of log hazard).
struct Subject {
  // Serves as the key for group_prior and as the first word of the group's line in priors_text, so
  // it must match both spellings.
  const char* group;
  const char* what;
  const char* unit;  // after the interval
};

const Subject kSubjects[] = {
    {"rho", "rho, the shape of the baseline,", ""},
    {"lambda", "1/lambda, the baseline's characteristic time,", " days"},
    {"multiplier", "each piece's multiplier of the baseline hazard (rhop[k], k from 2)", ""},
    {"fixed", "the hazard ratio of each fixed level to its effect's reference level", ""},
    {"covariate", "the hazard ratio of one unit of each covariate", ""},
    {"timedep",
     "the hazard ratio of each time-dependent fixed level to its reference level, and of one "
     "unit of each time-dependent covariate,",
     ""},
    {"vara", "the genetic SD of log hazard (the square root of vara)", ""},
    {"varr",
     "the SD of log hazard across the levels of each random effect (the square root of varr)", ""},
    {"tdvarr",
     "the SD of log hazard across the levels of each time-dependent random effect (the square "
     "root of tdvarr)",
     ""},
};

std::string between(double lo, double hi) {
  return "between " + readable_number(lo) + " and " + readable_number(hi);
}

std::string meaning_of(const Subject& subject, const ScalarPrior& s) {
  if (s.flat) return "flat (improper): no information of its own; the data alone inform it";
  const ValueInterval v = prior_interval(s);
  std::string out = std::string("95 % of the prior mass puts ") + subject.what + " ";
  switch (s.kind) {
    case ScalarPrior::Kind::lognormal:
      // 1/lambda's interval is lambda's turned over.
      if (std::string_view(subject.group) == "lambda")
        return out + between(1.0 / v.hi, 1.0 / v.lo) + subject.unit;
      return out + between(v.lo, v.hi) + subject.unit;
    case ScalarPrior::Kind::normal:
      // A normal prior is on the log of the hazard ratio, so its ends are exponentiated: mean 0
      // and sd 1 give -1.96 to 1.96, hence between 0.141 and 7.1.
      return out + between(std::exp(v.lo), std::exp(v.hi));
    case ScalarPrior::Kind::variance:
      // The square root keeps order, so the ends of the variance's interval are also the ends of
      // the SD's, with the same mass between them.
      return out + between(std::sqrt(v.lo), std::sqrt(v.hi)) + " (" + subject.group + " " +
             between(v.lo, v.hi) + ")";
    case ScalarPrior::Kind::none:
      break;
  }
  return out;
}

}  // namespace

std::string readable_number(double x) {
  char buf[64];
  // From 100 up, %.3g could switch to an exponent: 1234.6 would print as 1.23e+03 instead of 1235.
  std::snprintf(buf, sizeof buf, std::fabs(x) >= 100.0 ? "%.0f" : "%.3g", x);
  return buf;
}

std::vector<PriorMeaning> prior_meanings(const Priors& p) {
  std::vector<PriorMeaning> out;
  // The added line break lets the first line be found like the others, and stops "varr" from
  // matching inside "tdvarr".
  const std::string text = "\n" + priors_text(p);
  for (const Subject& subject : kSubjects) {
    // The group's line of the prior file's form, "group rest".
    const std::string head = std::string("\n") + subject.group + " ";
    // From "\nrho lognormal 0.25 0.5\n" this skips the 5 characters of the head and stops before
    // the next line break, leaving "lognormal 0.25 0.5". Each group needs its line in the text.
    const size_t at = text.find(head) + head.size();
    const std::string prior = text.substr(at, text.find('\n', at) - at);
    out.push_back({subject.group, prior, meaning_of(subject, group_prior(subject.group, p))});
  }
  // Zero or less means no upper limit was set, which the row shows as "data".
  const int64_t below = p.changepoints.below;
  out.push_back({"changepoints", below > 0 ? "below " + std::to_string(below) : "data",
                 std::string("uniform over the whole-number positions more than 50 apart, from 0 "
                             "and from the largest time") +
                     (below > 0 ? ", at " + std::to_string(below) + " or below" : "")});
  return out;
}

}  // namespace pwsurv
