// The run: start-up, loading, the chain and the summaries, in that order.
#pragma once

#include <cstdio>
#include <string>

#include "model/model.h"
#include "random/random.h"
#include "sampler/chain.h"
#include "sampler/fast.h"
#include "textio/files.h"

namespace pwsurv {

// Everything a run owns, alive until it ends.
struct Run {
  Model model;
  Chain chain;
  Widths widths;
  FastState fast;   // the fast updates' tables
  TraceFile trace;  // sortida
};

struct RunOptions {
  // The straightforward updates instead of the fast ones (same output).
  bool reference_sampler = false;
};

// Runs the program with the given standard streams, in the working
// directory; returns the exit status (0, or 2 after a fault).
int run_program(std::FILE* in, std::FILE* out, std::FILE* err, const RunOptions& options = {});

}  // namespace pwsurv
