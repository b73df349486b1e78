// The generator of pwsurv-adaptive: Philox4x64-10 (Salmon et al. 2011,
// "Parallel random numbers: as easy as 1, 2, 3"; Random123), counter based.
// A stream is named by a key of two 64-bit words, (seed, stream number):
// different keys give statistically independent sequences with no
// coordination between them, so chain K's draws depend on the seed and K
// only, whatever else runs beside it, and a thread can take a stream of its
// own the same way. Each key's sequence runs 2^192 blocks of four words
// (three words of the counter carry) before it repeats: far beyond any run.
//
//   Stream s(seed, chain);
//   s.uniform(), s.normal(), s.exponential(), s.gamma(a),
//   s.scaled_inv_chi_square(scale, nu)
//   s.substream(kind, step, item)   the draws of one item at one step
//
// A substream keeps the key and starts its counter at (0, item, step, kind):
// the draws of item `item` (a level of an effect, say) at step `step` (the
// iteration) for the purpose `kind` (1, 2, ...). They depend on those numbers
// and the key alone, so items updated side by side on any number of threads
// draw what they would draw one after another. A substream counts in the
// lowest word, and the chain's own sequence keeps the highest word 0 (its
// count would carry into it only after 2^192 blocks): no two of them meet.
#pragma once

#include <Random123/philox.h>

#include <cstdint>

#include "random/portable.h"

namespace pwsurv {

class Stream {
 public:
  Stream() : Stream(0, 0) {}
  Stream(uint64_t seed, uint64_t stream) {
    key_.v[0] = seed;
    key_.v[1] = stream;
  }

  Stream substream(uint64_t kind, uint64_t step, uint64_t item) const {
    Stream s;
    s.key_ = key_;
    s.counter_ = {{0, item, step, kind}};
    return s;
  }

  uint64_t next() {
    if (used_ == 4) refill();
    return block_.v[used_++];
  }
  double uniform() { return portable::uniform(*this); }
  double normal() { return portable::normal(*this); }
  double exponential() { return portable::exponential(*this); }
  double gamma(double shape) { return portable::gamma(*this, shape); }
  // nu s / X, X ~ chi-square(nu) = 2 Gamma(nu / 2): the scaled inverse
  // chi-square with scale s (not s squared) and nu degrees of freedom, exact.
  double scaled_inv_chi_square(double s, double nu) { return nu * s / (2.0 * gamma(nu / 2.0)); }

  // Blocks of four words drawn so far (the counter).
  uint64_t blocks() const { return counter_.v[0]; }

 private:
  using Philox = r123::Philox4x64;
  void refill() {
    block_ = Philox()(counter_, key_);
    if (++counter_.v[0] == 0 && ++counter_.v[1] == 0) ++counter_.v[2];
    used_ = 0;
  }
  Philox::ctr_type counter_{{0, 0, 0, 0}};
  Philox::key_type key_{{0, 0}};
  Philox::ctr_type block_{{0, 0, 0, 0}};
  int used_ = 4;
};

}  // namespace pwsurv
