#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <ostream>
#include <sstream>
#include <variant>

#include "summary/posterior_stats.h"

namespace pwsurv {

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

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
std::vector<std::string_view> fields(std::string_view line, size_t limit = 32) {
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

bool parse_integer(std::string_view s, int64_t& v) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A number as printf writes one, "nan", "-nan" and "inf" included.
bool parse_number(std::string_view s, double& v) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The offending line, quoted and shortened, for a message; control bytes are
// shown as escapes so that a message stays one readable terminal line.
std::string quoted(std::string_view line) {
  constexpr size_t kMax = 60;
  std::string s = "\"" + visible_text(line.substr(0, kMax));
  if (line.size() > kMax) s += "...";
  return s + "\"";
}

// A line still holding a CR after its line end was taken off comes from a
// file whose lines end in CR alone: worth saying, since the whole file then
// reads as one line.
std::string cr_hint(std::string_view line) {
  return line.find('\r') == std::string_view::npos
             ? ""
             : "; the file's lines end in a bare CR (\\r), expected LF or CR LF line ends";
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<Fault> parse_coda_index(std::string_view text, const std::string& file,
                                      std::vector<CodaIndexEntry>& out) {
  out.clear();
  return for_each_line(text, [&](int ln, std::string_view line) -> std::optional<Fault> {
    const std::vector<std::string_view> f = fields(line, 3);
    if (f.empty()) return std::nullopt;
    CodaIndexEntry e;
    e.name = std::string(f[0]);
    e.line = ln;
    if (f.size() == 1) {
      out.push_back(std::move(e));  // a name alone: no draws
      return std::nullopt;
    }
    if (f.size() != 3)
      return Fault{file, ln,
                   "expected \"name first last\" (a scalar and its first and last line in "
                   "the chain file), found " +
                       quoted(line) + cr_hint(line)};
    if (!parse_integer(f[1], e.first))
      return Fault{file, ln,
                   "first: expected an integer line number, found " + quoted(f[1]) + cr_hint(line)};
    if (!parse_integer(f[2], e.last))
      return Fault{file, ln,
                   "last: expected an integer line number, found " + quoted(f[2]) + cr_hint(line)};
    const bool empty_range =
        (e.first == 0 && e.last == 0) || (e.first >= 1 && e.last == e.first - 1);
    if (empty_range) {
      e.first = 0;
      e.last = -1;
    } else if (!(e.first >= 1 && e.first <= e.last)) {
      return Fault{file, ln,
                   "expected 1 <= first <= last, found first " + std::string(f[1]) + " and last " +
                       std::string(f[2])};
    }
    out.push_back(std::move(e));
    return std::nullopt;
  });
}

std::optional<Fault> parse_coda_chain(std::string_view text, const std::string& file,
                                      CodaChain& out) {
  out = CodaChain{};
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  out.iteration.reserve(lines);
  out.value.reserve(lines);
  return for_each_line(text, [&](int ln, std::string_view line) -> std::optional<Fault> {
    const std::vector<std::string_view> f = fields(line, 2);
    int64_t it = 0;
    double v = 0.0;
    if (f.size() != 2)
      return Fault{file, ln,
                   "expected \"iteration value\" (an integer and a number), found " + quoted(line) +
                       cr_hint(line)};
    if (!parse_integer(f[0], it))
      return Fault{file, ln,
                   "iteration: expected an integer, found " + quoted(f[0]) + cr_hint(line)};
    if (!parse_number(f[1], v))
      return Fault{file, ln, "value: expected a number, found " + quoted(f[1]) + cr_hint(line)};
    out.iteration.push_back(it);
    out.value.push_back(v);
    return std::nullopt;
  });
}

std::optional<Fault> split_chain(const std::vector<CodaIndexEntry>& index, const CodaChain& chain,
                                 const std::string& index_file, const std::string& chain_file,
                                 std::vector<ScalarDraws>& out) {
  out.clear();
  const int64_t lines = static_cast<int64_t>(chain.value.size());
  const bool any_range =
      std::any_of(index.begin(), index.end(), [](const CodaIndexEntry& e) { return !e.empty(); });
  const std::string runs = "; the two files come from different runs";
  if (index.empty() && lines > 0)
    return Fault{index_file, 1,
                 "the file names no scalar, but " + chain_file + " holds " + std::to_string(lines) +
                     " values; expected \"name first last\" lines"};
  if (any_range && lines == 0)
    return Fault{
        chain_file, 1,
        "the file is empty; expected \"iteration value\" lines for the ranges of " + index_file};
  for (const CodaIndexEntry& e : index)
    if (!e.empty() && e.last > lines)
      return Fault{index_file, e.line,
                   "the range " + std::to_string(e.first) + ".." + std::to_string(e.last) + " of " +
                       visible_text(e.name) + " reaches past the " + std::to_string(lines) +
                       " lines of " + chain_file +
                       "; expected 1 <= first <= last <= " + std::to_string(lines) + runs};

  // The ranges must cover the chain's lines exactly once each: a gap, a line
  // claimed twice or lines after the last range mean the index describes
  // another chain file.
  std::vector<const CodaIndexEntry*> ranges;
  for (const CodaIndexEntry& e : index)
    if (!e.empty()) ranges.push_back(&e);
  std::stable_sort(
      ranges.begin(), ranges.end(),
      [](const CodaIndexEntry* a, const CodaIndexEntry* b) { return a->first < b->first; });
  int64_t covered = 0;  // lines 1..covered are claimed by the ranges seen so far
  const CodaIndexEntry* previous = nullptr;
  for (const CodaIndexEntry* e : ranges) {
    if (e->first <= covered)
      return Fault{index_file, e->line,
                   "the range " + std::to_string(e->first) + ".." + std::to_string(e->last) +
                       " of " + visible_text(e->name) + " overlaps the range of " +
                       visible_text(previous->name) + " (line " + std::to_string(previous->line) +
                       "); expected each line of " + chain_file + " in one range only"};
    if (e->first > covered + 1)
      return Fault{index_file, e->line,
                   "the range " + std::to_string(e->first) + ".." + std::to_string(e->last) +
                       " of " + visible_text(e->name) + " leaves lines " +
                       std::to_string(covered + 1) + ".." + std::to_string(e->first - 1) + " of " +
                       chain_file + " to no scalar; expected the ranges to cover every line"};
    covered = e->last;
    previous = e;
  }
  if (covered < lines)
    return Fault{chain_file,
                 static_cast<int>(std::min<int64_t>(covered + 1, std::numeric_limits<int>::max())),
                 "the file holds " + std::to_string(lines) + " lines, but the ranges of " +
                     index_file + " cover " + std::to_string(covered) +
                     "; expected a chain of exactly " + std::to_string(covered) + " lines" + runs};

  for (const CodaIndexEntry& e : index) {
    ScalarDraws s;
    s.name = e.name;
    if (!e.empty()) {
      s.iteration.assign(chain.iteration.begin() + (e.first - 1), chain.iteration.begin() + e.last);
      s.value.assign(chain.value.begin() + (e.first - 1), chain.value.begin() + e.last);
    }
    out.push_back(std::move(s));
  }
  return std::nullopt;
}

namespace {

const char* column_name(size_t k) {
  static const char* const kNames[] = {"name",  "mean", "sd",       "q2.5", "q50",
                                       "q97.5", "ess",  "geweke_z", "rhat"};
  return k < std::size(kNames) ? kNames[k] : "column";
}

}  // namespace

std::optional<Fault> parse_posterior(std::string_view text, const std::string& file,
                                     PosteriorTable& out) {
  out = PosteriorTable{};
  bool seen_concordance = false;
  size_t rhat_column = 8;
  auto fault = for_each_line(text, [&](int ln, std::string_view line) -> std::optional<Fault> {
    const std::vector<std::string_view> f = fields(line);
    if (ln == 1) {
      if (f.size() != 2 || f[0] != "concordance" || !parse_number(f[1], out.concordance))
        return Fault{file, ln, "expected \"concordance <C>\", found " + quoted(line)};
      seen_concordance = true;
      return std::nullopt;
    }
    if (ln == 2) {  // the header: only the position of R-hat matters
      for (size_t k = 0; k < f.size(); ++k)
        if (equals_ignoring_case(f[k], "rhat")) {
          out.has_rhat = true;
          rhat_column = k;
        }
      return std::nullopt;
    }
    if (f.empty()) return std::nullopt;
    if (f.size() < 8)
      return Fault{file, ln,
                   "expected \"name mean sd q2.5 q50 q97.5 ess geweke_z\" (and optionally "
                   "rhat), found " +
                       quoted(line)};
    double v = 0.0;
    for (size_t k = 1; k < f.size(); ++k)
      if (!parse_number(f[k], v))
        return Fault{file, ln,
                     std::string(column_name(k)) + ": expected a number, found " + quoted(f[k])};
    if (f.size() > rhat_column) {
      out.has_rhat = true;
      parse_number(f[rhat_column], v);
      out.rhat.emplace_back(std::string(f[0]), v);
    }
    return std::nullopt;
  });
  if (fault) return fault;
  if (!seen_concordance) return Fault{file, 1, "the file is empty; expected \"concordance <C>\""};
  return std::nullopt;
}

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

std::string printf_string(const char* format, double v, int precision = -1) {
  char buf[64];
  if (precision >= 0)
    std::snprintf(buf, sizeof buf, format, precision, v);
  else
    std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// A table number with about `digits` significant digits, in fixed notation
// over the usual range of the chain's scalars.
std::string number(double v, int digits) {
  if (std::isnan(v)) return "n/a";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0.0) return "0";
  const double a = std::fabs(v);
  if (a < 1e-3 || a >= 1e9) return printf_string("%.*g", v, digits);
  const int magnitude = static_cast<int>(std::floor(std::log10(a)));
  return printf_string("%.*f", v, std::max(0, digits - 1 - magnitude));
}

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "n/a";
  return printf_string("%.*f", v, decimals);
}

// Pixel coordinates: two decimals are far below what a screen shows.
std::string px(double v) {
  std::string s = printf_string("%.*f", v, 2);
  if (s == "-0.00") s = "0.00";
  return s;
}

// ------------------------- axes and plots

struct Axis {
  double lo = 0.0, hi = 1.0;  // the data range shown
  std::vector<double> ticks;
  double step = 1.0;
};

// Why a plot cannot be drawn: its numbers overflow a double, or they lie so
// close together that the scale between them underflows.
constexpr const char* kTooWide = "its draws span more than a double can hold";
constexpr const char* kTooNarrow = "its draws lie too close together to be scaled apart";

// Ticks at 1, 2 or 5 times a power of ten, about `target` of them, inside a
// range padded by `pad` of its width on each side. Fails with the reason when
// the range, its padding or the tick step is not a finite, positive number
// (values near the largest double, or closer together than the smallest).
std::variant<Axis, const char*> make_axis(double lo, double hi, double pad, int target = 5) {
  Axis ax;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(hi - lo)) return kTooWide;
  if (!(hi > lo)) {  // one value: a window around it
    double w = lo != 0.0 ? std::fabs(lo) * 0.05 : 0.5;
    if (!(lo - w < lo && hi + w > hi)) w = 0.5;  // the window underflowed
    lo -= w;
    hi += w;
    pad = 0.0;
  }
  const double width = hi - lo;
  ax.lo = lo - pad * width;
  ax.hi = hi + pad * width;
  if (!std::isfinite(ax.lo) || !std::isfinite(ax.hi) || !std::isfinite(ax.hi - ax.lo))
    return kTooWide;
  if (!(ax.hi > ax.lo)) return kTooNarrow;
  const double raw = (ax.hi - ax.lo) / target;
  const double p10 = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / p10;
  ax.step = (f < 1.5 ? 1.0 : f < 3.0 ? 2.0 : f < 7.0 ? 5.0 : 10.0) * p10;
  if (!std::isfinite(ax.step)) return kTooWide;
  if (!(ax.step > 0.0)) return kTooNarrow;
  // Ticks by count, not by repeated addition: a step below the resolution of
  // the values could otherwise never reach the end.
  const double first = std::ceil(ax.lo / ax.step);
  for (int k = 0; k <= 4 * target; ++k) {
    const double t = (first + k) * ax.step;
    if (!(t <= ax.hi + ax.step * 1e-9)) break;
    ax.ticks.push_back(std::fabs(t) < ax.step * 1e-9 ? 0.0 : t);
  }
  return ax;
}

std::string tick_label(double v, double step) {
  const double a = std::max(std::fabs(v), step);
  if (a >= 1e7 || step < 1e-5) return printf_string("%.3g", v);
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  return printf_string("%.*f", v, decimals);
}

// The frame shared by both plots.
struct Frame {
  static constexpr double kWidth = 520, kHeight = 210;
  static constexpr double kLeft = 64, kRight = 24, kTop = 12, kBottom = 40;
  Axis x, y;
  double sx(double v) const {
    return kLeft + (v - x.lo) / (x.hi - x.lo) * (kWidth - kLeft - kRight);
  }
  double sy(double v) const {
    return kHeight - kBottom - (v - y.lo) / (y.hi - y.lo) * (kHeight - kTop - kBottom);
  }
};

void open_svg(std::string& h, const char* cls, const std::string& label) {
  h += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"";
  h += cls;
  h += "\" width=\"" + px(Frame::kWidth) + "\" height=\"" + px(Frame::kHeight) +
       "\" viewBox=\"0 0 " + px(Frame::kWidth) + " " + px(Frame::kHeight) +
       "\" role=\"img\" aria-label=\"" + xml_escape(label) + "\">\n";
  h += "<title>" + xml_escape(label) + "</title>\n";
}

void draw_axes(std::string& h, const Frame& fr, const std::string& xlabel,
               const std::string& ylabel) {
  const double x0 = Frame::kLeft, x1 = Frame::kWidth - Frame::kRight;
  const double y0 = Frame::kHeight - Frame::kBottom, y1 = Frame::kTop;
  h += "<rect class=\"area\" x=\"" + px(x0) + "\" y=\"" + px(y1) + "\" width=\"" + px(x1 - x0) +
       "\" height=\"" + px(y0 - y1) + "\"/>\n";
  h += "<g class=\"axis\">\n";
  for (double t : fr.x.ticks) {
    const double x = fr.sx(t);
    h += "<line x1=\"" + px(x) + "\" y1=\"" + px(y0) + "\" x2=\"" + px(x) + "\" y2=\"" +
         px(y0 + 4) + "\"/>";
    h += "<text x=\"" + px(x) + "\" y=\"" + px(y0 + 15) + "\" text-anchor=\"middle\">" +
         tick_label(t, fr.x.step) + "</text>\n";
  }
  for (double t : fr.y.ticks) {
    const double y = fr.sy(t);
    h += "<line x1=\"" + px(x0 - 4) + "\" y1=\"" + px(y) + "\" x2=\"" + px(x0) + "\" y2=\"" +
         px(y) + "\"/>";
    h += "<text x=\"" + px(x0 - 6) + "\" y=\"" + px(y + 3.5) + "\" text-anchor=\"end\">" +
         tick_label(t, fr.y.step) + "</text>\n";
  }
  h += "<text class=\"label\" x=\"" + px((x0 + x1) / 2) + "\" y=\"" + px(Frame::kHeight - 6) +
       "\" text-anchor=\"middle\">" + xml_escape(xlabel) + "</text>\n";
  h += "<text class=\"label\" transform=\"translate(12," + px((y0 + y1) / 2) +
       ") rotate(-90)\" text-anchor=\"middle\">" + xml_escape(ylabel) + "</text>\n";
  h += "</g>\n";
}

void draw_message(std::string& h, const char* cls, const std::string& label,
                  const std::string& message) {
  open_svg(h, cls, label);
  h += "<rect class=\"area\" x=\"1\" y=\"1\" width=\"" + px(Frame::kWidth - 2) + "\" height=\"" +
       px(Frame::kHeight - 2) + "\"/>\n";
  h += "<text class=\"label\" x=\"" + px(Frame::kWidth / 2) + "\" y=\"" + px(Frame::kHeight / 2) +
       "\" text-anchor=\"middle\">" + xml_escape(message) + "</text>\n</svg>\n";
}

// Indexes of the points drawn for a trace: all finite draws when there are
// few, else the lowest and the highest draw of each of kMaxTracePoints / 2
// consecutive blocks, in chain order, so that the envelope of the chain and
// every excursion stay visible.
std::vector<size_t> trace_points(const std::vector<double>& v) {
  std::vector<size_t> finite;
  for (size_t i = 0; i < v.size(); ++i)
    if (std::isfinite(v[i])) finite.push_back(i);
  if (finite.size() <= kMaxTracePoints) return finite;
  const size_t blocks = kMaxTracePoints / 2;
  std::vector<size_t> out;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t begin = finite.size() * b / blocks, end = finite.size() * (b + 1) / blocks;
    size_t lo = finite[begin], hi = finite[begin];
    for (size_t k = begin; k < end; ++k) {
      if (v[finite[k]] < v[lo]) lo = finite[k];
      if (v[finite[k]] > v[hi]) hi = finite[k];
    }
    out.push_back(std::min(lo, hi));
    if (hi != lo) out.push_back(std::max(lo, hi));
  }
  return out;
}

// The trace of one scalar; the reason when it cannot be drawn (a box saying
// so takes its place).
std::optional<std::string> draw_trace(std::string& h, const ScalarDraws& s) {
  const std::string label = "Trace of " + s.name;
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    draw_message(h, "trace", label, "not drawn: " + why);
    return why;
  };
  const std::vector<size_t> pts = trace_points(s.value);
  if (pts.empty()) return fail("all its draws are non-finite (nan or inf)");
  double vlo = s.value[pts[0]], vhi = vlo;
  int64_t ilo = s.iteration[pts[0]], ihi = ilo;
  for (size_t i : pts) {
    vlo = std::min(vlo, s.value[i]);
    vhi = std::max(vhi, s.value[i]);
    ilo = std::min(ilo, s.iteration[i]);
    ihi = std::max(ihi, s.iteration[i]);
  }
  Frame fr;
  auto x = make_axis(static_cast<double>(ilo), static_cast<double>(ihi), 0.0);
  auto y = make_axis(vlo, vhi, 0.05);
  if (auto* why = std::get_if<const char*>(&y)) return fail(*why);
  if (auto* why = std::get_if<const char*>(&x)) return fail(std::string("its iterations: ") + *why);
  fr.x = std::get<Axis>(x);
  fr.y = std::get<Axis>(y);
  open_svg(h, "trace", label);
  draw_axes(h, fr, "iteration", s.name);
  h += "<polyline class=\"series\" points=\"";
  for (size_t k = 0; k < pts.size(); ++k) {
    if (k > 0) h += ' ';
    h += px(fr.sx(static_cast<double>(s.iteration[pts[k]]))) + "," + px(fr.sy(s.value[pts[k]]));
  }
  h += "\"/>\n</svg>\n";
  return std::nullopt;
}

// Gaussian kernel density on a grid of kGrid points, by linear binning and a
// truncated discrete convolution (O(n + grid^2)); the bandwidth is the
// normal-reference rule 0.9 min(sd, IQR / 1.34) n^(-1/5).
struct Density {
  std::vector<double> x, y;
  double bandwidth = 0.0;
};

// The estimate, or the reason it cannot be had. Every grid position is
// checked before it becomes an index: draws near the largest double, or
// closer together than the smallest, would otherwise give positions that are
// not finite.
std::variant<Density, const char*> kernel_density(const std::vector<double>& finite) {
  constexpr size_t kGrid = 512;
  Density d;
  const size_t n = finite.size();
  const auto [mn, mx] = std::minmax_element(finite.begin(), finite.end());
  if (!std::isfinite(*mx - *mn)) return kTooWide;
  const double sd = sample_sd(finite);
  const double iqr = sample_quantile(finite, 0.75) - sample_quantile(finite, 0.25);
  double spread = std::min(sd, iqr / 1.34);
  if (!(spread > 0.0) || !std::isfinite(spread)) spread = sd;
  // The sd overflows for draws beyond about 1e154 apart; a quarter of the
  // range stands in for it.
  if (!(spread > 0.0) || !std::isfinite(spread)) spread = (*mx - *mn) / 4.0;
  if (!(spread > 0.0)) spread = std::fabs(finite[0]);
  if (!(spread > 0.0)) spread = 1.0;
  d.bandwidth = 0.9 * spread * std::pow(static_cast<double>(n), -0.2);
  const double lo = *mn - 3.0 * d.bandwidth, hi = *mx + 3.0 * d.bandwidth;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(hi - lo)) return kTooWide;
  const double delta = (hi - lo) / static_cast<double>(kGrid - 1);
  if (!(delta > 0.0) || !(d.bandwidth > 0.0)) return kTooNarrow;

  std::vector<double> bins(kGrid, 0.0);
  for (double v : finite) {
    double pos = (v - lo) / delta;
    if (!(pos >= 0.0)) pos = 0.0;  // also catches NaN
    if (pos > static_cast<double>(kGrid - 1)) pos = static_cast<double>(kGrid - 1);
    const size_t j = std::min(static_cast<size_t>(pos), kGrid - 2);
    const double w = pos - static_cast<double>(j);
    bins[j] += 1.0 - w;
    bins[j + 1] += w;
  }
  // The kernel reaches 4 bandwidths, never further than the grid.
  const double reach_cells = std::ceil(4.0 * d.bandwidth / delta);
  const size_t reach =
      reach_cells < static_cast<double>(kGrid) ? static_cast<size_t>(reach_cells) : kGrid;
  std::vector<double> kernel(reach + 1);
  const double norm =
      1.0 / (static_cast<double>(n) * d.bandwidth * std::sqrt(2.0 * std::numbers::pi));
  for (size_t k = 0; k <= reach; ++k) {
    const double u = static_cast<double>(k) * delta / d.bandwidth;
    kernel[k] = norm * std::exp(-0.5 * u * u);
  }
  d.x.resize(kGrid);
  d.y.assign(kGrid, 0.0);
  for (size_t i = 0; i < kGrid; ++i) {
    d.x[i] = lo + static_cast<double>(i) * delta;
    for (size_t j = 0; j < kGrid; ++j) {
      const size_t k = i > j ? i - j : j - i;
      if (k <= reach && bins[j] != 0.0) d.y[i] += bins[j] * kernel[k];
    }
  }
  return d;
}

// The density of one scalar from its finite draws; the reason when it cannot
// be drawn (a box saying so takes its place).
std::optional<std::string> draw_density(std::string& h, const ScalarDraws& s,
                                        const ParameterSummary& st) {
  const std::string label = "Posterior density of " + s.name;
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    draw_message(h, "density", label, "not drawn: " + why);
    return why;
  };
  std::vector<double> finite;
  for (double v : s.value)
    if (std::isfinite(v)) finite.push_back(v);
  if (finite.empty()) return fail("all its draws are non-finite (nan or inf)");
  if (finite.size() < 2) return fail("it has fewer than 2 finite draws");
  const auto estimate = kernel_density(finite);
  if (auto* why = std::get_if<const char*>(&estimate)) return fail(*why);
  const Density& d = std::get<Density>(estimate);
  auto x = make_axis(d.x.front(), d.x.back(), 0.0);
  auto y = make_axis(0.0, *std::max_element(d.y.begin(), d.y.end()), 0.0);
  if (auto* why = std::get_if<const char*>(&x)) return fail(*why);
  if (auto* why = std::get_if<const char*>(&y)) return fail(*why);
  Frame fr;
  fr.x = std::get<Axis>(x);
  fr.y = std::get<Axis>(y);
  fr.y.lo = 0.0;
  fr.y.hi = fr.y.hi * 1.05;
  open_svg(h, "density", label);
  draw_axes(h, fr, s.name + "  (bandwidth " + number(d.bandwidth, 3) + ")", "density");
  std::string path = "M" + px(fr.sx(d.x.front())) + "," + px(fr.sy(0.0));
  for (size_t i = 0; i < d.x.size(); ++i)
    path += " L" + px(fr.sx(d.x[i])) + "," + px(fr.sy(d.y[i]));
  path += " L" + px(fr.sx(d.x.back())) + "," + px(fr.sy(0.0)) + " Z";
  h += "<path class=\"fill\" d=\"" + path + "\"/>\n";
  h += "<polyline class=\"series\" points=\"";
  for (size_t i = 0; i < d.x.size(); ++i) {
    if (i > 0) h += ' ';
    h += px(fr.sx(d.x[i])) + "," + px(fr.sy(d.y[i]));
  }
  h += "\"/>\n";
  // The 95 % interval and the median.
  struct Mark {
    double v;
    const char* cls;
  };
  for (const Mark& m :
       {Mark{st.q025, "interval"}, Mark{st.q50, "median"}, Mark{st.q975, "interval"}}) {
    if (!std::isfinite(m.v)) continue;
    h += "<line class=\"" + std::string(m.cls) + "\" x1=\"" + px(fr.sx(m.v)) + "\" y1=\"" +
         px(fr.sy(0.0)) + "\" x2=\"" + px(fr.sx(m.v)) + "\" y2=\"" + px(fr.sy(fr.y.hi)) + "\"/>\n";
  }
  h += "</svg>\n";
  return std::nullopt;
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

// ---------------------------------------------------------------------------
// The program

namespace {

constexpr const char* kUsage =
    "usage: pwsurv-report [--index coda_index.txt] [--chain coda_chain.txt] "
    "[--posterior posterior] [--out report.html]";

bool read_file(const std::string& name, std::string& text) {
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) return false;
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  text = ss.str();
  return true;
}

void report_fault(std::ostream& err, const Fault& f) {
  err << "pwsurv-report: " << visible_text(f.file);
  if (f.line > 0) err << ", line " << f.line;
  err << ": " << f.message << '\n';
}

// The reason of the last failed call, or a stand-in when the call set none.
std::string reason(int error) { return error != 0 ? std::strerror(error) : "write error"; }

std::optional<std::string> write_to(std::FILE* f, std::string_view text) {
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size())
    return reason(errno);
  if (std::fflush(f) != 0 || std::ferror(f)) return reason(errno);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_whole_file(const std::string& path, std::string_view text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);  // follows a symlink
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // A device or a pipe cannot be replaced by renaming; write to it directly.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return reason(errno);
    std::optional<std::string> failed = write_to(f, text);
    errno = 0;
    if (std::fclose(f) != 0 && !failed) failed = reason(errno);
    return failed;
  }
  // Through a symlink, the file it points to is replaced, not the link.
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  const std::string temporary = target.string() + ".tmp." + std::to_string(::getpid());
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return reason(errno);
  std::optional<std::string> failed = write_to(f, text);
  if (!failed && ::fsync(::fileno(f)) != 0 && errno != EINVAL) failed = reason(errno);
  errno = 0;
  if (std::fclose(f) != 0 && !failed) failed = reason(errno);
  if (!failed && fs::exists(status))  // keep the permissions of the file replaced
    fs::permissions(temporary, status.permissions(), ec);
  if (!failed && std::rename(temporary.c_str(), target.c_str()) != 0) failed = reason(errno);
  if (failed) std::remove(temporary.c_str());
  return failed;
}

bool same_file(const std::string& output, const std::string& input) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(output, ec) && fs::exists(input, ec)) {
    const bool same = fs::equivalent(output, input, ec);
    return same && !ec;
  }
  std::error_code ec_out, ec_in;
  fs::path a = fs::weakly_canonical(fs::absolute(output, ec_out), ec_out);
  fs::path b = fs::weakly_canonical(fs::absolute(input, ec_in), ec_in);
  if (ec_out || ec_in) {  // a folder on the way cannot be searched: compare the paths as written
    a = fs::absolute(output, ec).lexically_normal();
    b = fs::absolute(input, ec).lexically_normal();
  }
  return a == b;
}

int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string index_file = "coda_index.txt", chain_file = "coda_chain.txt";
  std::string posterior_file = "posterior", out_file = "report.html";
  bool posterior_named = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string key = args[i], value;
    const size_t eq = key.find('=');
    bool has_value = false;
    if (key.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
      has_value = true;
    }
    if (key == "-h" || key == "--help") {
      out << kUsage << '\n';
      return 0;
    }
    std::string* target = key == "--index"       ? &index_file
                          : key == "--chain"     ? &chain_file
                          : key == "--posterior" ? &posterior_file
                          : key == "--out"       ? &out_file
                                                 : nullptr;
    if (!target) {
      err << "pwsurv-report: unknown argument \"" << visible_text(args[i]) << "\"; " << kUsage
          << '\n';
      return 2;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        err << "pwsurv-report: " << key << " needs a file name; " << kUsage << '\n';
        return 2;
      }
      value = args[++i];
    }
    *target = value;
    if (target == &posterior_file) posterior_named = true;
  }

  // The report must never replace a file it reads.
  {
    std::error_code ec;
    const bool posterior_read = posterior_named || std::filesystem::exists(posterior_file, ec);
    const std::pair<const std::string*, const char*> inputs[] = {
        {&index_file, "the CODA index"},
        {&chain_file, "the CODA chain"},
        {posterior_read ? &posterior_file : nullptr, "the posterior table"}};
    for (const auto& [input, what] : inputs)
      if (input && same_file(out_file, *input)) {
        report_fault(
            err, {out_file, 0,
                  "--out: is the same file as " + std::string(what) + " " + visible_text(*input) +
                      ", which the report reads; expected another output file"});
        return 2;
      }
  }

  std::string text;
  std::vector<CodaIndexEntry> index;
  if (!read_file(index_file, text)) {
    report_fault(err, {index_file, 0, "cannot be read; expected the CODA index file of a run"});
    return 2;
  }
  if (auto f = parse_coda_index(text, index_file, index)) {
    report_fault(err, *f);
    return 2;
  }
  CodaChain chain;
  if (!read_file(chain_file, text)) {
    report_fault(err, {chain_file, 0, "cannot be read; expected the CODA chain file of a run"});
    return 2;
  }
  if (auto f = parse_coda_chain(text, chain_file, chain)) {
    report_fault(err, *f);
    return 2;
  }
  std::string().swap(text);
  std::vector<ScalarDraws> scalars;
  if (auto f = split_chain(index, chain, index_file, chain_file, scalars)) {
    report_fault(err, *f);
    return 2;
  }
  chain = CodaChain{};

  std::optional<PosteriorTable> posterior;
  ReportSources sources{index_file, chain_file, ""};
  if (read_file(posterior_file, text)) {
    PosteriorTable p;
    if (auto f = parse_posterior(text, posterior_file, p)) {
      report_fault(err, *f);
      return 2;
    }
    posterior = std::move(p);
    sources.posterior_file = posterior_file;
  } else if (posterior_named) {
    report_fault(err, {posterior_file, 0, "cannot be read; expected the posterior table of a run"});
    return 2;
  }

  std::vector<std::string> warnings;
  const std::string page = build_report(scalars, posterior, sources, &warnings);
  for (const std::string& w : warnings) err << "pwsurv-report: warning: " << w << '\n';
  if (auto why = write_whole_file(out_file, page)) {
    report_fault(err, {out_file, 0, "cannot write: " + *why});
    return 3;
  }
  size_t with_draws = 0;
  for (const ScalarDraws& s : scalars) with_draws += s.value.empty() ? 0 : 1;
  out << "pwsurv-report: wrote " << out_file << " (" << scalars.size() << " scalars, " << with_draws
      << " with draws)\n";
  return 0;
}

}  // namespace pwsurv
