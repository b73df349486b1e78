// The two lines written at the end of every iteration.
#pragma once

#include <string>

#include "sampler/chain.h"

namespace pwsurv {

// "(2F10.3,F10.6,5I10,5F10.3)": vara, rho, lambda, tau(1..5), rhop(1..5).
void append_trace_line(std::string& out, const Chain& c);

// "(I6,11F6.2)": iter, rho, lambda, b(1..6), vara, varr(1), varr(2).
void append_progress_line(std::string& out, const Chain& c);

}  // namespace pwsurv
