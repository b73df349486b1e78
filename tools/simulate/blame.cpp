// A data set whose change points pwsurv's sampler could not start or move,
// blamed on the option that made it so: each option of the truth, the
// censoring and the follow-up that the user gave is put back to its default
// in turn, the others kept, and the set drawn again.
#include <charconv>

#include "simulate_parts.h"

namespace pwsurv::simulate {

namespace {

// A number as typed: the shortest text that reads back as the same double.
std::string typed(double x) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

// An option the user gave, and the request with it at its default.
struct Suspect {
  const char* option;
  bool given;
  Options with_default;
  std::string cause;     // what the given value is, for the message
  std::string expected;  // what was expected instead
  std::string fallback;  // the default, in words
};

std::vector<Suspect> suspects(const Options& o) {
  const Options d;
  std::vector<Suspect> out;
  // A number: "a smaller --rho" when the given one is above the default.
  auto number = [&](const char* option, double Options::*field, const std::string& cause,
                    const char* smaller, const char* larger) {
    Options c = o;
    c.*field = d.*field;
    out.push_back({option, o.*field != d.*field, c, cause,
                   std::string(o.*field > d.*field ? smaller : larger) + " " + option,
                   typed(d.*field)});
  };
  auto list = [&](const char* option, std::vector<double> Options::*field, const std::string& cause,
                  const std::string& expected, const std::string& fallback) {
    Options c = o;
    (c.*field).clear();
    out.push_back({option, !(o.*field).empty(), c, cause, expected, fallback});
  };
  number("--rho", &Options::rho, "a Weibull shape of " + typed(o.rho), "a smaller", "a larger");
  number("--lambda", &Options::lambda, "a Weibull scale of " + typed(o.lambda), "a smaller",
         "a larger");
  list("--multipliers", &Options::multipliers, "these hazard multipliers", "--multipliers nearer 1",
       "1.6, 0.8, 1.6, ...");
  list("--change-times", &Options::change_times, "these change times",
       "--change-times further apart, within the drawn times", "the baseline's quantiles");
  list("--fixed-effects", &Options::fixed_effects, "these fixed effects", "smaller --fixed-effects",
       "evenly up to +-0.6");
  list("--covariate-effects", &Options::covariate_effects, "these covariate effects",
       "smaller --covariate-effects", "0.3, -0.2, ...");
  number("--vara", &Options::vara, "an additive genetic variance of " + typed(o.vara), "a smaller",
         "a larger");
  list("--varr", &Options::varr, "these random-effect variances", "smaller --varr", "0.2");
  number("--censoring", &Options::censoring,
         "censoring a fraction of " + typed(o.censoring) + " on average", "a lower", "a higher");
  {
    Options c = o;
    c.follow_up = d.follow_up;
    out.push_back({"--follow-up", o.follow_up != d.follow_up, c,
                   "an end of follow-up at " + typed(o.follow_up), "a later --follow-up", "none"});
  }
  list("--td-fixed-effects", &Options::td_fixed_effects, "these time-dependent fixed effects",
       "smaller --td-fixed-effects", "evenly up to +-0.6");
  list("--td-covariate-effects", &Options::td_covariate_effects,
       "these time-dependent covariate effects", "smaller --td-covariate-effects",
       "0.3, -0.2, ...");
  list("--td-varr", &Options::td_varr, "these time-dependent random-effect variances",
       "smaller --td-varr", "0.2");
  return out;
}

}  // namespace

Fault blame_no_room(const Options& o, const NoRoom& no_room) {
  const std::vector<Suspect> all = suspects(o);
  std::string where, why;
  for (const Suspect& s : all) {
    if (!s.given) continue;
    std::optional<NoRoom> again;
    if (!std::holds_alternative<Dataset>(draw_dataset(s.with_default, again))) continue;
    where += (where.empty() ? "" : ", ") + std::string(s.option);
    why += (why.empty() ? "; the cause is " : "; or ") + s.cause + ": expected " + s.expected +
           " (with its default, " + s.fallback + ", the change points have room)";
  }
  if (where.empty()) return Fault{"change points", 0, no_room.text()};
  return Fault{where, 0, no_room.finding + why};
}

}  // namespace pwsurv::simulate
