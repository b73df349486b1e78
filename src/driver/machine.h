// What the machine lets a run use: its memory (against the estimate of what
// a run needs) and its processors (for the default number of threads).
#pragma once

#include <cstdint>
#include <string>

#include "model/config.h"

namespace pwsurv {

// The bytes a run of this configuration needs at its peak, roughly (an upper
// estimate), with `chains` chains and `threads` threads in all; `largest`
// (when given) receives what takes most of it, as a phrase for a message
// ("the 10000000 records of item 4").
int64_t memory_needed(const Config& cfg, int chains, int threads = 1,
                      std::string* largest = nullptr);

// The bytes the machine has available for the run: the smallest of the
// system's available memory, the room under the process's control group's
// memory limit and the room under its address-space limit (ulimit -v); -1
// when none is known.
int64_t memory_available();

// The processors this process may run on: those of its affinity mask
// (taskset, a batch scheduler's CPU set), fewer when its control group's CPU
// quota allows less; at least 1.
int available_cpus();

// The threads of chain `index` (0 for the first) of `chains` when the run
// has `threads`: an equal share, the first chains taking one more when they
// do not divide evenly, and at least one. With `threads` 0 (not given) the
// processors the process may use are shared so, but a chain takes no more
// than one thread per kUnitsPerThread records and animals (`units`): below
// that the threads' handing round of each loop's blocks costs more than they
// save, and a set of a few thousand records runs fastest on one.
inline constexpr int64_t kUnitsPerThread = 10000;
int chain_threads(int threads, int chains, int index, int64_t units = 0);

}  // namespace pwsurv
