// Two log-likelihood sums carried side by side, the current value's (old)
// and the proposal's (new): every operation acts on both lanes, each lane
// taking exactly the operations, in the order, that a scalar sum would take,
// so the sums are the same to the bit as two separate ones.
//
// Two forms with the same results: SSE2 registers on x86-64 (IEEE double per
// lane; +, -, * and / act lane by lane on GCC's vector types), and a plain
// pair of doubles everywhere else. pwsurv::paired::Pair is the one this
// build uses; -DPWSURV_PORTABLE_PAIRS chooses the plain form on x86-64 too.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pwsurv {

namespace paired_plain {

struct Pair {
  double old_lane, new_lane;
};
inline Pair operator+(Pair a, Pair b) { return {a.old_lane + b.old_lane, a.new_lane + b.new_lane}; }
inline Pair operator-(Pair a, Pair b) { return {a.old_lane - b.old_lane, a.new_lane - b.new_lane}; }
inline Pair operator*(Pair a, Pair b) { return {a.old_lane * b.old_lane, a.new_lane * b.new_lane}; }
inline Pair operator/(Pair a, Pair b) { return {a.old_lane / b.old_lane, a.new_lane / b.new_lane}; }
inline Pair pair(double old_value, double new_value) { return {old_value, new_value}; }
inline Pair both(double v) { return {v, v}; }
inline double old_of(Pair p) { return p.old_lane; }
inline double new_of(Pair p) { return p.new_lane; }

}  // namespace paired_plain

#if defined(__SSE2__)
namespace paired_sse2 {

using Pair = __m128d;  // lane 0 old, lane 1 new
inline Pair pair(double old_value, double new_value) { return _mm_set_pd(new_value, old_value); }
inline Pair both(double v) { return _mm_set1_pd(v); }
inline double old_of(Pair p) { return _mm_cvtsd_f64(p); }
inline double new_of(Pair p) { return _mm_cvtsd_f64(_mm_unpackhi_pd(p, p)); }

}  // namespace paired_sse2
#endif

#if defined(__SSE2__) && !defined(PWSURV_PORTABLE_PAIRS)
namespace paired = paired_sse2;
#else
namespace paired = paired_plain;
#endif

}  // namespace pwsurv
