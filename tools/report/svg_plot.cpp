// The plots of one scalar as inline SVG: the trace of its chains, its
// density (a histogram of whole numbers for the change points) and its
// autocorrelation.
#include <algorithm>
#include <cmath>

#include "report_parts.h"
#include "svg_frame.h"

namespace pwsurv::report_parts {

namespace {

// Indexes of the points drawn for a trace: all finite draws when there are
// few, else the lowest and the highest draw of each of kMaxTracePoints / 2
// consecutive blocks, in chain order, so that the envelope of the chain and
// every excursion stay visible.
std::vector<size_t> trace_points(const std::vector<double>& v) {
  // The result holds positions in v, not values, because the caller looks up the iteration of each
  // draw by the same index.
  std::vector<size_t> finite;
  for (size_t i = 0; i < v.size(); ++i)
    if (std::isfinite(v[i])) finite.push_back(i);
  if (finite.size() <= kMaxTracePoints) return finite;
  const size_t blocks = kMaxTracePoints / 2;
  std::vector<size_t> out;
  for (size_t b = 0; b < blocks; ++b) {
    // Integer arithmetic makes the blocks meet without gap or overlap: 10 draws in 4 blocks would
    // start at 0, 2, 5 and 7 and end at 10. More draws than kMaxTracePoints means at least two per
    // block, so finite[begin] is always inside its block.
    const size_t begin = finite.size() * b / blocks, end = finite.size() * (b + 1) / blocks;
    size_t lo = finite[begin], hi = finite[begin];
    for (size_t k = begin; k < end; ++k) {
      if (v[finite[k]] < v[lo]) lo = finite[k];
      if (v[finite[k]] > v[hi]) hi = finite[k];
    }
    // The earlier of the two goes first, whichever is the extreme, so the line never runs back in
    // time. A block with a single value adds one point.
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

// The prior's density on the posterior's grid, under it: the axes stay the
// posterior's, and the prior's curve is clipped to them (a run of points
// above the top is drawn along it). A flat prior draws nothing and says so in
// the key.
void draw_prior(std::string& h, const Frame& fr, const std::vector<double>& grid,
                const ScalarPrior& prior) {
  const double x = fr.left;
  if (prior.flat) {
    h += "<text class=\"prior-key\" x=\"" + px(x) + "\" y=\"13.00\">flat prior</text>\n";
    return;
  }
  std::string points;
  for (double g : grid) {
    const double y = prior_density(prior, g);
    // A grid point without a finite density is dropped, and the polyline joins its neighbours
    // directly.
    if (!std::isfinite(y)) continue;
    if (!points.empty()) points += ' ';
    // With an axis that ends at 8.4, a prior density of 30 is drawn at 8.4, so a sharp prior
    // cannot squeeze the posterior's curve flat.
    points += px(fr.sx(g)) + "," + px(fr.sy(std::clamp(y, fr.y.lo, fr.y.hi)));
  }
  if (!points.empty()) h += "<polyline class=\"prior\" points=\"" + points + "\"/>\n";
  h += "<g class=\"legend\"><line class=\"prior\" x1=\"" + px(x) + "\" y1=\"9.00\" x2=\"" +
       px(x + 16) + "\" y2=\"9.00\"/><text x=\"" + px(x + 20) + "\" y=\"13.00\">prior (" +
       prior.group + ")</text></g>\n";
}

// The largest span of whole numbers a double counts exactly.
constexpr double kExactWhole = 9007199254740992.0;  // 2^53

}  // namespace

const char* chain_colour(size_t k) {
  static const char* const kColours[] = {"#1f5fa8", "#d95f02", "#1b9e77", "#7570b3",
                                         "#e7298a", "#66a61e", "#a6761d", "#555555"};
  // The colours repeat from the ninth chain on: k = 8 gets the first again. Curves and legend both
  // ask by chain index, which is what makes them agree.
  return kColours[k % std::size(kColours)];
}

// Works in two passes: the first picks each chain's points and finds the common ranges, the second
// draws with the axes made from them. Returns nothing when the plot was drawn, else the reason,
// which is also written in the box that takes its place.
std::optional<std::string> draw_trace(std::string& h, const ScalarChains& s,
                                      const std::vector<std::string>& chain_labels,
                                      std::optional<int64_t> burn_in, int64_t thin) {
  const std::string label = "Trace of " + s.name;
  Frame fr;
  // The legend sits in the top margin and appears only for two or more chains, so the margin grows
  // from 12 to 22 for them.
  if (s.chains.size() > 1) fr.top = 22;
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    draw_message(h, "trace", label, "not drawn: " + why, fr);
    return why;
  };
  // The iteration as a double: burn-in plus a chain file's sample number
  // times the thinning may not fit an integer.
  const double offset = burn_in ? static_cast<double>(*burn_in) : 0.0;
  // A thinning of 0 or less counts as 1. With a burn-in of 1000 and a thinning of 5, sample number
  // 3 is placed at iteration 1015.
  const double step = static_cast<double>(std::max<int64_t>(thin, 1));
  std::vector<std::vector<size_t>> pts(s.chains.size());
  bool any = false;
  double vlo = 0, vhi = 0, ilo = 0, ihi = 0;
  for (size_t c = 0; c < s.chains.size(); ++c) {
    const ScalarDraws& d = s.chains[c];
    pts[c] = trace_points(d.value);
    // Scanning only the chosen points still gives the full range of values, because trace_points
    // keeps the lowest and highest draw of every block.
    for (size_t i : pts[c]) {
      const double it = offset + step * static_cast<double>(d.iteration[i]);
      // The first point sets the ranges; starting from 0 would stretch the axes to zero for draws
      // that lie far from it.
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
  // The values are tested before the iterations, so when both axes fail the reason given is the
  // one about the draws.
  if (auto* why = std::get_if<const char*>(&y)) return fail(*why);
  if (auto* why = std::get_if<const char*>(&x)) return fail(std::string("its iterations: ") + *why);
  fr.x = std::get<Axis>(x);
  fr.y = std::get<Axis>(y);
  open_svg(h, "trace", label, fr);
  // With an unknown burn-in the offset is 0, so the axis label says that the count starts after
  // it.
  draw_axes(h, fr, burn_in ? "iteration" : "iteration after burn-in", s.name);
  for (size_t c = 0; c < s.chains.size(); ++c) {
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
  // Every chain gets a label, even one without a finite draw that was skipped above, since
  // draw_legend colours entries by position. Dropping one would shift the colours of those after
  // it.
  for (size_t c = 0; c < s.chains.size(); ++c)
    labels.push_back(c < chain_labels.size() ? chain_labels[c] : "chain " + std::to_string(c + 1));
  draw_legend(h, fr, labels);
  h += "</svg>\n";
  return std::nullopt;
}

std::optional<std::string> draw_density(std::string& h, const ScalarChains& s,
                                        const ParameterSummary& st, const ScalarPrior* prior) {
  const std::string label = "Posterior density of " + s.name;
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    draw_message(h, "density", label, "not drawn: " + why);
    return why;
  };
  // Draws that are not finite are left out of the curve, while the marks come from st as the
  // caller computed it.
  const std::vector<double> finite = finite_draws(s);
  // These tests come before the estimate so that the reader gets a plain reason, and the empty
  // case must come first because the last test reads finite[0].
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
  fr.y.hi = fr.y.hi * 1.05;
  // Both a null pointer and Kind::none mean that there is no prior to show; a flat prior still
  // counts, as it has a key.
  const bool with_prior = prior && prior->kind != ScalarPrior::Kind::none;
  if (with_prior) fr.top = 22;  // room for the prior's key
  open_svg(h, "density", label, fr);
  draw_axes(h, fr, s.name + "  (bandwidth " + number(d.bandwidth, 3) + ")", "density");
  // The filled area starts and ends on the zero line. The curve is drawn again as an open
  // polyline, so that the outline does not run along the base and the sides.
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
  // The prior is evaluated on d.x, the grid of the posterior's own curve, so it covers the same
  // stretch of the axis.
  if (with_prior) draw_prior(h, fr, d.x, *prior);
  h += "</svg>\n";
  return std::nullopt;
}

// Draws that are not finite are passed over, and a scalar with no finite draw at all is not
// counted as whole numbers.
bool whole_numbers(const ScalarChains& s) {
  bool any = false;
  double lo = 0.0, hi = 0.0;
  for (const ScalarDraws& c : s.chains)
    for (double v : c.value) {
      if (!std::isfinite(v)) continue;
      if (std::floor(v) != v || std::fabs(v) >= kExactWhole) return false;
      lo = any ? std::min(lo, v) : v;
      hi = any ? std::max(hi, v) : v;
      any = true;
    }
  // The span needs its own test: -6e15 and 6e15 each lie below 2^53 in magnitude, but their
  // distance of 1.2e16 does not.
  return any && hi - lo < kExactWhole;
}

std::optional<std::string> draw_whole_histogram(std::string& h, const ScalarChains& s,
                                                const ParameterSummary& st) {
  const std::string label = "Posterior distribution of " + s.name;
  const std::vector<double> finite = finite_draws(s);
  // The condition is checked here again because the bar arithmetic below relies on it: the span
  // must be exact and the number of bars must fit a size_t.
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
  // Draws from 3 to 130 have a span of 127, so the width is ceil(128 / 60) = 3 and there are
  // floor(127 / 3) + 1 = 43 bars. A span of up to 59 keeps one bar per value.
  const double width = std::max(1.0, std::ceil((span + 1.0) / kMostBars));
  const size_t bars = static_cast<size_t>(std::floor(span / width)) + 1;
  Bars b;
  // Starting half a unit lower centres a bar of width 1 on its value: the bar of 3 reaches from
  // 2.5 to 3.5.
  b.lo = *mn - 0.5;
  b.width = width;
  b.share.assign(bars, 0.0);
  // Shares are taken of the finite draws only, so the bars add up to 1 apart from rounding.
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
  size_t shortest = 0;
  for (size_t c = 0; c < s.chains.size(); ++c) {
    const std::vector<double>& v = s.chains[c].value;
    // A chain that cannot be used is skipped with its acf entry left empty, and the other chains
    // are still drawn. The two flags remember why, in case none is left.
    if (v.size() < 2) continue;
    long_enough = true;
    // One draw that is not finite rules out the whole chain: removing it would close the gap and
    // change the lag between the draws around it.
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
    // A chain of zeros is left as it is, since dividing by its scale would turn every draw into
    // NaN.
    if (scale > 0.0)
      for (double& x : scaled) x /= scale;
    const std::vector<double> g = autocovariance(scaled, kMaxAutocorrelationLag);
    // The value at lag 0 is the divisor that makes every curve start at 1, so a chain whose draws
    // never vary has no autocorrelation.
    if (g.empty() || !(g[0] > 0.0) || !std::isfinite(g[0])) continue;
    for (double gk : g) acf[c].push_back(gk / g[0]);
    // Here 0 means that no chain has been used yet; it cannot be a real length, as chains under 2
    // draws were skipped.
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
  // The shortest chain used gives the widest band, so one pair of lines serves all chains: 400
  // draws give 0.098, 100 draws 0.196.
  const double band = 1.96 / std::sqrt(static_cast<double>(shortest));
  // The axis reaches at least lag 1, which keeps its width above zero. With 101 lags it runs from
  // 0 to 100.
  fr.x = std::get<Axis>(make_axis(0.0, static_cast<double>(std::max<size_t>(lags, 2) - 1), 0.0));
  fr.y = std::get<Axis>(make_axis(std::min(lo, -band), 1.0, 0.05));
  open_svg(h, "acf", label, fr);
  draw_axes(h, fr, "lag", "autocorrelation");
  const double x0 = fr.sx(fr.x.lo), x1 = fr.sx(fr.x.hi);
  h += "<line class=\"zero\" x1=\"" + px(x0) + "\" y1=\"" + px(fr.sy(0.0)) + "\" x2=\"" + px(x1) +
       "\" y2=\"" + px(fr.sy(0.0)) + "\"/>\n";
  // The lower line always fits, since the axis was made to reach it, but the upper one may not:
  // two draws give a band of 1.39 on an axis that ends near 1.12, and the line is left out.
  for (double b : {band, -band})
    if (b >= fr.y.lo && b <= fr.y.hi)
      h += "<line class=\"band\" x1=\"" + px(x0) + "\" y1=\"" + px(fr.sy(b)) + "\" x2=\"" + px(x1) +
           "\" y2=\"" + px(fr.sy(b)) + "\"/>\n";
  std::vector<std::string> labels;
  for (size_t c = 0; c < acf.size(); ++c) {
    // The label is added before the skip, so that entry k of the legend stays chain k + 1 and
    // keeps its colour.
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

}  // namespace pwsurv::report_parts
