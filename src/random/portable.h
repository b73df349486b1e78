// Transforms of 64-bit generator output into the draws the programs use,
// written out here so that every compiler and standard library gives the
// same draws (the library's distributions are free to differ between
// implementations). Any generator with `uint64_t next()` takes them:
//
//   portable::uniform(g)      -> in (0, 1), never 0 or 1
//   portable::normal(g)       -> standard normal (polar method)
//   portable::ziggurat_normal(g) -> standard normal (ziggurat: cheaper per draw)
//   portable::exponential(g)  -> Exp(1)
//   portable::gamma(g, a)     -> Gamma(a, 1), a > 0 (Marsaglia and Tsang)
//
// PortableRng is std::mt19937_64 (whose output sequence the C++ standard
// fixes) through these transforms:
//
//   PortableRng r(7);
//   r.uniform(), r.level(4) -> 1, 2, 3 or 4, r.normal(), r.exponential()
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace pwsurv {

namespace portable {

// The top 53 bits plus one half, times 2^-53.
inline double unit(uint64_t bits) { return (static_cast<double>(bits >> 11) + 0.5) * 0x1p-53; }

template <class G>
double uniform(G& g) {
  return unit(g.next());
}

// Marsaglia's polar method (the second value is dropped).
template <class G>
double normal(G& g) {
  for (;;) {
    double u = 2.0 * uniform(g) - 1.0;
    double v = 2.0 * uniform(g) - 1.0;
    double s = u * u + v * v;
    if (s > 0.0 && s < 1.0) return u * std::sqrt(-2.0 * std::log(s) / s);
  }
}

template <class G>
double exponential(G& g) {
  return -std::log(uniform(g));
}

// The ziggurat of Marsaglia and Tsang (2000), "The ziggurat method for
// generating random variables", in the form of Doornik (2005), "An improved
// ziggurat method to generate normal random samples": the area under
// exp(-x^2 / 2) cut into 128 layers of equal area V, the lowest one holding
// the tail beyond R. A draw picks a layer and a point in it from one word
// (its low 7 bits the layer, its top 53 bits the point, so that the two are
// independent) and keeps the point when it lies inside the layer's
// rectangle, as 98.8 % of points do; the others are tested against the
// curve, and those of the lowest layer drawn from the tail. The same
// distribution as `normal`, for a word and a few products instead of two or
// three words, a logarithm and a square root: for loops that draw a normal
// per item.
struct ZigguratLayers {
  static constexpr double kR = 3.442619855899;       // where the tail starts
  static constexpr double kV = 9.91256303526217e-3;  // each layer's area
  double x[129];      // right edges: x[0] = V / f(R) (the lowest layer's), x[1] = R, x[128] = 0
  double ratio[128];  // x[i + 1] / x[i]: the share of layer i inside the next one's edge
  ZigguratLayers() {
    double f = std::exp(-0.5 * kR * kR);
    x[0] = kV / f;
    x[1] = kR;
    x[128] = 0.0;
    for (int i = 2; i < 128; ++i) {
      x[i] = std::sqrt(-2.0 * std::log(kV / x[i - 1] + f));
      f = std::exp(-0.5 * x[i] * x[i]);
    }
    for (int i = 0; i < 128; ++i) ratio[i] = x[i + 1] / x[i];
  }
};

inline const ZigguratLayers& ziggurat_layers() {
  static const ZigguratLayers layers;
  return layers;
}

template <class G>
double ziggurat_normal(G& g) {
  const ZigguratLayers& z = ziggurat_layers();
  for (;;) {
    const uint64_t bits = g.next();
    const int i = static_cast<int>(bits & 127);
    const double u = 2.0 * unit(bits) - 1.0;  // in (-1, 1), from bits 11..63
    if (std::fabs(u) < z.ratio[i]) return u * z.x[i];
    if (i == 0) {
      // Beyond R, by Marsaglia's (1964) exponential rejection.
      double t, y;
      do {
        t = std::log(uniform(g)) / ZigguratLayers::kR;
        y = std::log(uniform(g));
      } while (-2.0 * y < t * t);
      return u < 0.0 ? t - ZigguratLayers::kR : ZigguratLayers::kR - t;
    }
    // Between the rectangle and the curve: a height uniform over the layer.
    const double x = u * z.x[i];
    const double below = std::exp(-0.5 * (z.x[i] * z.x[i] - x * x));          // f(x_i) / f(x)
    const double above = std::exp(-0.5 * (z.x[i + 1] * z.x[i + 1] - x * x));  // f(x_i+1) / f(x)
    if (above + uniform(g) * (below - above) < 1.0) return x;
  }
}

// Marsaglia and Tsang (2000), "A simple method for generating gamma
// variables": exact for shape >= 1; below 1 a draw at shape + 1 times
// U^(1/shape). NaN for a shape that is not a positive finite number.
template <class G>
double gamma(G& g, double shape) {
  if (!(shape > 0.0) || !std::isfinite(shape)) return std::nan("");
  if (shape < 1.0) {
    const double x = gamma(g, shape + 1.0);
    // U^(1/a) as exp(log U / a): a tiny shape underflows to 0, as it should.
    return x * std::exp(std::log(uniform(g)) / shape);
  }
  const double d = shape - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    double x, v;
    do {
      x = normal(g);
      v = 1.0 + c * x;
    } while (v <= 0.0);
    v = v * v * v;
    const double u = uniform(g);
    const double x2 = x * x;
    if (u < 1.0 - 0.0331 * x2 * x2) return d * v;
    if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v))) return d * v;
  }
}

}  // namespace portable

class PortableRng {
 public:
  explicit PortableRng(uint64_t seed) : gen_(seed) {}
  uint64_t next() { return gen_(); }
  // Uniform on (0, 1).
  double uniform() { return portable::uniform(*this); }
  // Uniform integer in 1..n.
  int level(int n) { return 1 + std::min(n - 1, static_cast<int>(uniform() * n)); }
  double normal() { return portable::normal(*this); }
  double exponential() { return portable::exponential(*this); }

 private:
  std::mt19937_64 gen_;
};

}  // namespace pwsurv
