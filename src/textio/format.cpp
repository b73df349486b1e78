#include "textio/format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace pwsurv {

namespace {

void append_right(std::string& out, int w, std::string_view s) {
  if (static_cast<int>(s.size()) < w) out.append(w - s.size(), ' ');
  out.append(s);
}

// NaN and infinities by name, as they fit in a field of w characters; returns
// false for a finite value.
bool append_special(std::string& out, int w, double v) {
  if (!std::isnan(v) && !std::isinf(v)) return false;
  std::string_view name;
  if (std::isnan(v))
    name = "NaN";
  else if (v > 0)
    name = w >= 8 ? "Infinity" : "Inf";
  else
    name = w >= 9 ? "-Infinity" : "-Inf";
  if (static_cast<int>(name.size()) > w)
    out.append(w, '*');
  else
    append_right(out, w, name);
  return true;
}

}  // namespace

void append_int(std::string& out, int w, long long value) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%lld", value);
  if (n > w)
    out.append(w, '*');
  else
    append_right(out, w, std::string_view(buf, n));
}

void append_fixed(std::string& out, int w, int d, double value) {
  if (append_special(out, w, value)) return;
  // glibc prints the exact binary value rounded to nearest, ties to even.
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.*f", d, value);
  std::string_view s(buf, n);
  std::string shortened;
  if (n > w) {  // drop the optional leading zero of "0.xx" or "-0.xx"
    size_t zero = s[0] == '-' ? 1 : 0;
    if (s.size() > zero + 1 && s[zero] == '0' && s[zero + 1] == '.') {
      shortened = std::string(s.substr(0, zero)) + std::string(s.substr(zero + 1));
      s = shortened;
    }
  }
  if (static_cast<int>(s.size()) > w)
    out.append(w, '*');
  else
    append_right(out, w, s);
}

std::string list_double(double v) {
  std::string out;
  if (append_special(out, 25, v)) return out;
  double m = std::fabs(v);
  char buf[64];
  int n;
  // Fixed form from 0.1 (as the double nearest to it) up to below 1e17,
  // with 17 significant digits; zero has 16 zeros after the point.
  if (m == 0 || (m >= 0.1 && m < 1e17)) {
    int decimals;
    if (m == 0) {
      decimals = 16;
    } else if (m < 1) {
      decimals = 17;
    } else {
      unsigned long long whole = static_cast<unsigned long long>(m);
      int digits = 0;
      for (; whole > 0; whole /= 10) ++digits;
      decimals = 17 - digits;
    }
    n = std::snprintf(buf, sizeof buf, "%#.*f", decimals, v);
    append_right(out, 20, std::string_view(buf, n));
    out.append(5, ' ');
    return out;
  }
  // Exponent form: d.dddddddddddddddd E sign and three exponent digits.
  n = std::snprintf(buf, sizeof buf, "%.16E", v);
  char* e = std::strchr(buf, 'E');
  int exponent = std::atoi(e + 1);
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
  std::string s(buf, e - buf);
  s += tail;
  append_right(out, 25, s);
  return out;
}

std::string list_int(long long value) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%11lld", value);
  return std::string(buf, n);
}

void ListLine::item(bool is_text) {
  if (!any_ || !(is_text && last_text_)) line_ += ' ';
  any_ = true;
  last_text_ = is_text;
}

ListLine& ListLine::text(std::string_view s) {
  item(true);
  line_ += s;
  return *this;
}

ListLine& ListLine::integer(long long v) {
  item(false);
  line_ += list_int(v);
  return *this;
}

ListLine& ListLine::real(double v) {
  item(false);
  line_ += list_double(v);
  return *this;
}

const std::string& ListLine::str() {
  if (!closed_) {
    if (!any_) line_ += ' ';
    line_ += '\n';
    closed_ = true;
  }
  return line_;
}

}  // namespace pwsurv
