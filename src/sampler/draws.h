// The two samplers that share the updates. The updates, the sweep and the
// variance draws take one of these as a template parameter and are compiled
// once for each, so pwsurv's code path holds nothing of the other.
//   Legacy (pwsurv): uniforms from the 16807 generator in Chain::seed;
//          random-walk proposals drawn again while inadmissible; the
//          windowed variance draw chin.
//   Exact  (pwsurv-adaptive): uniforms from the chain's Philox stream
//          (Chain::stream); rho, lambda and the multipliers by random walks
//          on the log scale with the Jacobian in the acceptance ratio; a
//          change point whose step leaves its window stays where it is;
//          variances drawn exactly from their scaled inverse chi-square.
#pragma once

#include <cmath>
#include <type_traits>

#include "random/random.h"
#include "sampler/chain.h"

namespace pwsurv {

struct Legacy {};
struct Exact {};

template <class Kind>
inline constexpr bool is_legacy = std::is_same_v<Kind, Legacy>;

// A uniform from the chain's generator; pwsurv-adaptive may name another
// stream `s` (the substream of one animal or level: random/stream.h).
template <class Kind>
double draw_uniform(Chain& c, Stream& s) {
  if constexpr (is_legacy<Kind>) {
    double u;
    unif(c.seed, u);
    return u;
  } else {
    return s.uniform();
  }
}
template <class Kind>
double draw_uniform(Chain& c) {
  return draw_uniform<Kind>(c, c.stream);
}

// The Metropolis decision: takes the proposal when llnew > llold, otherwise
// with probability exp(llnew - llold); a not-a-number rejects. `s` as above.
template <class Kind>
void decide(double llold, double llnew, double& par, double prop, Chain& c, Stream& s) {
  if constexpr (is_legacy<Kind>) {
    metro(llold, llnew, par, prop, c.seed);
  } else {
    if (llnew > llold) {
      par = prop;
      return;
    }
    if (std::exp(llnew - llold) > s.uniform()) par = prop;
  }
}
template <class Kind>
void decide(double llold, double llnew, double& par, double prop, Chain& c) {
  decide<Kind>(llold, llnew, par, prop, c, c.stream);
}

}  // namespace pwsurv
