// The pieces of pwsurv-report's page shared between its source files: number
// formatting, the kernel density estimate and the two plots.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "report.h"
#include "summary/posterior_stats.h"

namespace pwsurv::report_parts {

// printf with one double (and a precision first when `precision` >= 0).
std::string printf_string(const char* format, double v, int precision = -1);

// A table number with about `digits` significant digits, in fixed notation
// over the usual range of the chain's scalars.
std::string number(double v, int digits);

// Why a plot cannot be drawn: its numbers overflow a double, or they lie so
// close together that the scale between them underflows.
inline constexpr const char* kTooWide = "its draws span more than a double can hold";
inline constexpr const char* kTooNarrow = "its draws lie too close together to be scaled apart";

// Gaussian kernel density on a grid of 512 points, by linear binning and a
// truncated discrete convolution (O(n + grid^2)); the bandwidth is the
// normal-reference rule 0.9 min(sd, IQR / 1.34) n^(-1/5).
struct Density {
  std::vector<double> x, y;
  double bandwidth = 0.0;
};

// The estimate from finite draws (at least two), or the reason it cannot be
// had (kTooWide or kTooNarrow).
std::variant<Density, const char*> kernel_density(const std::vector<double>& finite);

// The trace and the density plot of one scalar as inline SVG appended to
// `h`; when one cannot be drawn, a box saying why takes its place and the
// reason comes back.
std::optional<std::string> draw_trace(std::string& h, const ScalarDraws& s);
std::optional<std::string> draw_density(std::string& h, const ScalarDraws& s,
                                        const ParameterSummary& st);

}  // namespace pwsurv::report_parts
