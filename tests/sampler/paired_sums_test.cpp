// The two forms of the paired sums give the same bits, lane by lane, as two
// scalar sums: on every expression shape the updates use.
#include "sampler/paired_sums.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "random/portable.h"

namespace pwsurv {
namespace {

// The shapes of the updates' sums, run in form P and as two scalar sums.
template <class Form>
void shapes(PortableRng& rng, int steps, double& old_sum, double& new_sum) {
  using P = typename Form::Pair;
  P ll = Form::both(0.0);
  for (int i = 0; i < steps; ++i) {
    const double a = rng.normal() * 7, b = rng.uniform(), c = rng.uniform() * 3,
                 d = rng.level(2) - 1, x = std::exp(rng.normal()), y = std::exp(rng.normal()),
                 z = rng.uniform() * 1e-3;
    ll = Form::pair(a, b) * Form::both(d) + ll;
    ll = Form::both(x) * (Form::pair(b - 1.0, c - 1.0) * Form::both(d)) + ll;
    ll = ll - Form::pair(x, y) * Form::both(z);
    const P w = Form::both(c) * Form::pair(a, b) * Form::both(y);
    ll = ll - (w + w) / Form::both(x + x);
  }
  old_sum = Form::old_of(ll);
  new_sum = Form::new_of(ll);
}

struct Plain {
  using Pair = paired_plain::Pair;
  static Pair pair(double o, double n) { return paired_plain::pair(o, n); }
  static Pair both(double v) { return paired_plain::both(v); }
  static double old_of(Pair p) { return paired_plain::old_of(p); }
  static double new_of(Pair p) { return paired_plain::new_of(p); }
};
struct Built {
  using Pair = paired::Pair;
  static Pair pair(double o, double n) { return paired::pair(o, n); }
  static Pair both(double v) { return paired::both(v); }
  static double old_of(Pair p) { return paired::old_of(p); }
  static double new_of(Pair p) { return paired::new_of(p); }
};

TEST(PairedSums, EveryFormGivesTheBitsOfTwoScalarSums) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    double plain_old, plain_new, built_old, built_new;
    PortableRng a(seed), b(seed);
    shapes<Plain>(a, 5000, plain_old, plain_new);
    shapes<Built>(b, 5000, built_old, built_new);
    EXPECT_EQ(std::bit_cast<uint64_t>(plain_old), std::bit_cast<uint64_t>(built_old)) << seed;
    EXPECT_EQ(std::bit_cast<uint64_t>(plain_new), std::bit_cast<uint64_t>(built_new)) << seed;
    // The lanes are two separate sums: lane 0 never sees lane 1's values.
    PortableRng c(seed);
    double scalar_old = 0.0;
    for (int i = 0; i < 5000; ++i) {
      const double a0 = c.normal() * 7, b0 = c.uniform(), c0 = c.uniform() * 3, d0 = c.level(2) - 1,
                   x0 = std::exp(c.normal()), y0 = std::exp(c.normal()), z0 = c.uniform() * 1e-3;
      (void)y0;
      scalar_old = a0 * d0 + scalar_old;
      scalar_old = x0 * ((b0 - 1.0) * d0) + scalar_old;
      scalar_old = scalar_old - x0 * z0;
      const double w = c0 * a0 * y0;
      scalar_old = scalar_old - (w + w) / (x0 + x0);
    }
    EXPECT_EQ(std::bit_cast<uint64_t>(scalar_old), std::bit_cast<uint64_t>(plain_old)) << seed;
  }
}

}  // namespace
}  // namespace pwsurv
