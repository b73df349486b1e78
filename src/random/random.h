// The two uniform generators, the Metropolis decision and the scaled inverse
// chi-square draw.
#pragma once

#include <cstdint>

namespace pwsurv {

// The primary generator: seed <- 16807 * seed mod 2^31, carried out in double
// precision; u = seed / 2^31 lies strictly between 0 and 1.
inline void unif(double& seed, double& u) {
  double t = seed * 16807.0;
  int32_t k = static_cast<int32_t>(t / 2147483648.0);
  seed = t - k * 2147483648.0;
  u = seed / 2147483648.0;
}

// Takes the proposal when llnew > llold; otherwise draws u and takes it when
// exp(llnew - llold) > u. A not-a-number draws once and rejects.
void metro(double llold, double llnew, double& par, double prop, double& seed);

// The secondary generator (KISS, two groups of four words x, y, z, c).
struct KissGroup {
  uint32_t x, y, z, c;
};
struct KissState {
  KissGroup g[2] = {{123456789u, 362436069u, 521288629u, 316191069u},
                    {987654321u, 458629013u, 582859209u, 438195021u}};
};

uint32_t kiss_random_kernel(KissGroup& g);
// 0 <= u <= 1 - 2^-53, from the top 53 bits of two kernel outputs.
double kiss_uniform(KissState& s);

// One draw from the scaled inverse chi-square distribution with scale s and
// nu degrees of freedom, by rejection from a uniform window of half-width
// 14 s / sqrt(nu) around s. Returns false, drawing nothing, when s or nu is
// not a positive finite number (no draw could ever be accepted).
bool chin(double s, double nu, double& seed, KissState& kiss, double& x);

}  // namespace pwsurv
