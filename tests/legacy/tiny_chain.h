// Small chains for the tests of pwsurv's updates: a model, its chain after
// the starting values and the fixed widths, set up for one update.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>

#include "legacy/start.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"

namespace pwsurv::testing_legacy {

using namespace testing_tiny;

inline uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// A model, its chain after the starting values, and the fixed widths.
struct Tiny {
  Model m;
  Chain c;
  Widths w;
  explicit Tiny(Model model) : m(std::move(model)) {
    auto fault = legacy::start_chain(m, c);
    EXPECT_FALSE(fault) << describe(*fault);
    w = fixed_widths(m.cfg);
    c.iter = 1;
  }
};

// Records that all end at time 100 with huge relative risks: the cumulative
// hazard (lambda t)^rho = 0.1^rho dominates, so that a larger shape or a
// smaller scale is far more likely.
inline Tiny hazard_dominated(const char* event_code) {
  std::string data;
  for (int i = 1; i <= 4; ++i)
    data += std::string("100 ") + event_code + " " + std::to_string(i) + "\n";
  Tiny t(load(baseline_only(4, 4, 0), data, unrelated(4)));
  t.c.rho = 1.0000000000000002;
  t.c.lambda = 0.001;
  for (int i = 1; i <= 4; ++i) t.c.rr[i] = 1e6;
  return t;
}

// Two change points at 100 and 200, the last time 300. Records: three
// events early on (they only place the starting change points) and
// censored ones whose huge risks make a smaller multiplier of piece 2 far
// more likely: 300 passes through piece 2, 150 ends in it.
inline Tiny two_change_points() {
  Tiny t(load(baseline_only(5, 5, 2), "10 1 1\n20 1 2\n30 1 3\n300 0 4\n150 0 5\n", unrelated(5)));
  t.c.tau = {0, 0, 100, 200, 300, 0};
  t.c.rho = 1.0;
  t.c.lambda = 0.001;
  t.c.rhop[2] = 1.0000000000000002;
  t.c.rhop[3] = 1.0;
  for (int i = 1; i <= 5; ++i) t.c.rr[i] = 1e6;
  return t;
}

// Effects: a fixed effect of 2 levels, one covariate, a random effect of 3
// levels whose level 3 no record carries. Times 100, scale 1e-12: the
// cumulative hazards are negligible unless the risks are made huge.
inline Tiny effects_model() {
  Config c = three_animals();
  Tiny t(load(c,
              "100 1 2 0.5 1 1\n"
              "100 1 1 -1.0 2 2\n"
              "100 1 2 0.25 1 3\n",
              "1 0 0\n2 0 0\n3 1 2\n"));
  t.c.rho = 1.0;
  t.c.lambda = 1e-12;
  return t;
}

}  // namespace pwsurv::testing_legacy
