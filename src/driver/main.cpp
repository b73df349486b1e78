// pwsurv: Bayesian analysis of survival data with a piecewise Weibull
// proportional-hazards animal model. Reads the parameter file name from
// standard input; takes no arguments.
#include <cstdio>

#include "driver/run.h"

int main() { return pwsurv::run_program(stdin, stdout, stderr); }
