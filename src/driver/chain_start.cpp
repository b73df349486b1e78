// A chain's generators and starting state, for either program.
#include <algorithm>
#include <cstdint>

#include "driver/run.h"
#include "legacy/start.h"

namespace pwsurv {

void seed_generators(size_t index, Chain& chain, KissState& kiss) {
  kiss = KissState{};
  if (index == 0) {
    chain.seed = 91210.0;
    return;
  }
  chain.seed = 1234567.0 + 2.0 * 104729.0 * static_cast<double>(index);
  for (int g = 0; g < 2; ++g) {
    kiss.g[g].x ^= 0x9E3779B9u * static_cast<uint32_t>(index);
    kiss.g[g].y ^= 0x85EBCA6Bu * static_cast<uint32_t>(index);
    kiss.g[g].y |= 1u;  // the shift-register word must not be 0
  }
}

namespace {

// A 64-bit mix of a seed and a stream number (splitmix64's finaliser).
uint64_t mixed(uint64_t seed, uint64_t stream) {
  uint64_t z = seed + 0x9E3779B97F4A7C15u * (stream + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

void seed_generators(uint64_t seed, size_t index, Chain& chain, KissState& kiss) {
  // The primary generator's state: an odd number below 2^31 (odd states have
  // the longest period of the multiplier).
  chain.seed = static_cast<double>((mixed(seed, 2 * index) % (uint64_t{1} << 30)) * 2 + 1);
  uint64_t words = mixed(seed, 2 * index + 1);
  for (int g = 0; g < 2; ++g) {
    kiss.g[g].x = static_cast<uint32_t>(words);
    kiss.g[g].y = static_cast<uint32_t>(words >> 32) | 1u;  // never 0
    words = mixed(words, 7);
    kiss.g[g].z = static_cast<uint32_t>(words % 698769068u) + 1u;
    kiss.g[g].c = static_cast<uint32_t>((words >> 32) % 698769068u) + 1u;
    words = mixed(words, 11);
  }
}

Stream chain_stream(uint64_t seed, size_t index) {
  return Stream(seed == 0 ? uint64_t{20240601} : seed, index);
}

std::optional<Fault> start_chain_run(const Model& m, ChainRun& r, const RunOptions& options,
                                     size_t index) {
  r.chain.stream = chain_stream(options.seed, index);
  if (options.adapt) {
    if (auto f = start_chain_exact(m, r.chain, index)) return f;
    r.widths = exact_widths(m.cfg);
    start_tuning(m.cfg, r.widths, r.tuner);
  } else {
    if (options.seed == 0)
      seed_generators(index, r.chain, r.kiss);
    else
      seed_generators(options.seed, index, r.chain, r.kiss);
    if (auto f = legacy::start_chain(m, r.chain)) return f;
    r.widths = fixed_widths(m.cfg);
  }
  if (options.joint) start_joint_moves(m, r.joint);
  if (options.adapt) {
    // A chain starts within its prior: no move takes rho from above the
    // ceiling to below it unless its step is that long.
    r.fast.rho_ceiling = options.rho_ceiling;
    r.chain.rho = std::min(r.chain.rho, options.rho_ceiling);
  }
  return std::nullopt;
}

}  // namespace pwsurv
