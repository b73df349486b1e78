// The plots of the page as inline SVG: axes with round ticks, the trace of
// a chain and the kernel density of its draws.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report_parts.h"

namespace pwsurv::report_parts {

// The format and the precision must agree: a precision of 0 or more is passed ahead of the value
// and needs a star in the format, as in "%.*f", while a negative one is left out, so the format
// must then have no star. Text longer than 63 characters is cut off at the buffer's end.
std::string printf_string(const char* format, double v, int precision) {
  char buf[64];
  if (precision >= 0)
    std::snprintf(buf, sizeof buf, format, precision, v);
  else
    std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Gives `digits` significant digits in plain notation for magnitudes from 0.001 up to 1e9, and %g
// outside that range. With 5 digits, 123.456 has magnitude 2, so 5 - 1 - 2 = 2 decimals give
// "123.46". A whole part with more digits than asked for is still printed in full, since the
// decimals stop at 0.
std::string number(double v, int digits) {
  if (!std::isfinite(v)) return "NA";
  if (v == 0.0) return "0";
  const double a = std::fabs(v);
  if (a < 1e-3 || a >= 1e9) return printf_string("%.*g", v, digits);
  const int magnitude = static_cast<int>(std::floor(std::log10(a)));
  return printf_string("%.*f", v, std::max(0, digits - 1 - magnitude));
}

// Pixel coordinates: two decimals are far below what a screen shows.
std::string px(double v) {
  std::string s = printf_string("%.*f", v, 2);
  // Small negative values round to "-0.00"; they are written like zero so that equal positions
  // have equal text.
  if (s == "-0.00") s = "0.00";
  return s;
}

namespace {

// ------------------------- axes and plots

struct Axis {
  double lo = 0.0, hi = 1.0;  // the data range shown
  std::vector<double> ticks;
  // Kept beside the ticks because tick_label derives the number of decimals from it.
  double step = 1.0;
};

// Ticks at 1, 2 or 5 times a power of ten, about `target` of them, inside a
// range padded by `pad` of its width on each side. Fails with the reason when
// the range, its padding or the tick step is not a finite, positive number
// (values near the largest double, or closer together than the smallest).
std::variant<Axis, const char*> make_axis(double lo, double hi, double pad, int target = 5) {
  Axis ax;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(hi - lo)) return kTooWide;
  // Equal ends would give a width of zero and a division by zero in Frame::sx or sy. A single
  // value of 200 gets w = 10 and the range 190 to 210; a single 0 gets -0.5 to 0.5. The padding is
  // dropped because the window already leaves room.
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
  // The padding can overflow even when the data range did not, so the range is tested again after
  // it is applied.
  if (!std::isfinite(ax.lo) || !std::isfinite(ax.hi) || !std::isfinite(ax.hi - ax.lo))
    return kTooWide;
  if (!(ax.hi > ax.lo)) return kTooNarrow;
  // The step is the raw spacing rounded to a round number. For 0 to 37 and target 5, raw is 7.4,
  // p10 is 1 and f is 7.4, so the step is 10 and the ticks are 0, 10, 20 and 30. For 190 to 210,
  // raw is 4 and the step 5.
  const double raw = (ax.hi - ax.lo) / target;
  const double p10 = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / p10;
  ax.step = (f < 1.5 ? 1.0 : f < 3.0 ? 2.0 : f < 7.0 ? 5.0 : 10.0) * p10;
  if (!std::isfinite(ax.step)) return kTooWide;
  // A raw spacing that underflowed to zero makes p10 zero and f not a number; every comparison on
  // f then fails, the step comes out as 10 times 0, and it is caught here.
  if (!(ax.step > 0.0)) return kTooNarrow;
  // Ticks by count, not by repeated addition: a step below the resolution of
  // the values could otherwise never reach the end.
  const double first = std::ceil(ax.lo / ax.step);
  // The count is bounded at 4 * target + 1 ticks, so the loop ends even if adding k no longer
  // changes the value.
  for (int k = 0; k <= 4 * target; ++k) {
    const double t = (first + k) * ax.step;
    // The small tolerance keeps a last tick that rounding has put just past the end of the range.
    if (!(t <= ax.hi + ax.step * 1e-9)) break;
    // A tick that should be zero may come out as a tiny remainder or as minus zero; it is set to
    // plain 0 so that its label reads as zero.
    ax.ticks.push_back(std::fabs(t) < ax.step * 1e-9 ? 0.0 : t);
  }
  return ax;
}

// Uses just the decimals that the step needs: a step of 0.5 gives 1, 0.02 gives 2, and 20 gives 0.
// The 1e-9 keeps a power of ten such as 0.1 from gaining a decimal when its logarithm is rounded
// upwards. Very large values and very small steps switch to three significant digits.
std::string tick_label(double v, double step) {
  const double a = std::max(std::fabs(v), step);
  if (a >= 1e7 || step < 1e-5) return printf_string("%.3g", v);
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  return printf_string("%.*f", v, decimals);
}

// The frame of a plot: its size, margins and axes.
struct Frame {
  // With these defaults the plotting area is 360 - 64 - 24 = 272 pixels wide and 210 - 12 - 40 =
  // 158 high. The top margin also has to hold the legend, so plots of several chains enlarge it.
  double width = 360, height = 210;
  double left = 64, right = 24, top = 12, bottom = 40;
  Axis x, y;
  // Linear map from data to pixels. It needs x.hi above x.lo, which make_axis ensures, and it does
  // not clamp: a value outside the range lands in the margin or beyond.
  double sx(double v) const { return left + (v - x.lo) / (x.hi - x.lo) * (width - left - right); }
  // Pixel rows grow downwards in SVG, so the scale is flipped: in the default frame y.lo maps to
  // 170 and y.hi to 12.
  double sy(double v) const {
    return height - bottom - (v - y.lo) / (y.hi - y.lo) * (height - top - bottom);
  }
};

// Leaves the element open: the caller must append the closing svg tag once its content is written.
// Only the width and height of the frame are used, so the axes need not be set yet.
void open_svg(std::string& h, const char* cls, const std::string& label, const Frame& fr = {}) {
  h += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"";
  h += cls;
  h += "\" width=\"" + px(fr.width) + "\" height=\"" + px(fr.height) + "\" viewBox=\"0 0 " +
       px(fr.width) + " " + px(fr.height) + "\" role=\"img\" aria-label=\"" + xml_escape(label) +
       "\">\n";
  h += "<title>" + xml_escape(label) + "</title>\n";
}

// Must come after the frame's margins and axes are final, and before the data, because SVG paints
// in document order and the background rectangle would otherwise cover the curves.
void draw_axes(std::string& h, const Frame& fr, const std::string& xlabel,
               const std::string& ylabel) {
  const double x0 = fr.left, x1 = fr.width - fr.right;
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
    h += "<text x=\"" + px(x0 - 6) + "\" y=\"" + px(y + 3.5) + "\" text-anchor=\"end\">" +
         tick_label(t, fr.y.step) + "</text>\n";
  }
  h += "<text class=\"label\" x=\"" + px((x0 + x1) / 2) + "\" y=\"" + px(fr.height - 6) +
       "\" text-anchor=\"middle\">" + xml_escape(xlabel) + "</text>\n";
  h += "<text class=\"label\" transform=\"translate(12," + px((y0 + y1) / 2) +
       ") rotate(-90)\" text-anchor=\"middle\">" + xml_escape(ylabel) + "</text>\n";
  h += "</g>\n";
}

// Writes a complete, closed picture, so it stands in place of a plot and must not follow an
// open_svg of the same plot. The drawing functions therefore finish their checks before they open
// their own element.
void draw_message(std::string& h, const char* cls, const std::string& label,
                  const std::string& message, const Frame& fr = {}) {
  open_svg(h, cls, label, fr);
  h += "<rect class=\"area\" x=\"1\" y=\"1\" width=\"" + px(fr.width - 2) + "\" height=\"" +
       px(fr.height - 2) + "\"/>\n";
  h += "<text class=\"label\" x=\"" + px(fr.width / 2) + "\" y=\"" + px(fr.height / 2) +
       "\" text-anchor=\"middle\">" + xml_escape(message) + "</text>\n</svg>\n";
}

// One entry per chain in the top margin, for plots of several chains.
void draw_legend(std::string& h, const Frame& fr, const std::vector<std::string>& labels) {
  // A single chain needs no key. The entries sit at fixed heights of 9 and 13 pixels, which is why
  // callers with several chains raise the top margin to 22.
  if (labels.size() < 2) return;
  // Entries are at most 80 pixels apart and move closer to fit the plotting area: in the default
  // frame, 4 chains get 272 / 4 = 68 pixels each.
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
    // Integer bounds split the draws without gaps or overlaps even when they do not divide evenly:
    // 10 draws in 4 blocks would give 0-2, 2-5, 5-7 and 7-10, ends excluded. There are more finite
    // draws than blocks here, so no block is empty and finite[begin] exists.
    const size_t begin = finite.size() * b / blocks, end = finite.size() * (b + 1) / blocks;
    size_t lo = finite[begin], hi = finite[begin];
    for (size_t k = begin; k < end; ++k) {
      if (v[finite[k]] < v[lo]) lo = finite[k];
      if (v[finite[k]] > v[hi]) hi = finite[k];
    }
    // The earlier of the two goes first, so the line never runs back in time. A block whose draws
    // are all equal gives one point instead of two.
    out.push_back(std::min(lo, hi));
    if (hi != lo) out.push_back(std::max(lo, hi));
  }
  return out;
}

// The finite draws of every chain, pooled.
std::vector<double> finite_draws(const ScalarChains& s) {
  std::vector<double> out;
  for (const ScalarDraws& c : s.chains)
    for (double v : c.value)
      if (std::isfinite(v)) out.push_back(v);
  return out;
}

// Bars from `lo`, each `width` wide, of heights `share`, and the marks of the
// 95 % interval and the median.
struct Bars {
  double lo = 0.0, width = 1.0;
  // Must hold at least one bar, with at least one height above zero: draw_bars takes the largest
  // without checking for an empty list and scales the y axis by it.
  std::vector<double> share;
};

// Returns nothing when the bars were drawn, or the reason after drawing a message in their place.
// The frame is taken by value because its axes are filled in here; `st` may be null, which leaves
// out the interval and median marks.
std::optional<std::string> draw_bars(std::string& h, const char* cls, const std::string& label,
                                     const std::string& xlabel, const std::string& ylabel,
                                     const Bars& b, const ParameterSummary* st, Frame fr) {
  const double hi = b.lo + b.width * static_cast<double>(b.share.size());
  auto x = make_axis(b.lo, hi, 0.0);
  auto y = make_axis(0.0, *std::max_element(b.share.begin(), b.share.end()), 0.0);
  if (auto* why = std::get_if<const char*>(&x)) {
    draw_message(h, cls, label, std::string("not drawn: ") + *why, fr);
    return *why;
  }
  fr.x = std::get<Axis>(x);
  fr.y = std::get<Axis>(y);
  fr.y.lo = 0.0;
  // Five per cent of headroom above the tallest bar: 0.40 gives a top of 0.42. The ticks were
  // already chosen for the unstretched range and stay where they are.
  fr.y.hi *= 1.05;
  open_svg(h, cls, label, fr);
  draw_axes(h, fr, xlabel, ylabel);
  std::string path;
  for (size_t i = 0; i < b.share.size(); ++i) {
    if (b.share[i] <= 0.0) continue;
    const double x0 = fr.sx(b.lo + b.width * static_cast<double>(i));
    const double x1 = fr.sx(b.lo + b.width * static_cast<double>(i + 1));
    const double y0 = fr.sy(0.0), y1 = fr.sy(b.share[i]);
    // A bar narrower than a pixel is widened to one pixel, so that rare values in a wide range
    // remain visible.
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
      // A mark beyond the axis would be drawn over the margins or labels, so it is left out.
      if (!std::isfinite(m.v) || m.v < fr.x.lo || m.v > fr.x.hi) continue;
      h += "<line class=\"" + std::string(m.cls) + "\" x1=\"" + px(fr.sx(m.v)) + "\" y1=\"" +
           px(fr.sy(0.0)) + "\" x2=\"" + px(fr.sx(m.v)) + "\" y2=\"" + px(fr.sy(fr.y.hi)) +
           "\"/>\n";
    }
  }
  h += "</svg>\n";
  return std::nullopt;
}

// The largest span of whole numbers a double counts exactly.
constexpr double kExactWhole = 9007199254740992.0;  // 2^53

}  // namespace

// The colours repeat after eight chains: index 8 gets the colour of index 0. Lines and legend both
// look up the chain's index here, which keeps them matched.
const char* chain_colour(size_t k) {
  static const char* const kColours[] = {"#1f5fa8", "#d95f02", "#1b9e77", "#7570b3",
                                         "#e7298a", "#66a61e", "#a6761d", "#555555"};
  return kColours[k % std::size(kColours)];
}

// Draws all chains on shared axes, and returns the reason when only a message could be drawn. Each
// chain must have as many iteration numbers as values, since one index is used for both.
std::optional<std::string> draw_trace(std::string& h, const ScalarChains& s,
                                      const std::vector<std::string>& chain_labels,
                                      std::optional<int64_t> burn_in, int64_t thin) {
  const std::string label = "Trace of " + s.name;
  Frame fr;
  if (s.chains.size() > 1) fr.top = 22;
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    draw_message(h, "trace", label, "not drawn: " + why, fr);
    return why;
  };
  // The iteration as a double: burn-in plus a chain file's sample number
  // times the thinning may not fit an integer.
  const double offset = burn_in ? static_cast<double>(*burn_in) : 0.0;
  // A thinning below 1 counts as 1, so that the draws do not all fall on one iteration. With a
  // burn-in of 1000 and a thinning of 10, sample 5 is placed at 1050.
  const double step = static_cast<double>(std::max<int64_t>(thin, 1));
  std::vector<std::vector<size_t>> pts(s.chains.size());
  bool any = false;
  double vlo = 0, vhi = 0, ilo = 0, ihi = 0;
  for (size_t c = 0; c < s.chains.size(); ++c) {
    const ScalarDraws& d = s.chains[c];
    pts[c] = trace_points(d.value);
    for (size_t i : pts[c]) {
      const double it = offset + step * static_cast<double>(d.iteration[i]);
      // The ranges start from the first finite point rather than from zero, so a chain that stays
      // near 500 is not squeezed into a strip by an axis reaching down to 0.
      if (!any) {
        vlo = vhi = d.value[i];
        ilo = ihi = it;
        any = true;
      }
      vlo = std::min(vlo, d.value[i]);
      vhi = std::max(vhi, d.value[i]);
      ilo = std::min(ilo, it);
      ihi = std::max(ihi, it);
    }
  }
  if (!any) return fail("none of its draws is a finite number");
  auto x = make_axis(ilo, ihi, 0.0);
  auto y = make_axis(vlo, vhi, 0.05);
  if (auto* why = std::get_if<const char*>(&y)) return fail(*why);
  if (auto* why = std::get_if<const char*>(&x)) return fail(std::string("its iterations: ") + *why);
  fr.x = std::get<Axis>(x);
  fr.y = std::get<Axis>(y);
  open_svg(h, "trace", label, fr);
  draw_axes(h, fr, burn_in ? "iteration" : "iteration after burn-in", s.name);
  for (size_t c = 0; c < s.chains.size(); ++c) {
    // A chain without finite draws has no line, but it keeps its number, colour and legend entry,
    // so the other chains are not renumbered.
    if (pts[c].empty()) continue;
    const ScalarDraws& d = s.chains[c];
    h += "<polyline class=\"series\" data-chain=\"" + std::to_string(c + 1) +
         "\" style=\"stroke:" + chain_colour(c) + "\" points=\"";
    for (size_t k = 0; k < pts[c].size(); ++k) {
      if (k > 0) h += ' ';
      const size_t i = pts[c][k];
      h += px(fr.sx(offset + step * static_cast<double>(d.iteration[i]))) + "," +
           px(fr.sy(d.value[i]));
    }
    h += "\"/>\n";
  }
  std::vector<std::string> labels;
  for (size_t c = 0; c < s.chains.size(); ++c)
    labels.push_back(c < chain_labels.size() ? chain_labels[c] : "chain " + std::to_string(c + 1));
  draw_legend(h, fr, labels);
  h += "</svg>\n";
  return std::nullopt;
}

// Draws one curve over the finite draws of all chains pooled, with marks taken from `st`. The
// cases with no usable spread are turned away before the estimate, each with its own reason.
std::optional<std::string> draw_density(std::string& h, const ScalarChains& s,
                                        const ParameterSummary& st) {
  const std::string label = "Posterior density of " + s.name;
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    draw_message(h, "density", label, "not drawn: " + why);
    return why;
  };
  const std::vector<double> finite = finite_draws(s);
  if (finite.empty()) return fail("none of its draws is a finite number");
  if (finite.size() < 2) return fail("it has fewer than 2 finite draws");
  if (std::all_of(finite.begin(), finite.end(), [&](double x) { return x == finite[0]; }))
    return fail("its draws never change");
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
  // Stretched before the first call of sy, so that the filled area, the curve and the marks all
  // use the same scale.
  fr.y.hi = fr.y.hi * 1.05;
  open_svg(h, "density", label);
  draw_axes(h, fr, s.name + "  (bandwidth " + number(d.bandwidth, 3) + ")", "density");
  // The outline starts and ends on the baseline, which makes the fill close along zero instead of
  // cutting across from the last point of the curve to the first. The curve is then drawn again as
  // a separate line without those two sides.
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

// Says whether the draws can be shown as a histogram of whole values. Non-finite draws are
// ignored, and no finite draw at all gives false.
bool whole_numbers(const ScalarChains& s) {
  bool any = false;
  double lo = 0.0, hi = 0.0;
  for (const ScalarDraws& c : s.chains)
    for (double v : c.value) {
      if (!std::isfinite(v)) continue;
      // From 2^53 upwards every double is a whole number, so passing the floor test there would
      // say nothing about the draws.
      if (std::floor(v) != v || std::fabs(v) >= kExactWhole) return false;
      lo = any ? std::min(lo, v) : v;
      hi = any ? std::max(hi, v) : v;
      any = true;
    }
  // Two values can each be below 2^53 in magnitude and still be up to twice that far apart, so the
  // span has its own limit.
  return any && hi - lo < kExactWhole;
}

std::optional<std::string> draw_whole_histogram(std::string& h, const ScalarChains& s,
                                                const ParameterSummary& st) {
  const std::string label = "Posterior distribution of " + s.name;
  const std::vector<double> finite = finite_draws(s);
  if (finite.empty() || !whole_numbers(s)) {
    const char* why = finite.empty() ? "none of its draws is a finite number"
                                     : "its draws are not all whole numbers";
    draw_message(h, "histogram", label, std::string("not drawn: ") + why);
    return why;
  }
  const auto [mn, mx] = std::minmax_element(finite.begin(), finite.end());
  constexpr double kMostBars = 60;
  // Whole values below 2^53 apart: their span, its bar width and the bar of
  // each draw are exact and small.
  const double span = *mx - *mn;
  // One bar per whole value while at most 60 are needed, and wider bars of equal whole width
  // beyond that. Draws from 0 to 150 cover 151 values; 151 / 60 rounds up to a width of 3, which
  // gives 150 / 3 + 1 = 51 bars.
  const double width = std::max(1.0, std::ceil((span + 1.0) / kMostBars));
  const size_t bars = static_cast<size_t>(std::floor(span / width)) + 1;
  Bars b;
  // Half a unit to the left, so that a bar of width 1 is centred on its value: the bar for 7 runs
  // from 6.5 to 7.5.
  b.lo = *mn - 0.5;
  b.width = width;
  b.share.assign(bars, 0.0);
  const double each = 1.0 / static_cast<double>(finite.size());
  for (double v : finite)
    b.share[std::min(bars - 1, static_cast<size_t>(std::floor((v - *mn) / width)))] += each;
  return draw_bars(
      h, "histogram", label,
      s.name + (width > 1.0 ? "  (bars of " + printf_string("%.0f", width) + " values)" : ""),
      "share of draws", b, &st, Frame{});
}

std::optional<std::string> draw_autocorrelation(std::string& h, const ScalarChains& s) {
  const std::string label = "Autocorrelation of " + s.name;
  Frame fr;
  if (s.chains.size() > 1) fr.top = 22;
  std::vector<std::vector<double>> acf(s.chains.size());
  bool non_finite = false, long_enough = false;
  // Length of the shortest chain that gave a curve. It stays 0 when none did, which is also the
  // test for having nothing to draw.
  size_t shortest = 0;
  for (size_t c = 0; c < s.chains.size(); ++c) {
    const std::vector<double>& v = s.chains[c].value;
    if (v.size() < 2) continue;
    long_enough = true;
    // One non-finite draw makes the sums of its chain useless, so that chain is left out whole;
    // the others are still drawn.
    if (!std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); })) {
      non_finite = true;
      continue;
    }
    // Autocorrelations do not depend on the scale: dividing by the largest
    // magnitude keeps the products of huge draws finite and lifts tiny ones
    // out of the subnormal range.
    double scale = 0.0;
    for (double x : v) scale = std::max(scale, std::fabs(x));
    std::vector<double> scaled = v;
    if (scale > 0.0)
      for (double& x : scaled) x /= scale;
    const std::vector<double> g = autocovariance(scaled, kMaxAutocorrelationLag);
    // Lag 0 is the divisor for all lags, so a chain that never changes, with no variance there,
    // gets no curve.
    if (g.empty() || !(g[0] > 0.0) || !std::isfinite(g[0])) continue;
    for (double gk : g) acf[c].push_back(gk / g[0]);
    shortest = shortest == 0 ? v.size() : std::min(shortest, v.size());
  }
  if (shortest == 0) {
    const std::string why = non_finite     ? "some of its draws are not finite numbers"
                            : !long_enough ? "it has fewer than 2 draws in every chain"
                                           : "its draws never change";
    draw_message(h, "acf", label, "not drawn: " + why, fr);
    return why;
  }
  size_t lags = 0;
  double lo = 0.0;
  for (const std::vector<double>& a : acf) {
    lags = std::max(lags, a.size());
    for (double r : a)
      if (std::isfinite(r)) lo = std::min(lo, r);
  }
  // Approximate 95 % limits for the autocorrelation of independent draws: 400 draws give 1.96 / 20
  // = 0.098. The shortest chain sets them, which gives the widest band when lengths differ.
  const double band = 1.96 / std::sqrt(static_cast<double>(shortest));
  // The list includes lag 0, so its last lag is one less than its length; the minimum of 2 keeps
  // the axis at least one lag wide. Both ranges here are finite and not empty, so the axes are
  // taken without testing for a failure.
  fr.x = std::get<Axis>(make_axis(0.0, static_cast<double>(std::max<size_t>(lags, 2) - 1), 0.0));
  fr.y = std::get<Axis>(make_axis(std::min(lo, -band), 1.0, 0.05));
  open_svg(h, "acf", label, fr);
  draw_axes(h, fr, "lag", "autocorrelation");
  const double x0 = fr.sx(fr.x.lo), x1 = fr.sx(fr.x.hi);
  h += "<line class=\"zero\" x1=\"" + px(x0) + "\" y1=\"" + px(fr.sy(0.0)) + "\" x2=\"" + px(x1) +
       "\" y2=\"" + px(fr.sy(0.0)) + "\"/>\n";
  // With very short chains the upper limit can lie above the axis: 2 draws give about 1.39, while
  // the axis ends near 1.12. That line is then left out and the lower one still drawn.
  for (double b : {band, -band})
    if (b >= fr.y.lo && b <= fr.y.hi)
      h += "<line class=\"band\" x1=\"" + px(x0) + "\" y1=\"" + px(fr.sy(b)) + "\" x2=\"" + px(x1) +
           "\" y2=\"" + px(fr.sy(b)) + "\"/>\n";
  std::vector<std::string> labels;
  for (size_t c = 0; c < acf.size(); ++c) {
    // Added before the empty chains are skipped, because draw_legend picks each colour by the
    // position of the label.
    labels.push_back("chain " + std::to_string(c + 1));
    if (acf[c].empty()) continue;
    h += "<polyline class=\"acf\" data-chain=\"" + std::to_string(c + 1) +
         "\" style=\"stroke:" + chain_colour(c) + "\" points=\"";
    for (size_t k = 0; k < acf[c].size(); ++k) {
      if (k > 0) h += ' ';
      // Rounding may leave |r| a hair above 1; clamp to the axis.
      const double r = std::clamp(acf[c][k], fr.y.lo, fr.y.hi);
      h += px(fr.sx(static_cast<double>(k))) + "," + px(fr.sy(r));
    }
    h += "\"/>\n";
  }
  draw_legend(h, fr, labels);
  h += "</svg>\n";
  return std::nullopt;
}

// Spreads the finite values over `bins` equal bars whose heights are shares of those values.
// `bins` must be at least 1, as it divides the range.
std::optional<std::string> draw_value_histogram(std::string& h, const std::vector<double>& values,
                                                const std::string& label, const std::string& xlabel,
                                                size_t bins) {
  Frame fr;
  fr.width = 1060;
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    draw_message(h, "values", label, "not drawn: " + why, fr);
    return why;
  };
  std::vector<double> finite;
  for (double v : values)
    if (std::isfinite(v)) finite.push_back(v);
  if (finite.empty()) return fail("there are no finite values");
  const auto [mn, mx] = std::minmax_element(finite.begin(), finite.end());
  Bars b;
  if (*mx > *mn) {
    b.lo = *mn;
    b.width = (*mx - *mn) / static_cast<double>(bins);
    if (!std::isfinite(b.width)) return fail(kTooWide);
    // A bar width that is lost when added to the lowest value would put both edges of a bar on the
    // same number.
    if (!(b.width > 0.0) || !(b.lo + b.width > b.lo)) return fail(kTooNarrow);
  } else {  // one value: one bar around it
    // The requested number of bins is overridden: a single value of 20 gets one bar from 19 to 21,
    // and a single 0 gets one from -0.5 to 0.5.
    bins = 1;
    b.width = *mn != 0.0 ? std::fabs(*mn) * 0.1 : 1.0;
    b.lo = *mn - b.width / 2;
    if (!std::isfinite(b.lo) || !std::isfinite(b.lo + b.width)) return fail(kTooWide);
    if (!(b.lo + b.width > b.lo)) return fail(kTooNarrow);
  }
  b.share.assign(bins, 0.0);
  const double each = 1.0 / static_cast<double>(finite.size());
  for (double v : finite) {
    // The position is compared as a double before it becomes an index.
    const double pos = std::floor((v - b.lo) / b.width);
    // The highest value falls exactly on the end of the last bar and is counted in it: for 0 to 10
    // in 5 bins, 10 gives position 5 and goes to index 4. Converting an out-of-range double to an
    // index would be undefined, hence the order of the tests.
    const size_t k =
        pos >= 0.0 ? (pos < static_cast<double>(bins) ? static_cast<size_t>(pos) : bins - 1) : 0;
    b.share[k] += each;
  }
  return draw_bars(h, "values", label, xlabel, "share of animals", b, nullptr, fr);
}

// Takes the levels by value because it removes and sorts them; the caller's order is untouched.
std::optional<std::string> draw_caterpillar(std::string& h, std::vector<LevelEstimate> levels,
                                            const std::string& label) {
  Frame fr;
  fr.width = 1060;
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    draw_message(h, "caterpillar", label, "not drawn: " + why, fr);
    return why;
  };
  // Must precede the sort: a mean that is not a number compares false with everything, which
  // breaks the ordering that the sort relies on.
  std::erase_if(levels, [](const LevelEstimate& l) { return !std::isfinite(l.mean); });
  if (levels.empty()) return fail("no level has a finite mean");
  std::stable_sort(levels.begin(), levels.end(),
                   [](const LevelEstimate& a, const LevelEstimate& b) { return a.mean < b.mean; });
  // The interval of each level, where it is finite.
  std::vector<std::pair<double, double>> ends;
  double lo = levels.front().mean, hi = levels.back().mean;
  for (const LevelEstimate& l : levels) {
    // A normal 95 % interval: a mean of 2 with a psd of 0.5 runs from 1.02 to 2.98. If either end
    // is not finite, the interval shrinks to the mean, so the level keeps its point but has no
    // whisker.
    double a = l.mean - 1.96 * l.psd, b = l.mean + 1.96 * l.psd;
    if (!std::isfinite(a) || !std::isfinite(b)) a = b = l.mean;
    ends.emplace_back(a, b);
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  // Levels stand at 1, 2, 3 and so on, with half a place free at both ends: 3 levels give an axis
  // from 0.5 to 3.5. Such a range cannot fail, so only the y axis is tested.
  auto x = make_axis(0.5, static_cast<double>(levels.size()) + 0.5, 0.0);
  auto y = make_axis(lo, hi, 0.05);
  if (auto* why = std::get_if<const char*>(&y)) return fail(*why);
  fr.x = std::get<Axis>(x);
  fr.y = std::get<Axis>(y);
  open_svg(h, "caterpillar", label, fr);
  draw_axes(h, fr, "levels sorted by their mean", "effect");
  h += "<line class=\"zero\" x1=\"" + px(fr.sx(fr.x.lo)) + "\" y1=\"" + px(fr.sy(0.0)) +
       "\" x2=\"" + px(fr.sx(fr.x.hi)) + "\" y2=\"" + px(fr.sy(0.0)) + "\"/>\n";
  std::string bars, means;
  for (size_t k = 0; k < levels.size(); ++k) {
    const double x = fr.sx(static_cast<double>(k + 1));
    if (ends[k].second > ends[k].first)
      bars += "M" + px(x) + "," + px(fr.sy(ends[k].first)) + " V" + px(fr.sy(ends[k].second)) + " ";
    // A flat dash 4 pixels long, centred on the level. Collecting all dashes in one path, and all
    // whiskers in another, keeps the page small when there are many levels.
    means += "M" + px(x - 2) + "," + px(fr.sy(levels[k].mean)) + " h4 ";
  }
  h += "<path class=\"whisker\" d=\"" + bars + "\"/>\n";
  h += "<path class=\"point\" d=\"" + means + "\"/>\n";
  h += "</svg>\n";
  return std::nullopt;
}

}  // namespace pwsurv::report_parts
