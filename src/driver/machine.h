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

// The room the machine leaves a run, in bytes (-1 where unknown): in memory,
// the smaller of the system's available memory and the room under the
// process's control group's memory limit; in address space, the room under
// its address-space limit (ulimit -v), which a run's threads' stacks and
// malloc arenas take from too.
struct MemoryRoom {
  int64_t memory = -1;
  int64_t address_space = -1;
};
MemoryRoom memory_room();

// The address space that malloc reserves for its arenas beside what a run
// needs, under an address-space limit (driver/process.h).
inline constexpr int64_t kArenaReserve = int64_t{2} * (int64_t{64} << 20);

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
