// Every chain of a run started, for either program: its generators, starting
// state and, for pwsurv-adaptive, its threads.
#include "driver/chain_start.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <system_error>

#include "driver/machine.h"
#include "driver/seeding.h"
#include "legacy/start.h"

namespace pwsurv {

size_t run_chain_count(const RunOptions& options) {
  return options.chain_id > 0 ? 1 : std::max(options.chains, 1);
}

size_t first_chain_index(const RunOptions& options) {
  // --chain-id 3 gives index 2, the one the third chain has in a run of several, so both ask
  // chain_stream for the same seed and index.
  return options.chain_id > 0 ? options.chain_id - 1 : 0;
}

std::optional<Fault> start_chain_run(const Model& m, ChainRun& r, const RunOptions& options,
                                     size_t index) {
  // The stream comes first, because start_adaptive draws the starting values from it.
  r.chain.stream = chain_stream(options.seed, index);
  if (options.adapt) {
    AdaptiveChain& a = r.adaptive;
    a.joint = options.joint;
    a.newton_animals = options.newton_animals;
    a.tables.rho_ceiling = options.rho_ceiling;
    return start_adaptive(m, r.chain, index, a);
  }
  legacy::ChainState& l = r.legacy;
  // Seed 0 picks the overload that takes no seed; either one runs before start_chain, which needs
  // the chain's generators for its draws.
  if (options.seed == 0)
    seed_generators(index, r.chain, l.kiss);
  else
    seed_generators(options.seed, index, r.chain, l.kiss);
  if (auto f = legacy::start_chain(m, r.chain)) return f;
  l.widths = fixed_widths(m.cfg);
  return std::nullopt;
}

std::optional<Fault> start_chains(Run& run, const RunOptions& options) {
  const Model& m = run.model;
  const size_t nchains = run_chain_count(options);
  const size_t first_index = first_chain_index(options);
  for (size_t i = 0; i < nchains; ++i) run.chains.push_back(std::make_unique<ChainRun>());
  for (size_t i = 0; i < nchains; ++i) {
    ChainRun& r = *run.chains[i];
    // The first fault ends the start: later chains stay unstarted and no worker threads are made.
    if (auto f = start_chain_run(m, r, options, first_index + i)) return f;
  }
  // The chains' threads: one that cannot start is the machine's limit.
  for (size_t i = 0; i < nchains && options.adapt; ++i) {
    ChainRun& r = *run.chains[i];
    // The count depends on the chain's position and on records plus animals; ndat is widened first
    // so that the sum cannot overflow an int.
    const int threads = chain_threads(options.threads, static_cast<int>(nchains),
                                      static_cast<int>(i), int64_t{m.cfg.ndat} + m.cfg.nanim);
    // With one thread r.workers stays null, and the blocked sums run on the chain's own thread.
    if (threads <= 1) continue;
    try {
      r.workers = std::make_unique<Workers>(threads);
    } catch (const std::system_error& e) {
      return Fault{"", 0,
                   "the run ran out of memory: the threads of chain " + std::to_string(i + 1) +
                       " cannot start (" + e.code().message() +
                       "); run it with fewer chains or --threads, or with a larger limit "
                       "(ulimit -v, ulimit -u)"};
    }
    // A borrowed pointer: r.workers owns the threads and has to outlive every use made of them
    // through the tables.
    r.adaptive.tables.workers = r.workers.get();
  }
  return std::nullopt;
}

std::optional<std::string> threads_warning(const RunOptions& options) {
  // With 4 processors, --threads 4 gives no warning and --threads 5 does; without options.adapt
  // the thread count is not looked at.
  if (!options.adapt || options.threads <= available_cpus()) return std::nullopt;
  return "--threads " + std::to_string(options.threads) + " is more than the " +
         (available_cpus() == 1 ? std::string("1 processor")
                                : std::to_string(available_cpus()) + " processors") +
         " this process may run on: the threads take turns, and the run is slower than with "
         "--threads " +
         std::to_string(available_cpus());
}

}  // namespace pwsurv
