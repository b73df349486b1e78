// The chains of a run ready to go: how many the run has, each one's
// generators, starting values, widths, tuner and joint moves, and, for
// pwsurv-adaptive, its threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "driver/run.h"
#include "model/model.h"
#include "textio/fault.h"

namespace pwsurv {

// The chains a run of `options` runs: one with --chain-id, else
// options.chains (at least one); the first is chain number
// first_chain_index() of the seed's chains (0-based).
size_t run_chain_count(const RunOptions& options);
size_t first_chain_index(const RunOptions& options);

// Chain `index` ready to run: its generators, starting values, widths, tuner
// and joint moves, as options.adapt and options.joint ask. pwsurv-adaptive
// (options.adapt) draws everything from its stream.
std::optional<Fault> start_chain_run(const Model& m, ChainRun& r, const RunOptions& options,
                                     size_t index);

// Every chain of the run (run.chains, made here) started on run.model, and
// for pwsurv-adaptive each one's threads (chain_threads): a thread that
// cannot start is the machine's limit, a fault that says so.
std::optional<Fault> start_chains(Run& run, const RunOptions& options);

// The warning (without the program's name) that pwsurv-adaptive's --threads
// exceeds the processors this process may run on; none otherwise.
std::optional<std::string> threads_warning(const RunOptions& options);

}  // namespace pwsurv
