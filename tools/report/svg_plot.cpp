// The plots of the page as inline SVG: axes with round ticks, the trace of
// a chain and the kernel density of its draws.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report_parts.h"

namespace pwsurv::report_parts {

std::string printf_string(const char* format, double v, int precision) {
  char buf[64];
  if (precision >= 0)
    std::snprintf(buf, sizeof buf, format, precision, v);
  else
    std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string number(double v, int digits) {
  if (std::isnan(v)) return "n/a";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0.0) return "0";
  const double a = std::fabs(v);
  if (a < 1e-3 || a >= 1e9) return printf_string("%.*g", v, digits);
  const int magnitude = static_cast<int>(std::floor(std::log10(a)));
  return printf_string("%.*f", v, std::max(0, digits - 1 - magnitude));
}

// Pixel coordinates: two decimals are far below what a screen shows.
std::string px(double v) {
  std::string s = printf_string("%.*f", v, 2);
  if (s == "-0.00") s = "0.00";
  return s;
}

namespace {

// ------------------------- axes and plots

struct Axis {
  double lo = 0.0, hi = 1.0;  // the data range shown
  std::vector<double> ticks;
  double step = 1.0;
};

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

}  // namespace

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

}  // namespace pwsurv::report_parts
