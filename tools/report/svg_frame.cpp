// The frame of the page's SVG plots.
#include "svg_frame.h"

#include <algorithm>
#include <cmath>

namespace pwsurv::report_parts {

// Pixel coordinates: two decimals are far below what a screen shows.
std::string px(double v) {
  // The comparison is made on the formatted text because the sign outlives rounding: -0.003 prints
  // as "-0.00", and only the text shows that it became zero.
  std::string s = printf_string("%.*f", v, 2);
  if (s == "-0.00") s = "0.00";
  return s;
}

// For example, 0 to 37 with target 5 gives raw = 7.4, p10 = 1 and f = 7.4, so the step is 10 and
// the ticks are 0, 10, 20 and 30. Callers must look for the reason string before taking the Axis
// out of the variant.
std::variant<Axis, const char*> make_axis(double lo, double hi, double pad, int target) {
  Axis ax;
  // The difference is tested too, since two finite ends can lie further apart than the largest
  // double: -1e308 to 1e308 overflows.
  if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(hi - lo)) return kTooWide;
  if (!(hi > lo)) {  // one value: a window around it
    // A single value of 20 gets w = 1 and so the axis 19 to 21; zero has no magnitude to scale by
    // and gets -0.5 to 0.5. The window replaces the padding.
    double w = lo != 0.0 ? std::fabs(lo) * 0.05 : 0.5;
    if (!(lo - w < lo && hi + w > hi)) w = 0.5;  // the window underflowed
    lo -= w;
    hi += w;
    pad = 0.0;
  }
  const double width = hi - lo;
  ax.lo = lo - pad * width;
  ax.hi = hi + pad * width;
  // Padding can overflow a range that was finite before it, so the ends and their distance are
  // tested again.
  if (!std::isfinite(ax.lo) || !std::isfinite(ax.hi) || !std::isfinite(ax.hi - ax.lo))
    return kTooWide;
  if (!(ax.hi > ax.lo)) return kTooNarrow;
  const double raw = (ax.hi - ax.lo) / target;
  // For a range of a few subnormals p10 underflows to 0. Then f is infinite or NaN, the last
  // choice below is taken and the step is 0, which is returned as kTooNarrow.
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
    // The tolerance keeps a tick that belongs on the upper end but lands just past it by rounding,
    // as 3 * 0.1 is slightly above 0.3.
    if (!(t <= ax.hi + ax.step * 1e-9)) break;
    ax.ticks.push_back(std::fabs(t) < ax.step * 1e-9 ? 0.0 : t);
  }
  return ax;
}

std::string tick_label(double v, double step) {
  const double a = std::max(std::fabs(v), step);
  if (a >= 1e7 || step < 1e-5) return printf_string("%.3g", v);
  // A step of 0.05 gives -log10 = 1.3 and so 2 decimals, a step of 20 gives none. Subtracting 1e-9
  // stops a step such as 0.01 from gaining a decimal when its logarithm comes out a hair above 2.
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  return printf_string("%.*f", v, decimals);
}

// The element is left open: the caller appends the content and then the closing tag. The label is
// escaped, cls is written as it stands.
void open_svg(std::string& h, const char* cls, const std::string& label, const Frame& fr) {
  h += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"";
  h += cls;
  h += "\" width=\"" + px(fr.width) + "\" height=\"" + px(fr.height) + "\" viewBox=\"0 0 " +
       px(fr.width) + " " + px(fr.height) + "\" role=\"img\" aria-label=\"" + xml_escape(label) +
       "\">\n";
  h += "<title>" + xml_escape(label) + "</title>\n";
}

void draw_axes(std::string& h, const Frame& fr, const std::string& xlabel,
               const std::string& ylabel) {
  const double x0 = fr.left, x1 = fr.width - fr.right;
  // SVG's y grows downwards, so y0, the bottom edge, is the larger number. The default frame gives
  // y0 = 170 and y1 = 12, a plot area 158 high.
  const double y0 = fr.height - fr.bottom, y1 = fr.top;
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
    // SVG places text by its baseline; 3.5 further down centres the digits on the tick.
    h += "<text x=\"" + px(x0 - 6) + "\" y=\"" + px(y + 3.5) + "\" text-anchor=\"end\">" +
         tick_label(t, fr.y.step) + "</text>\n";
  }
  h += "<text class=\"label\" x=\"" + px((x0 + x1) / 2) + "\" y=\"" + px(fr.height - 6) +
       "\" text-anchor=\"middle\">" + xml_escape(xlabel) + "</text>\n";
  h += "<text class=\"label\" transform=\"translate(12," + px((y0 + y1) / 2) +
       ") rotate(-90)\" text-anchor=\"middle\">" + xml_escape(ylabel) + "</text>\n";
  h += "</g>\n";
}

void draw_message(std::string& h, const char* cls, const std::string& label,
                  const std::string& message, const Frame& fr) {
  // Unlike open_svg, this writes a whole element with its closing tag, so a caller must not close
  // it again. Only the frame's size is used, so the axes need not be set.
  open_svg(h, cls, label, fr);
  h += "<rect class=\"area\" x=\"1\" y=\"1\" width=\"" + px(fr.width - 2) + "\" height=\"" +
       px(fr.height - 2) + "\"/>\n";
  h += "<text class=\"label\" x=\"" + px(fr.width / 2) + "\" y=\"" + px(fr.height / 2) +
       "\" text-anchor=\"middle\">" + xml_escape(message) + "</text>\n</svg>\n";
}

void draw_legend(std::string& h, const Frame& fr, const std::vector<std::string>& labels) {
  if (labels.size() < 2) return;
  // Entries get 80 pixels each until they no longer fit: in the default 272 pixels, two labels
  // stand 80 apart and eight stand 34 apart.
  const double step =
      std::min(80.0, (fr.width - fr.left - fr.right) / static_cast<double>(labels.size()));
  h += "<g class=\"legend\">\n";
  for (size_t k = 0; k < labels.size(); ++k) {
    const double x = fr.left + step * static_cast<double>(k);
    h += "<line x1=\"" + px(x) + "\" y1=\"9.00\" x2=\"" + px(x + 16) +
         "\" y2=\"9.00\" style=\"stroke:" + chain_colour(k) + ";stroke-width:2\"/>";
    h += "<text x=\"" + px(x + 20) + "\" y=\"13.00\">" + xml_escape(labels[k]) + "</text>\n";
  }
  h += "</g>\n";
}

std::optional<std::string> draw_bars(std::string& h, const char* cls, const std::string& label,
                                     const std::string& xlabel, const std::string& ylabel,
                                     const Bars& b, const ParameterSummary* st, Frame fr) {
  // b.share must hold at least one bar, since its largest element is dereferenced below. The frame
  // is taken by value, so setting its axes leaves the caller's alone.
  const double hi = b.lo + b.width * static_cast<double>(b.share.size());
  auto x = make_axis(b.lo, hi, 0.0);
  auto y = make_axis(0.0, *std::max_element(b.share.begin(), b.share.end()), 0.0);
  if (auto* why = std::get_if<const char*>(&x)) {
    draw_message(h, cls, label, std::string("not drawn: ") + *why, fr);
    return *why;
  }
  fr.x = std::get<Axis>(x);
  fr.y = std::get<Axis>(y);
  // When all shares are zero, make_axis returns a window from -0.5, so the floor is set back to 0
  // for the bars to stand on. The extra 5 % keeps the tallest bar off the top edge; the ticks are
  // already fixed and do not move.
  fr.y.lo = 0.0;
  fr.y.hi *= 1.05;
  open_svg(h, cls, label, fr);
  draw_axes(h, fr, xlabel, ylabel);
  std::string path;
  for (size_t i = 0; i < b.share.size(); ++i) {
    if (b.share[i] <= 0.0) continue;
    const double x0 = fr.sx(b.lo + b.width * static_cast<double>(i));
    const double x1 = fr.sx(b.lo + b.width * static_cast<double>(i + 1));
    const double y0 = fr.sy(0.0), y1 = fr.sy(b.share[i]);
    // A bar is at least one pixel wide, so that it stays visible when there are many.
    path += "M" + px(x0) + "," + px(y0) + " V" + px(y1) + " H" + px(std::max(x1, x0 + 1.0)) + " V" +
            px(y0) + " Z";
  }
  h += "<path class=\"bar\" d=\"" + path + "\"/>\n";
  if (st) {
    struct Mark {
      double v;
      const char* cls;
    };
    for (const Mark& m :
         {Mark{st->q025, "interval"}, Mark{st->q50, "median"}, Mark{st->q975, "interval"}}) {
      // A mark outside the axis would be drawn over the margins, so it is left out.
      if (!std::isfinite(m.v) || m.v < fr.x.lo || m.v > fr.x.hi) continue;
      h += "<line class=\"" + std::string(m.cls) + "\" x1=\"" + px(fr.sx(m.v)) + "\" y1=\"" +
           px(fr.sy(0.0)) + "\" x2=\"" + px(fr.sx(m.v)) + "\" y2=\"" + px(fr.sy(fr.y.hi)) +
           "\"/>\n";
    }
  }
  h += "</svg>\n";
  return std::nullopt;
}

}  // namespace pwsurv::report_parts
