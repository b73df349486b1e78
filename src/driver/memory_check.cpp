/*
 * Decides whether the run fits the machine, and words the refusal when it does not. The chains'
 * thread shares are added up first, because the estimate charges a stack for each thread. The
 * estimate is then held against memory and address space separately, and when both fall short the
 * message gives the memory figures.
 */
#include "driver/memory_check.h"

#include <cstdint>
#include <cstdio>

#include "driver/chain_start.h"
#include "driver/machine.h"

namespace pwsurv {

namespace {

// Decimal gigabytes of 1e9 bytes: 2147483648 gives "2.15 GB".
std::string gigabytes(int64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / 1e9);
  return buf;
}

}  // namespace

std::optional<Fault> check_memory(const Config& cfg, const RunOptions& options,
                                  const std::string& parfile) {
  if (!options.open_limits) return std::nullopt;
  const int chains = static_cast<int>(run_chain_count(options));
  // Summed from the shares, since options.threads can be 0 or below the chain count: 2 threads for
  // 4 chains still give each chain one, 4 in all.
  int threads = 0;
  for (int k = 0; k < chains; ++k)
    threads += chain_threads(options.threads, chains, k, int64_t{cfg.ndat} + cfg.nanim);
  std::string largest;
  const int64_t needed = memory_needed(cfg, chains, threads + 1, &largest);
  const MemoryRoom room = memory_room();
  // Beside the memory, under ulimit -v, the address space: the memory,
  // the threads' stacks (counted in it) and malloc's arenas.
  const int64_t address = needed + kArenaReserve;
  // A room of -1 is unknown and refuses nothing; a need equal to the room passes.
  const bool short_of_memory = room.memory >= 0 && needed > room.memory;
  const bool short_of_space = room.address_space >= 0 && address > room.address_space;
  if (!short_of_memory && !short_of_space) return std::nullopt;
  return Fault{parfile, 0,
               "the run ran out of memory before it started: it needs about " +
                   gigabytes(short_of_memory ? needed : address) +
                   (short_of_memory ? "" : " of address space") + " (" + std::to_string(cfg.nanim) +
                   " animals, " + std::to_string(cfg.ndat) + " records, " + std::to_string(chains) +
                   " chains on " + std::to_string(threads) + " threads; most of it for " + largest +
                   "), and " + gigabytes(short_of_memory ? room.memory : room.address_space) +
                   (short_of_memory ? " are available to it"
                                    : " are left under its address-space limit (ulimit -v)") +
                   "; run it on a machine with more memory, with a larger limit, or with fewer "
                   "chains or --threads"};
}

}  // namespace pwsurv
