// The frame of the page's SVG plots: axes with round ticks, the plot's
// outline, a legend of the chains, a box in place of a plot that cannot be
// drawn, and bar charts.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "report_parts.h"

namespace pwsurv::report_parts {

// Pixel coordinates: two decimals, "-0.00" written "0.00".
std::string px(double v);

struct Axis {
  double lo = 0.0, hi = 1.0;  // the data range shown
  std::vector<double> ticks;
  double step = 1.0;
};

// Ticks at 1, 2 or 5 times a power of ten, about `target` of them, inside a
// range padded by `pad` of its width on each side. Fails with the reason when
// the range, its padding or the tick step is not a finite, positive number
// (values near the largest double, or closer together than the smallest).
std::variant<Axis, const char*> make_axis(double lo, double hi, double pad, int target = 5);

// A tick's label, with the decimals its step needs.
std::string tick_label(double v, double step);

// The frame of a plot: its size, margins and axes.
struct Frame {
  double width = 360, height = 210;
  double left = 64, right = 24, top = 12, bottom = 40;
  Axis x, y;
  double sx(double v) const { return left + (v - x.lo) / (x.hi - x.lo) * (width - left - right); }
  double sy(double v) const {
    return height - bottom - (v - y.lo) / (y.hi - y.lo) * (height - top - bottom);
  }
};

// The opening <svg> of a plot with its label as title.
void open_svg(std::string& h, const char* cls, const std::string& label, const Frame& fr = {});

// The plot area, the ticks and their labels, and the axes' labels.
void draw_axes(std::string& h, const Frame& fr, const std::string& xlabel,
               const std::string& ylabel);

// A box saying `message` in place of a plot.
void draw_message(std::string& h, const char* cls, const std::string& label,
                  const std::string& message, const Frame& fr = {});

// One entry per chain in the top margin, for plots of several chains.
void draw_legend(std::string& h, const Frame& fr, const std::vector<std::string>& labels);

// Bars from `lo`, each `width` wide, of heights `share`, and the marks of the
// 95 % interval and the median.
struct Bars {
  double lo = 0.0, width = 1.0;
  std::vector<double> share;
};
std::optional<std::string> draw_bars(std::string& h, const char* cls, const std::string& label,
                                     const std::string& xlabel, const std::string& ylabel,
                                     const Bars& b, const ParameterSummary* st, Frame fr);

}  // namespace pwsurv::report_parts
