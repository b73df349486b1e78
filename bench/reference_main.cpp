// pwsurv with the straightforward updates: every cumulative hazard computed
// from scratch. Same output as pwsurv, for timing comparisons only.
#include <cstdio>

#include "driver/run.h"
#include "reference/reference.h"

int main() {
  pwsurv::RunOptions options;
  options.iterate = pwsurv::reference::iterate_for_run;
  return pwsurv::run_program(stdin, stdout, stderr, options);
}
