/*
 * Turns a prior file's text into a set of priors and back, and evaluates their log densities. One
 * table ties each group's name to its kind and to the member holding its prior; the parser, the
 * printer and the searches for flat groups go through it, while the change points have no row
 * there and are handled apart. Parsing works on a copy of the starting priors and returns at the
 * first fault, so a caller gets either a full set or a fault.
 */
#include "model/priors.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace pwsurv {

namespace {

// How each group's line reads: its name, its kind's name, and its prior.
enum class Kind { normal, lognormal, variance };

// In each row of the table one member pointer is set and the other is null. Code tests `normal` to
// choose between them, so it must agree with `kind`.
struct Group {
  const char* name;
  Kind kind;
  NormalPrior Priors::*normal;
  VariancePrior Priors::*variance;
};

// The row order is also the order of priors_text's lines and of flat_groups's names. A group added
// here must be added to the names spelled out in parse_priors's unknown-group message too.
const Group kGroups[] = {
    {"rho", Kind::lognormal, &Priors::log_rho, nullptr},
    {"lambda", Kind::lognormal, &Priors::log_lambda, nullptr},
    {"multiplier", Kind::lognormal, &Priors::log_multiplier, nullptr},
    {"fixed", Kind::normal, &Priors::fixed, nullptr},
    {"covariate", Kind::normal, &Priors::covariate, nullptr},
    {"timedep", Kind::normal, &Priors::timedep, nullptr},
    {"vara", Kind::variance, nullptr, &Priors::vara},
    {"varr", Kind::variance, nullptr, &Priors::varr},
    {"tdvarr", Kind::variance, nullptr, &Priors::tdvarr},
};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::normal:
      return "normal";
    case Kind::lognormal:
      return "lognormal";
    case Kind::variance:
      return "scaled-inv-chi2";
  }
  return "";
}

// The fields are views into the caller's text and hold only while it lives. Counting '\r' as a
// blank lets lines ending in CRLF read like others; a blank line gives no fields.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// from_chars stops at the first character it can't use, so `ptr == end` refuses "2x". It does read
// "inf" and "nan", which isfinite then refuses.
bool number_of(std::string_view text, double& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(out);
}

// Without a precision, to_chars writes the fewest digits that read back to the same double, well
// within 64 characters.
std::string shortest(double x) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, ptr);
}

std::string expected_line(const Group& g) {
  if (g.kind == Kind::variance)
    return std::string("\"") + g.name + " scaled-inv-chi2 NU S2\" (NU and S2 positive) or \"" +
           g.name + " flat\"";
  return std::string("\"") + g.name + " " + kind_name(g.kind) + " MEAN SD\" (SD positive) or \"" +
         g.name + " flat\"";
}

}  // namespace

Priors flat_priors() { return Priors{}; }

// Each `false` is the flat flag, followed by mean and SD, or by nu and s2. The first three are on
// the log scale: a mean of -7 for log lambda puts the median of 1/lambda at e^7, about 1097.
Priors default_priors() {
  Priors p;
  p.log_rho = {false, 0.25, 0.5};
  p.log_lambda = {false, -7.0, 1.0};
  p.log_multiplier = {false, 0.0, 1.0};
  p.fixed = {false, 0.0, 2.0};
  p.covariate = {false, 0.0, 2.0};
  p.timedep = {false, 0.0, 2.0};
  p.vara = {false, 2.0, 0.3};
  p.varr = {false, 2.0, 0.3};
  p.tdvarr = {false, 2.0, 0.3};
  return p;
}

bool any_flat(const Priors& p) {
  for (const Group& g : kGroups)
    if (g.normal ? (p.*g.normal).flat : (p.*g.variance).flat) return true;
  return false;
}

std::string flat_groups(const Priors& p) {
  std::vector<std::string> names;
  for (const Group& g : kGroups)
    if (g.normal ? (p.*g.normal).flat : (p.*g.variance).flat) names.emplace_back(g.name);
  std::string out;
  for (size_t k = 0; k < names.size(); ++k) {
    // Of three names, k = 1 gets ", " and k = 2 gets " and "; of two, k = 1 already gets " and ".
    if (k > 0) out += k + 1 == names.size() ? " and " : ", ";
    out += names[k];
  }
  return out;
}

bool baseline_flat(const Priors& p) {
  return p.log_rho.flat && p.log_lambda.flat && p.log_multiplier.flat;
}

std::variant<Priors, Fault> parse_priors(std::string_view text, const std::string& file,
                                         const Priors& start) {
  Priors p = start;
  // 0 means not named yet, which works because line numbers start at 1.
  std::vector<int> named_at(std::size(kGroups), 0);
  int changepoints_at = 0;
  int number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // Without a final newline this passes the text's size, which ends the loop.
    at = end + 1;
    ++number;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    const std::vector<std::string_view> f = fields_of(line);
    if (f.empty()) continue;
    const auto fault = [&](const std::string& what) { return Fault{file, number, what}; };
    if (f[0] == "changepoints") {
      if (changepoints_at > 0)
        return fault("group \"changepoints\" is named again (first on line " +
                     std::to_string(changepoints_at) + ")");
      changepoints_at = number;
      const char* expected =
          "expected \"changepoints data\" (the data's range) or \"changepoints below N\" (N a "
          "whole number above 50)";
      if (f.size() == 2 && f[1] == "data") {
        p.changepoints.below = 0;
        continue;
      }
      if (f.size() != 3 || f[1] != "below")
        return fault(std::string(f.size() >= 2 ? "kind " + quote_visibly(f[1]) : "no kind") + ": " +
                     expected);
      int64_t n = 0;
      const char* end = f[2].data() + f[2].size();
      auto [ptr, ec] = std::from_chars(f[2].data(), end, n);
      // The whole field must be a whole number, so "100.5" is refused; 50 is refused too, and 51
      // is the least accepted.
      if (ec != std::errc() || ptr != end || n <= 50 || n > INT32_MAX)
        return fault("N " + quote_visibly(f[2]) + ": " + expected);
      p.changepoints.below = n;
      continue;
    }
    size_t which = std::size(kGroups);
    for (size_t k = 0; k < std::size(kGroups); ++k)
      if (f[0] == kGroups[k].name) which = k;
    if (which == std::size(kGroups))
      return fault("group " + quote_visibly(f[0]) +
                   " is not one of rho, lambda, multiplier, fixed, covariate, timedep, vara, "
                   "varr, tdvarr, changepoints");
    const Group& g = kGroups[which];
    if (named_at[which] > 0)
      return fault(std::string("group \"") + g.name + "\" is named again (first on line " +
                   std::to_string(named_at[which]) + ")");
    named_at[which] = number;
    if (f.size() >= 2 && f[1] == "flat") {
      if (f.size() != 2)
        return fault(std::string("expected nothing after \"") + g.name + " flat\", found " +
                     quote_visibly(f[2]));
      // Only the flag changes: the group's two numbers stay as they were in `start` and are
      // ignored while it is set.
      if (g.normal)
        (p.*g.normal).flat = true;
      else
        (p.*g.variance).flat = true;
      continue;
    }
    // A group accepts only its own kind: "rho normal 0 1" is a fault, since rho's kind is
    // lognormal.
    if (f.size() < 2 || f[1] != kind_name(g.kind))
      return fault((f.size() < 2 ? std::string("no kind") : "kind " + quote_visibly(f[1])) +
                   ": expected " + expected_line(g));
    if (f.size() != 4)
      return fault("expected 2 values after \"" + std::string(g.name) + " " + kind_name(g.kind) +
                   "\", found " + std::to_string(f.size() - 2) + ": " + expected_line(g));
    double first = 0.0, second = 0.0;
    const char* first_name = g.kind == Kind::variance ? "NU" : "MEAN";
    const char* second_name = g.kind == Kind::variance ? "S2" : "SD";
    if (!number_of(f[2], first) || (g.kind == Kind::variance && !(first > 0.0)))
      return fault(std::string(first_name) + " " + quote_visibly(f[2]) + ": expected " +
                   (g.kind == Kind::variance ? "a positive number" : "a finite number"));
    if (!number_of(f[3], second) || !(second > 0.0))
      return fault(std::string(second_name) + " " + quote_visibly(f[3]) +
                   ": expected a positive number");
    if (g.normal)
      p.*g.normal = {false, first, second};
    else
      p.*g.variance = {false, first, second};
  }
  return p;
}

std::string priors_text(const Priors& p) {
  std::string out;
  for (const Group& g : kGroups) {
    out += g.name;
    if (g.normal) {
      const NormalPrior& n = p.*g.normal;
      out += n.flat ? " flat"
                    : std::string(" ") + kind_name(g.kind) + " " + shortest(n.mean) + " " +
                          shortest(n.sd);
    } else {
      const VariancePrior& v = p.*g.variance;
      out += v.flat ? " flat"
                    : std::string(" ") + kind_name(g.kind) + " " + shortest(v.nu) + " " +
                          shortest(v.s2);
    }
    out += '\n';
  }
  out += p.changepoints.below > 0 ? "changepoints below " + std::to_string(p.changepoints.below)
                                  : std::string("changepoints data");
  out += '\n';
  return out;
}

// The term in log sd is dropped, so values compare only under the same prior. With mean 0 and sd
// 2, x = 4 gives z = 2 and a result of -2.
double log_density(const NormalPrior& p, double x) {
  if (p.flat) return 0.0;
  const double z = (x - p.mean) / p.sd;
  return -0.5 * z * z;
}

// With nu = 2 and s2 = 0.3 this is -2 log v - 0.3 / v, highest at v = nu s2 / (nu + 2) = 0.15.
double log_density(const VariancePrior& p, double v) {
  if (p.flat) return 0.0;
  return -(0.5 * p.nu + 1.0) * std::log(v) - 0.5 * p.nu * p.s2 / v;
}

}  // namespace pwsurv
