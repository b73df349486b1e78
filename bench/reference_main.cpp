// pwsurv with the straightforward updates: every cumulative hazard computed
// from scratch. Same output as pwsurv, for timing comparisons only.
#include <cstdio>

#include "driver/run.h"

int main() {
  pwsurv::RunOptions options;
  options.reference_sampler = true;
  return pwsurv::run_program(stdin, stdout, stderr, options);
}
