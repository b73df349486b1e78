// pwsurv-adaptive: the model, files and outputs of pwsurv, sampled more
// efficiently. Every proposal width is tuned during burn-in toward an
// acceptance rate of 0.44 and then frozen; two chains from different fixed
// seeds run on two threads. sortida and the screen show the first chain; the
// posterior files pool both and add R-hat.
#include <cstdio>

#include "driver/run.h"

int main() {
  pwsurv::RunOptions options;
  options.program = "pwsurv-adaptive";
  options.parent_roles = pwsurv::ParentRoles::refuse;
  options.adapt = true;
  options.chains = 2;
  return pwsurv::run_program(stdin, stdout, stderr, options);
}
