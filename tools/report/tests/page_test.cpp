// The page built from draws: its plots of every scalar, well formed whatever
// the draws.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "report.h"
#include "report_fixtures.h"
#include "report_parts.h"
#include "support/binaries.h"
#include "textio/run_lock.h"
#include "xml_check.h"

namespace pwsurv {
namespace {

using namespace report_testing;

TEST(ReportPage, NamesAreEscapedIntoValidXmlText) {
  // Markup characters become references; control bytes and bytes that are
  // not UTF-8 become '?'; well-formed UTF-8 passes.
  EXPECT_EQ(xml_escape("a<b&\"c'>"), "a&lt;b&amp;&quot;c&#39;&gt;");
  EXPECT_EQ(xml_escape("x\x01y\xff\xc3z \xc3\xa9"), "x?y??z \xc3\xa9");
}

TEST(ReportPage, TwoScalarsGiveWellFormedPageWithThreePlotsEach) {
  const std::vector<ScalarDraws> scalars = {draws("rhop[2]", 300, 1.5, 0.2),
                                            draws("a<b&c", 300, -4.0, 1.0)};
  PosteriorTable post;
  post.concordance = 0.6789;
  post.has_rhat = true;
  post.rhat = {{"rhop[2]", 1.004}};
  const std::string page =
      build_report(scalars, post, sources("coda_index.txt", "coda_chain.txt", "posterior"));

  const XmlCheck x = check_xml(page);
  ASSERT_EQ(x.error, "");
  EXPECT_EQ(x.elements.front().name, "html");
  for (const char* id : {"s1", "s2"}) {
    EXPECT_EQ(count_elements(x, "svg", "trace", id), 1u) << id;
    EXPECT_EQ(count_elements(x, "svg", "density", id), 1u) << id;
    EXPECT_EQ(count_elements(x, "svg", "acf", id), 1u) << id;
  }
  EXPECT_EQ(count_elements(x, "svg", ""), 6u);
  EXPECT_EQ(count_elements(x, "tr", ""), 3u);  // header and two scalars
  EXPECT_EQ(count_elements(x, "script", ""), 0u);
  EXPECT_EQ(count_elements(x, "link", ""), 0u);
  EXPECT_EQ(count_elements(x, "img", ""), 0u);
  EXPECT_NE(page.find("<h3>a&lt;b&amp;c</h3>"), std::string::npos);
  EXPECT_NE(page.find("rhop[2]"), std::string::npos);
  EXPECT_NE(page.find("0.6789"), std::string::npos);
  // One chain has no R-hat, whatever the posterior file says: its R-hat
  // pools chains the page does not show.
  EXPECT_EQ(page.find("R-hat"), std::string::npos);
  EXPECT_EQ(page.find("1.004"), std::string::npos);
  EXPECT_EQ(page.find("http://", page.find("<body")), page.find("http://www.w3.org/2000/svg"));
  EXPECT_EQ(page.find("NaN"), std::string::npos);

  // Without a posterior file there is neither a concordance nor an R-hat.
  const std::string bare = build_report(scalars, std::nullopt, sources("i", "c"));
  EXPECT_EQ(check_xml(bare).error, "");
  EXPECT_EQ(bare.find("R-hat"), std::string::npos);
  EXPECT_EQ(bare.find("Concordance"), std::string::npos);
}

TEST(ReportPage, LongChainsAreThinnedForDrawingOnly) {
  // 10,000 draws with one spike that a plain stride would skip.
  ScalarDraws s = draws("lambda", 10000, 0.0, 1.0);
  s.value[5001] = 100.0;
  const std::string page = build_report({s}, std::nullopt, sources("i", "c"));
  ASSERT_EQ(check_xml(page).error, "");
  EXPECT_NE(page.find("<td>10000</td>"), std::string::npos);  // statistics from every draw

  const size_t trace = page.find("class=\"trace\"");
  const size_t poly = page.find("points=\"", trace) + 8;
  const std::string points = page.substr(poly, page.find('"', poly) - poly);
  const size_t n_points = std::count(points.begin(), points.end(), ',');
  EXPECT_LE(n_points, kMaxTracePoints);
  EXPECT_GT(n_points, kMaxTracePoints / 2);
  // The spike sets the value axis: a tick labelled 100 on the trace.
  const std::string trace_svg = page.substr(trace, page.find("</svg>", trace) - trace);
  EXPECT_NE(trace_svg.find(">100</text>"), std::string::npos);
}

// Draws a double can hold but a plot cannot scale, and non-finite ones: the
// page is still well formed, draws what it can, says which plot it could not
// draw and why, and gives one warning per such plot.
TEST(ReportPage, ExtremeAndNonFiniteDrawsDrawWhatTheyCan) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::nan("");
  std::vector<double> normal_and_huge;  // 60 ordinary draws and one near the largest double
  for (int t = 0; t < 60; ++t) normal_and_huge.push_back(1.0 + 0.01 * (t % 7));
  normal_and_huge.push_back(1e308);
  std::vector<double> mixed = normal_and_huge;
  mixed.push_back(-1e308);
  mixed.push_back(kNaN);
  struct Case {
    const char* what;
    std::vector<double> values;
    const char* trace;    // the reason the trace is not drawn; nullptr: drawn
    const char* density;  // likewise for the density
    bool note;            // some but not all draws are non-finite
    const char* acf;      // likewise for the autocorrelation
  };
  const char* kWide = "its draws span more than a double can hold";
  const char* kNone = "none of its draws is a finite number";
  const char* kNarrow = "its draws lie too close together to be scaled apart";
  // Autocorrelations do not depend on the scale, so huge and tiny draws are
  // drawn; a chain with a non-finite draw or no change is not.
  const char* kAcfNonFinite = "some of its draws are not finite numbers";
  const char* kStill = "its draws never change";
  const Case cases[] = {
      {"both signs of 1e308", {1e308, -1e308, 1e308, -1e308}, kWide, kWide, false, nullptr},
      {"the extremes of double", {kMax, -kMax}, kWide, kWide, false, nullptr},
      {"one value at the largest double", {kMax, kMax, kMax}, kWide, kStill, false, kStill},
      {"ordinary draws, 1e308 and -1e308 and nan", mixed, kWide, kWide, true, kAcfNonFinite},
      {"ordinary draws and one 1e308", normal_and_huge, nullptr, nullptr, false, nullptr},
      {"only nan and inf", {kNaN, kInf, -kInf}, kNone, kNone, false, kAcfNonFinite},
      {"one finite draw among nan",
       {kNaN, 2.0, kNaN},
       nullptr,
       "it has fewer than 2 finite draws",
       true,
       kAcfNonFinite},
      {"ordinary draws and an inf",
       {1.0, 2.0, kInf, 1.5, 1.2},
       nullptr,
       nullptr,
       true,
       kAcfNonFinite},
      {"subnormal draws", {5e-324, 1e-323, 5e-324, 1e-323}, kNarrow, kNarrow, false, nullptr},
      {"one subnormal value", {5e-324, 5e-324, 5e-324}, nullptr, kStill, false, kStill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScalarDraws s{"x<1>", {}, c.values};
    for (size_t t = 0; t < c.values.size(); ++t) s.iteration.push_back(static_cast<int64_t>(t + 1));
    std::vector<std::string> warnings;
    const std::string page =
        build_report({s, draws("ok", 100, 0.0, 1.0)}, std::nullopt, sources("i", "c"), &warnings);
    const XmlCheck x = check_xml(page);
    ASSERT_EQ(x.error, "");
    // No number that is not finite shows, in the plots or the table.
    EXPECT_EQ(non_finite_words(page), std::vector<std::string>{});
    for (const std::string& w : warnings)
      EXPECT_EQ(non_finite_words(w), std::vector<std::string>{});
    // The well-behaved scalar next to it is drawn as usual.
    EXPECT_EQ(count_elements(x, "polyline", "series", "s2"), 2u);
    // Whatever is drawn has finite coordinates.
    for (const Element& e : x.elements)
      for (const char* coordinate : {"x", "y", "x1", "y1", "x2", "y2", "points", "d", "transform"})
        if (auto a = e.attrs.find(coordinate); a != e.attrs.end()) {
          EXPECT_TRUE(a->second.find("nan") == std::string::npos &&
                      a->second.find("inf") == std::string::npos)
              << "<" << e.name << " " << coordinate << "=\"" << a->second.substr(0, 80) << "\">";
        }
    std::vector<std::string> want;
    if (c.note) want.push_back("x<1>: ");
    for (auto [plot, why] :
         {std::pair{"trace", c.trace}, std::pair{"density", c.density}, std::pair{"acf", c.acf}}) {
      const std::string svg = page.substr(page.find("class=\"" + std::string(plot) + "\""));
      const std::string first_svg = svg.substr(0, svg.find("</svg>"));
      const std::string name = plot == std::string("acf") ? "autocorrelation" : plot;
      if (why) {
        want.push_back("x<1>: " + name + " not drawn: " + why);
        EXPECT_NE(first_svg.find(std::string("not drawn: ") + why), std::string::npos) << plot;
      } else {
        EXPECT_NE(first_svg.find(plot == std::string("acf") ? "<polyline class=\"acf\""
                                                            : "<polyline class=\"series\""),
                  std::string::npos)
            << plot;
      }
    }
    ASSERT_EQ(warnings.size(), want.size()) << ::testing::PrintToString(warnings);
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(warnings[k].rfind(want[k], 0), 0u);
    if (c.note) {
      EXPECT_NE(warnings[0].find("draws are not finite numbers and are left out of the plots"),
                std::string::npos);
      EXPECT_NE(page.find("draws are not finite numbers and are left out of the plots.</p>"),
                std::string::npos);
    }
  }
}

TEST(ReportPage, RunsWithoutDrawsSayThereAreNoSamples) {
  // Every range empty: a note, no table, no plots.
  const std::vector<ScalarDraws> none = {ScalarDraws{"rho", {}, {}}, ScalarDraws{"lambda", {}, {}}};
  for (const auto& scalars : {none, std::vector<ScalarDraws>{}}) {
    const std::string page = build_report(scalars, std::nullopt, sources("i", "c"));
    const XmlCheck x = check_xml(page);
    ASSERT_EQ(x.error, "");
    EXPECT_NE(page.find("no samples"), std::string::npos);
    EXPECT_EQ(count_elements(x, "table", ""), 0u);
    EXPECT_EQ(count_elements(x, "svg", ""), 0u);
    EXPECT_EQ(page.find("NaN"), std::string::npos);
    EXPECT_EQ(page.find("n/a"), std::string::npos);
  }

  // One scalar without draws among others is listed, but gets no numbers or plots.
  const std::vector<ScalarDraws> some = {draws("rho", 50, 1.0, 0.1), ScalarDraws{"tau[2]", {}, {}}};
  const std::string page = build_report(some, std::nullopt, sources("i", "c"));
  const XmlCheck x = check_xml(page);
  ASSERT_EQ(x.error, "");
  EXPECT_EQ(count_elements(x, "svg", ""), 3u);
  EXPECT_EQ(count_elements(x, "section", "scalar"), 1u);
  EXPECT_NE(page.find("tau[2]</td><td class=\"none\""), std::string::npos);
}

TEST(ReportPage, ChainsAreOverlaidAndCountedByIteration) {
  ReportInput in;
  in.scalars = {two_chains("rho", 300, 1.0, 0.5), two_chains("loglik", 300, -900.0, 3.0)};
  in.chain_labels = {"chain 1", "chain 2"};
  struct Case {
    std::optional<int64_t> burn_in;
    int64_t thin;
    const char* axis;  // the trace's x-axis label
    const char* tick;  // a tick of the x-axis
  };
  // Sample s (1..300) is iteration burn-in + s * thin.
  for (const Case& c : {Case{1000, 1, ">iteration</text>", ">1300</text>"},
                        Case{1000, 5, ">iteration</text>", ">2400</text>"},
                        Case{std::nullopt, 1, ">iteration after burn-in</text>", ">300</text>"},
                        Case{std::nullopt, 4, ">iteration after burn-in</text>", ">1200</text>"}}) {
    in.burn_in = c.burn_in;
    in.thin = c.thin;
    const std::string page = build_report(in);
    const XmlCheck x = check_xml(page);
    ASSERT_EQ(x.error, "");
    for (const char* id : {"s1", "s2"}) {
      EXPECT_EQ(count_elements(x, "polyline", "series", id), 3u) << id;  // 2 traces, 1 density
      EXPECT_EQ(count_elements(x, "polyline", "acf", id), 2u) << id;
      EXPECT_EQ(count_elements(x, "g", "legend", id), 2u) << id;  // trace and autocorrelation
    }
    const std::string trace = svg_of(page, "trace", "s1");
    EXPECT_NE(trace.find(c.axis), std::string::npos);
    EXPECT_NE(trace.find(c.tick), std::string::npos);
    EXPECT_NE(trace.find("data-chain=\"2\" style=\"stroke:#d95f02\""), std::string::npos);
    EXPECT_NE(page.find("<th>R-hat</th>"), std::string::npos);
  }
  // The x-axis spans the iterations exactly: the first point sits on its
  // left end (x = 64, the plot's left margin).
  in.burn_in = 0;
  in.thin = 1;
  const std::string trace = svg_of(build_report(in), "trace", "s1");
  const size_t points = trace.find("points=\"") + 8;
  EXPECT_EQ(trace.substr(points, trace.find(',', points) - points), "64.00");
}

TEST(ReportPage, TableIsPooledAsTheRunPoolsIt) {
  const ScalarChains s = two_chains("rho", 400, 2.0, 0.8);
  const ScalarStatistics st = scalar_statistics(s);
  std::vector<double> pooled = s.chains[0].value;
  pooled.insert(pooled.end(), s.chains[1].value.begin(), s.chains[1].value.end());
  const ParameterSummary all = summarize(pooled);
  EXPECT_EQ(st.pooled.mean, all.mean);
  EXPECT_EQ(st.pooled.q975, all.q975);
  EXPECT_EQ(st.ess,
            effective_sample_size(s.chains[0].value) + effective_sample_size(s.chains[1].value));
  EXPECT_EQ(st.geweke_z, geweke_z(s.chains[0].value));
  const std::vector<std::vector<double>> both = {s.chains[0].value, s.chains[1].value};
  EXPECT_EQ(st.rhat, split_rhat(both));
  EXPECT_GT(st.rhat, 1.1);  // the shift shows

  // One chain: the pooled ESS, no R-hat.
  const ScalarStatistics one = scalar_statistics(ScalarChains{"rho", {s.chains[0]}});
  EXPECT_EQ(one.ess, effective_sample_size(s.chains[0].value));
  EXPECT_TRUE(std::isnan(one.rhat));
}

TEST(ReportPage, ChangePointsAreHistogramsOfWholeNumbers) {
  auto chain_of = [](std::vector<double> v) {
    ScalarDraws d;
    for (size_t t = 0; t < v.size(); ++t) d.iteration.push_back(static_cast<int64_t>(t + 1));
    d.value = std::move(v);
    return d;
  };
  std::vector<double> many;  // 300 distinct whole values: bars of 5
  for (int t = 0; t < 300; ++t) many.push_back(100 + t);
  struct Case {
    const char* name;
    std::vector<double> values;
    const char* plot;  // the class of the second plot
    size_t bars;       // for a histogram
  };
  const Case cases[] = {
      {"tau[2]", {3, 4, 4, 5, 5, 5, 7}, "histogram", 4},  // 3, 4, 5 and 7
      {"tau[3]", many, "histogram", 60},
      {"tau[4]", {3, 4.5, 4, 5}, "density", 0},          // not whole: a density
      {"tau[5]", {1e300, -1e300, 5, 7}, "density", 0},   // whole, but past exact counting
      {"rhop[2]", {3, 4, 4, 5, 5, 5, 7}, "density", 0},  // whole by chance
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportInput in;
    in.scalars = {ScalarChains{c.name, {chain_of(c.values)}}};
    const std::string page = build_report(in);
    const XmlCheck x = check_xml(page);
    ASSERT_EQ(x.error, "");
    EXPECT_EQ(count_elements(x, "svg", c.plot), 1u);
    EXPECT_EQ(count_elements(x, "svg", ""), 3u);
    if (c.bars > 0) {
      const std::string svg = svg_of(page, "histogram", "s1");
      const size_t d = svg.find("class=\"bar\" d=\"");
      const std::string path = svg.substr(d, svg.find("\"/>", d) - d);
      EXPECT_EQ(static_cast<size_t>(std::count(path.begin(), path.end(), 'Z')), c.bars);
    }
    for (const Element& e : x.elements)
      for (const char* coordinate : {"x", "y", "x1", "x2", "points", "d"})
        if (auto a = e.attrs.find(coordinate); a != e.attrs.end()) {
          EXPECT_EQ(a->second.find("nan"), std::string::npos) << a->second.substr(0, 80);
        }
  }
}

}  // namespace
}  // namespace pwsurv
