// The plots of the solutions as inline SVG: a histogram of the breeding
// values and the caterpillar plot of an effect's levels.
#include <algorithm>
#include <cmath>

#include "report_parts.h"
#include "svg_frame.h"

namespace pwsurv::report_parts {

// Returns nullopt once the bars are drawn, otherwise the reason they were not. That reason is also
// drawn in the plot's place, so the page shows the gap and the caller can turn the return value
// into a warning.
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
    // The range of two finite values can itself overflow: -1e308 to 1e308 gives infinity.
    if (!std::isfinite(b.width)) return fail(kTooWide);
    // A bar narrower than the spacing of doubles at lo has no extent: at 1e16 that spacing is 2,
    // so adding 0.5 leaves lo unchanged.
    if (!(b.width > 0.0) || !(b.lo + b.width > b.lo)) return fail(kTooNarrow);
  } else {  // one value: one bar around it
    // The bar is centred on the value and a tenth of its size wide: 5 gives 4.75 to 5.25, while 0
    // gives -0.5 to 0.5.
    bins = 1;
    b.width = *mn != 0.0 ? std::fabs(*mn) * 0.1 : 1.0;
    b.lo = *mn - b.width / 2;
    if (!std::isfinite(b.lo) || !std::isfinite(b.lo + b.width)) return fail(kTooWide);
    if (!(b.lo + b.width > b.lo)) return fail(kTooNarrow);
  }
  b.share.assign(bins, 0.0);
  // Shares are of the finite values only, so they add up to 1 apart from rounding.
  const double each = 1.0 / static_cast<double>(finite.size());
  for (double v : finite) {
    // The position is compared as a double before it becomes an index.
    const double pos = std::floor((v - b.lo) / b.width);
    // The largest value falls on the upper edge and belongs to the last bar: for 0 to 10 in 20
    // bars, 10 gives position 20 and is counted in bar 19.
    const size_t k =
        pos >= 0.0 ? (pos < static_cast<double>(bins) ? static_cast<size_t>(pos) : bins - 1) : 0;
    b.share[k] += each;
  }
  return draw_bars(h, "values", label, xlabel, "share of animals", b, nullptr, fr);
}

// The levels are taken by value because they are filtered and sorted here; the result has the same
// meaning as for the histogram.
std::optional<std::string> draw_caterpillar(std::string& h, std::vector<LevelEstimate> levels,
                                            const std::string& label) {
  Frame fr;
  fr.width = 1060;
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    draw_message(h, "caterpillar", label, "not drawn: " + why, fr);
    return why;
  };
  // A NaN mean would break the ordering that the sort relies on, so this must come first.
  std::erase_if(levels, [](const LevelEstimate& l) { return !std::isfinite(l.mean); });
  if (levels.empty()) return fail("no level has a finite mean");
  std::stable_sort(levels.begin(), levels.end(),
                   [](const LevelEstimate& a, const LevelEstimate& b) { return a.mean < b.mean; });
  // The interval of each level, where it is finite.
  std::vector<std::pair<double, double>> ends;
  double lo = levels.front().mean, hi = levels.back().mean;
  for (const LevelEstimate& l : levels) {
    double a = l.mean - 1.96 * l.psd, b = l.mean + 1.96 * l.psd;
    // A level whose interval is not finite keeps its mean mark but gets no whisker, and does not
    // stretch the y axis.
    if (!std::isfinite(a) || !std::isfinite(b)) a = b = l.mean;
    ends.emplace_back(a, b);
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  // Level k of the sorted list stands at x = k, with half a step free at both ends. The list is
  // not empty here, so the limits are at least 1 apart, and only the y axis is tested for failure.
  auto x = make_axis(0.5, static_cast<double>(levels.size()) + 0.5, 0.0);
  auto y = make_axis(lo, hi, 0.05);
  if (auto* why = std::get_if<const char*>(&y)) return fail(*why);
  fr.x = std::get<Axis>(x);
  fr.y = std::get<Axis>(y);
  open_svg(h, "caterpillar", label, fr);
  draw_axes(h, fr, "levels sorted by their mean", "effect");
  h += "<line class=\"zero\" x1=\"" + px(fr.sx(fr.x.lo)) + "\" y1=\"" + px(fr.sy(0.0)) +
       "\" x2=\"" + px(fr.sx(fr.x.hi)) + "\" y2=\"" + px(fr.sy(0.0)) + "\"/>\n";
  // All whiskers go into one path and all means into another, so the number of SVG elements does
  // not grow with the number of levels.
  std::string bars, means;
  for (size_t k = 0; k < levels.size(); ++k) {
    const double x = fr.sx(static_cast<double>(k + 1));
    if (ends[k].second > ends[k].first)
      bars += "M" + px(x) + "," + px(fr.sy(ends[k].first)) + " V" + px(fr.sy(ends[k].second)) + " ";
    means += "M" + px(x - 2) + "," + px(fr.sy(levels[k].mean)) + " h4 ";
  }
  h += "<path class=\"whisker\" d=\"" + bars + "\"/>\n";
  h += "<path class=\"point\" d=\"" + means + "\"/>\n";
  h += "</svg>\n";
  return std::nullopt;
}

}  // namespace pwsurv::report_parts
