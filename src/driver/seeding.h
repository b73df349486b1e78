// The generators a chain starts from: pwsurv's two (the congruential
// generator's seed in Chain and the chain's own KISS generator), and
// pwsurv-adaptive's counter-based stream. Chain K of a run draws the same
// whether it runs beside the others or alone (--chain-id K).
#pragma once

#include <cstddef>
#include <cstdint>

#include "random/random.h"
#include "random/stream.h"
#include "sampler/chain.h"

namespace pwsurv {

// The generator states of chain `index` (0 for the first): the first chain
// starts where every run of pwsurv starts, the others from other fixed
// states. Every chain owns its secondary generator `kiss`.
void seed_generators(size_t index, Chain& chain, KissState& kiss);

// The same for a seed given by the user (not 0): every chain's states drawn
// from the seed and the chain's index, so that chain K of a seed is the same
// whether it runs beside the others or alone (--chain-id K).
void seed_generators(uint64_t seed, size_t index, Chain& chain, KissState& kiss);

// pwsurv-adaptive's generator of chain `index` (0 for the first): the Philox
// stream keyed by the seed (0: a fixed default, so runs repeat) and the
// index, the same whether the chain runs alone (--chain-id) or beside others.
Stream chain_stream(uint64_t seed, size_t index);

}  // namespace pwsurv
