#include "sampler/lines.h"

#include <gtest/gtest.h>

#include <string>

#include "legacy/start.h"
#include "sampler/tiny_model.h"

namespace pwsurv {
namespace {

using namespace testing_tiny;

TEST(IterationLines, TraceLine) {
  Chain c;
  c.vara = 0.3521;
  c.rho = 1.2346;
  c.lambda = 0.001234;
  // Element 0 of tau and rhop is not printed; both lists count from 1.
  c.tau = {0, 0, 120, 250, 400, 731};
  c.rhop = {0, 1.0, 0.8, 1.3, 0.95, 1.1};
  std::string line;
  append_trace_line(line, c);
  EXPECT_EQ(line,
            "     0.352     1.235  0.001234         0       120       250       400       731"
            "     1.000     0.800     1.300     0.950     1.100\n");
  // Thirteen fields of 10 characters and the newline.
  EXPECT_EQ(line.size(), 131u);
}

TEST(IterationLines, ProgressLine) {
  Chain c;
  c.iter = 15;
  c.rho = 1.2346;
  c.lambda = 0.001234;
  c.b = {0, 0.1234, -0.5678, 0, 1.5, -0.02, 0.3};
  c.vara = 0.35;
  c.varr = {0, 0.12, 0.08};
  std::string line;
  append_progress_line(line, c);
  EXPECT_EQ(line, "    15  1.23  0.00  0.12 -0.57  0.00  1.50 -0.02  0.30  0.35  0.12  0.08\n");
  // Twelve fields of 6 characters and the newline.
  EXPECT_EQ(line.size(), 73u);
}

TEST(IterationLines, TooWideValuesBecomeAsterisks) {
  Chain c;
  c.iter = 1234567;
  c.rho = 1000.0;
  c.lambda = -100.0;
  // Width is judged after rounding: 999.994 gives 999.99, which just fits in 6, while -99.996
  // gives -100.00, which needs 7.
  c.b = {0, 999.994, -99.996, 0, 0, 0, 0};
  c.vara = 1e10;
  c.varr = {0, 0, 0};
  std::string line;
  append_progress_line(line, c);
  EXPECT_EQ(line, "******************999.99******  0.00  0.00  0.00  0.00******  0.00  0.00\n");
}

TEST(IterationLines, PositionsTheSamplerNeverSetsShowZero) {
  // No change point, no random effect, three animals and no effects: the
  // trace shows tau(3..5) and rhop(2..5) as 0, the progress line b(4..6)
  // and both random-effect variances as 0.00.
  Model m = load(baseline_only(3, 3, 0), "30 1 1\n70 0 2\n50 1 3\n", unrelated(3));
  Chain c;
  ASSERT_FALSE(legacy::start_chain(m, c));
  c.iter = 1;
  std::string trace, progress;
  append_trace_line(trace, c);
  append_progress_line(progress, c);
  ASSERT_EQ(trace.size(), 131u);
  EXPECT_EQ(trace.substr(30, 50), "         0        70         0         0         0");
  EXPECT_EQ(trace.substr(80), "     1.000     0.000     0.000     0.000     0.000\n");
  // From the generator's first six uniforms (0.7138, 0.5617, 0.6675,
  // 0.3458, 0.0297, 0.9152): rho = 2u + 0.5, lambda = u / 1000, the three
  // animals u - 0.5, vara = 2u + 0.2.
  EXPECT_EQ(progress, "     1  1.93  0.00  0.17 -0.15 -0.47  0.00  0.00  0.00  2.03  0.00  0.00\n");
}

}  // namespace
}  // namespace pwsurv
