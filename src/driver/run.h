// The run: start-up, loading, the chains and the summaries, in that order
// (run_program, each stage in its own module: driver/output_folder.h,
// loading.h, memory_check.h, chain_start.h, chains.h, run_end.h), and the
// state it owns.
//
// Exit statuses: 0 a normal end (also after the capacity pause); 2 bad input
// or an input file that cannot be read, and a run too large for the machine's
// memory; 3 an output that cannot be written; 4 a numerical failure of the
// chain; 5 another run is going in the folder; 70 an internal error, a check
// of the program's own structures that failed (a bug, textio/invariant.h);
// 130 and 143 a run stopped by SIGINT (Ctrl-C) or SIGTERM, which ends after
// the iteration in progress and writes its results so far
// (driver/signals.h). Every refusal of the input comes before any result
// file is touched.
#pragma once

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adaptive/iteration.h"
#include "legacy/iterate.h"
#include "legacy/tables.h"
#include "model/model.h"
#include "parallel/workers.h"
#include "random/random.h"
#include "sampler/chain.h"
#include "summary/sample_record.h"
#include "textio/files.h"

namespace pwsurv {

// One Markov chain with its generators, proposal widths and samples.
struct ChainRun {
  Chain chain;                // its values, which the outputs read
  AdaptiveChain adaptive;     // pwsurv-adaptive's sampler (adaptive/iteration.h)
  legacy::ChainState legacy;  // pwsurv's (legacy/iterate.h)
  ChainRecord record;
  std::optional<Fault> fault;
  int64_t done = 0;  // iterations completed
  // pwsurv-adaptive: the chain's threads (adaptive.tables.workers points
  // here); none for pwsurv.
  std::unique_ptr<Workers> workers;
};

// Everything a run owns, alive until it ends.
struct Run {
  Model model;
  TraceFile trace;  // sortida
  std::vector<std::unique_ptr<ChainRun>> chains;
};

struct RunOptions {
  // The program's name, at the start of every message and warning.
  std::string program = "pwsurv";
  // pwsurv's updates of one iteration. Tests and benchmarks put the
  // straightforward ones here, which must give the same chain. The adaptive
  // sampler (adapt) makes its own iteration instead (adaptive/iteration.h).
  std::optional<Fault> (*iterate)(const Model&, Chain&, legacy::Tables&, KissState&, const Widths&,
                                  Acceptance&) = legacy::iterate;
  // The adaptive sampler: every proposal width tuned during burn-in; and the
  // joint moves at the start of every iteration (pwsurv-adaptive makes both).
  bool adapt = false;
  bool joint = false;
  // The adaptive sampler's animals: each drawn by its Newton step (nearly
  // from its conditional, adaptive/sweep/updates.h), or, when false, by a tuned
  // random-walk step as in pwsurv (the invariance tests' reference).
  bool newton_animals = true;
  // A bound on rho for the adaptive sampler, its prior cut at rho_ceiling
  // (SweepTables::rho_ceiling); unbounded in the programs.
  double rho_ceiling = std::numeric_limits<double>::infinity();
  // Chains run side by side, each on its own thread; the first one writes
  // sortida and the screen, the posterior files pool them all.
  int chains = 1;
  // pwsurv-adaptive: the threads the chains share (0: one per core). Each
  // chain takes an equal share, at least one (its own), and spreads the
  // blocks of its sums and the animals and levels it updates side by side
  // over them; the results do not depend on the number (adaptive/sweep/sweep.cpp).
  // pwsurv runs each chain on one thread whatever this says.
  int threads = 1;
  // Values left over where a record ends: warned about (pwsurv, whose
  // recorded runs may hold them) or refused (model/model.h).
  Strictness input = Strictness::warn;

  // From the command line (pwsurv-adaptive's options; pwsurv takes only the
  // parameter file). The prompt is written either way.
  std::optional<std::string> parfile;          // given whole, instead of typed
  std::optional<int32_t> burn_in, iterations;  // over the parameter file's
  int thin = 1;           // samples, CODA files and screen keep every thin-th iteration
  std::string out;        // the folder of every output ("" the working directory)
  bool quiet = false;     // no line per iteration on the screen
  bool progress = false;  // percent done, speed and time left on standard error
  uint64_t seed = 0;      // 0: the fixed starting states
  int chain_id = 0;       // > 0: run that one chain of the seed's chains
  // pwsurv-adaptive's data model: no limits but the machine's memory (checked
  // before loading), and file names read whole from their lines, relative to
  // the parameter file's folder.
  bool open_limits = false;
  // A file listing the animals whose mean is 100 on the breeders' index
  // ("": the animals with records).
  std::string index_base;
  // pwsurv-adaptive's priors (model/priors.h): "" the defaults, "flat"
  // pwsurv's flat ones, otherwise a prior file's.
  std::string priors;
  // Standard input was closed when the program started (it reads from
  // /dev/null instead), for the message when no name can be read.
  bool stdin_closed = false;
};

// One iteration of one chain: the updates, the tuning during burn-in, the
// samples after it.
std::optional<Fault> step(const Model& m, ChainRun& r, int64_t iter, const RunOptions& options);

// Runs the program with the given standard streams, in the working
// directory; returns the exit status (see above).
int run_program(std::FILE* in, std::FILE* out, std::FILE* err, const RunOptions& options = {});

}  // namespace pwsurv
