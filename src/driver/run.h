// The run: start-up, loading, the chain and the summaries, in that order.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/model.h"
#include "random/random.h"
#include "sampler/adaptive.h"
#include "sampler/chain.h"
#include "sampler/fast.h"
#include "sampler/joint.h"
#include "summary/posterior_files.h"
#include "textio/files.h"

namespace pwsurv {

// One Markov chain with its generators, proposal widths and samples.
struct ChainRun {
  Chain chain;
  FastState fast;          // the fast updates' tables
  KissState own_kiss;      // the secondary generator of a chain after the first
  KissState* kiss = nullptr;
  Widths widths;
  Tuner tuner;
  Acceptance taken;
  JointMoves joint;        // the adaptive sampler's joint proposals
  ChainRecord record;
  std::optional<Fault> fault;
};

// Everything a run owns, alive until it ends.
struct Run {
  Model model;
  TraceFile trace;  // sortida
  std::vector<std::unique_ptr<ChainRun>> chains;
};

struct RunOptions {
  // The straightforward updates instead of the fast ones (same output).
  bool reference_sampler = false;
  // The adaptive sampler: every proposal width tuned during burn-in, and the
  // joint moves at the start of every iteration.
  bool adapt = false;
  // Chains run side by side, each on its own thread; the first one writes
  // sortida and the screen, the posterior files pool them all.
  int chains = 1;
};

// The generator states of chain `index` (0 for the first): the first chain
// starts where every run of pwsurv starts (and its secondary generator is the
// process-wide one); the others from other fixed states, the secondary one
// in `own_kiss`. Returns the secondary generator the chain draws from.
KissState* seed_generators(size_t index, Chain& chain, KissState& own_kiss);

// Runs the program with the given standard streams, in the working
// directory; returns the exit status (0, or 2 after a fault).
int run_program(std::FILE* in, std::FILE* out, std::FILE* err, const RunOptions& options = {});

}  // namespace pwsurv
