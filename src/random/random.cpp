/*
 * Every draw advances generator state the caller owns, so the order of calls fixes the results;
 * chin steps two generators, seed for its candidates and kiss for accepting them.
 */
#include "random/random.h"

#include <cmath>

namespace pwsurv {

void metro(double llold, double llnew, double& par, double prop, double& seed) {
  if (llnew > llold) {
    par = prop;
    return;
  }
  double u;
  unif(seed, u);
  double r = std::exp(llnew - llold);
  if (r > u) par = prop;
}

uint32_t kiss_random_kernel(KissGroup& g) {
  g.x = 69069u * g.x + 1327217885u;
  g.y = g.y ^ (g.y << 13);
  g.y = g.y ^ (g.y >> 17);
  g.y = g.y ^ (g.y << 5);
  g.z = 18000u * (g.z & 65535u) + (g.z >> 16);
  g.c = 30903u * (g.c & 65535u) + (g.c >> 16);
  return g.x + g.y + (g.z << 16) + g.c;
}

double kiss_uniform(KissState& s) {
  uint64_t k1 = kiss_random_kernel(s.g[0]);
  uint64_t k2 = kiss_random_kernel(s.g[1]);
  uint64_t r = (k1 << 32) + k2;
  // With the low 11 bits cleared the value fits a double exactly; otherwise the largest ones would
  // round up to 1.
  r &= ~uint64_t{0x7FF};
  return static_cast<double>(r) * 0x1p-64;
}

bool chin(double s, double nu, double& seed, KissState& kiss, double& x) {
  if (!(s > 0) || !(nu > 0) || !std::isfinite(s) || !std::isfinite(nu)) return false;
  auto ell = [s, nu](double v) { return -((s * nu) / 2.0) / v - std::log(v) * ((2.0 + nu) / 2.0); };
  for (;;) {
    double u1;
    unif(seed, u1);
    double w = (s * 14.0) / std::pow(nu, 0.5);
    x = (w + w) * u1 + (s - w);
    // With nu = 49 and s = 1, w is 2 and the window starts at -1; a negative x is redrawn without
    // stepping kiss.
    if (x < 0) continue;
    // m is the density's mode, so d is at most 1 up to rounding and serves as an acceptance
    // probability.
    double m = s * (nu / (2.0 + nu));
    double d = std::exp(ell(x) - ell(m));
    double u2 = kiss_uniform(kiss);
    if (d > u2) return true;
  }
}

}  // namespace pwsurv
