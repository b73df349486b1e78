// A generator whose draws are the same with every compiler and standard
// library: std::mt19937_64 (whose output sequence the C++ standard fixes)
// through transforms of our own, where the library's distributions are free
// to differ from one implementation to another.
//
//   PortableRng r(7);
//   r.uniform()      -> in (0, 1), never 0 or 1
//   r.level(4)       -> 1, 2, 3 or 4
//   r.normal()       -> standard normal (polar method)
//   r.exponential()  -> Exp(1)
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace pwsurv {

class PortableRng {
 public:
  explicit PortableRng(uint64_t seed) : gen_(seed) {}
  // Uniform on (0, 1): the top 53 bits plus one half.
  double uniform() { return (static_cast<double>(gen_() >> 11) + 0.5) * 0x1p-53; }
  // Uniform integer in 1..n.
  int level(int n) { return 1 + std::min(n - 1, static_cast<int>(uniform() * n)); }
  // Standard normal by Marsaglia's polar method (the second value is dropped).
  double normal() {
    for (;;) {
      double u = 2.0 * uniform() - 1.0;
      double v = 2.0 * uniform() - 1.0;
      double s = u * u + v * v;
      if (s > 0.0 && s < 1.0) return u * std::sqrt(-2.0 * std::log(s) / s);
    }
  }
  double exponential() { return -std::log(uniform()); }

 private:
  std::mt19937_64 gen_;
};

}  // namespace pwsurv
