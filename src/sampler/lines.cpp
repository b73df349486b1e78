/*
 * Appends a chain's current values to the caller's string as fixed-width columns, one
 * newline-ended line per call.
 */
#include "sampler/lines.h"

#include "textio/format.h"

namespace pwsurv {

void append_trace_line(std::string& out, const Chain& c) {
  append_fixed(out, 10, 3, c.vara);
  append_fixed(out, 10, 3, c.rho);
  append_fixed(out, 10, 6, c.lambda);
  // Five columns whatever nchg is, since start_values gives tau at least 6 slots; with nchg = 1,
  // tau[3] holds the largest time.
  for (int k = 1; k <= 5; ++k) append_int(out, 10, c.tau[k]);
  for (int k = 1; k <= 5; ++k) append_fixed(out, 10, 3, c.rhop[k]);
  out += '\n';
}

void append_progress_line(std::string& out, const Chain& c) {
  append_int(out, 6, c.iter);
  append_fixed(out, 6, 2, c.rho);
  append_fixed(out, 6, 2, c.lambda);
  for (int j = 1; j <= 6; ++j) append_fixed(out, 6, 2, c.b[j]);
  append_fixed(out, 6, 2, c.vara);
  append_fixed(out, 6, 2, c.varr[1]);
  // Exists even when nran is below 2: varr gets at least 3 slots.
  append_fixed(out, 6, 2, c.varr[2]);
  out += '\n';
}

}  // namespace pwsurv
