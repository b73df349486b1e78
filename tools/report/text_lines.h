// Reading the text of the run's files, shared by the readers of
// pwsurv-report: lines, fields and numbers as the runs write them, and the
// quoting of an offending line in a message.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

namespace pwsurv::report_text {

// ---------------------------------------------------------------------------
// Reading text

// Calls fn(line_number, line) for every line; a CR before the LF belongs to
// the line end, and a final LF does not start another line.
template <class Fn>
std::optional<Fault> for_each_line(std::string_view text, Fn fn) {
  int number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto fault = fn(++number, line)) return fault;
    pos = next;
  }
  return std::nullopt;
}

// Blank- or tab-separated fields, at most `limit` + 1 of them (one more than
// any caller accepts, so a line with too many fields is still recognised).
inline std::vector<std::string_view> fields(std::string_view line, size_t limit = 32) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size() && out.size() <= limit) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole field as an integer or a number (as printf writes one, "nan",
// "-nan" and "inf" included); one leading '+' is allowed.
template <class T>
bool parse_value(std::string_view s, T& v) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A number of the posterior or solutions file, where NA stands for none.
inline bool parse_or_na(std::string_view s, double& v) {
  if (s == "NA") {
    v = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return parse_value(s, v);
}

// The offending line, quoted and shortened, for a message; control bytes are
// shown as escapes so that a message stays one readable terminal line.
inline std::string quoted(std::string_view line) {
  constexpr size_t kMax = 60;
  std::string s = "\"" + visible_text(line.substr(0, kMax));
  if (line.size() > kMax) s += "...";
  return s + "\"";
}

// A line still holding a CR after its line end was taken off comes from a
// file whose lines end in CR alone: worth saying, since the whole file then
// reads as one line.
inline std::string cr_hint(std::string_view line) {
  return line.find('\r') == std::string_view::npos
             ? ""
             : "; the file's lines end in a bare CR (\\r), expected LF or CR LF line ends";
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace pwsurv::report_text
