// Numbers as the page's tables write them.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report_parts.h"

namespace pwsurv::report_parts {

// A negative precision selects the call for a format without a *, which takes v alone.
std::string printf_string(const char* format, double v, int precision) {
  char buf[64];
  if (precision >= 0)
    std::snprintf(buf, sizeof buf, format, precision, v);
  else
    std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string number(double v, int digits) {
  if (!std::isfinite(v)) return "NA";
  if (v == 0.0) return "0";
  const double a = std::fabs(v);
  if (a < 1e-3 || a >= 1e9) return printf_string("%.*g", v, digits);
  const int magnitude = static_cast<int>(std::floor(std::log10(a)));
  // With 4 digits, 123.456 has magnitude 2 and gets one decimal, 123.5; 0.01234 has magnitude -2
  // and gets five. Digits before the point are never dropped: 12345.6 becomes 12346.
  return printf_string("%.*f", v, std::max(0, digits - 1 - magnitude));
}

std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "NA";
  return printf_string("%.*f", v, decimals);
}

}  // namespace pwsurv::report_parts
