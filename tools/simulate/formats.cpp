// The number formats of pwsurv-simulate's files and messages.
#include <cmath>
#include <cstdio>

#include "simulate_parts.h"

namespace pwsurv::simulate {

std::string format_g17(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// A number for a message, as the user would have typed it.
std::string format_short(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

// Covariate values are written with three decimals; the truth uses the value
// as written.
double round3(double x) {
  double r = std::round(x * 1000.0) / 1000.0;
  return r == 0.0 ? 0.0 : r;  // no "-0.000"
}

std::string format_cov(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", x);
  return buf;
}

}  // namespace pwsurv::simulate
