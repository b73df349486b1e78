// The chains of a run, side by side: chain 1 on the calling thread (it
// writes sortida and the screen), the others each on a thread of its own.
// No chain runs more than kChainDrift iterations ahead of the slowest, so
// that when a stop signal comes every chain can go on to the same last
// iteration at little cost, and every file of every chain holds the same
// draws. A fault in any chain stops them all.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "driver/run.h"
#include "driver/screen.h"

namespace pwsurv {

inline constexpr int64_t kChainDrift = 16;

std::optional<Fault> run_chains(Run& run, Screen& screen, const RunOptions& options,
                                const std::function<void(const std::string&)>& warn);

}  // namespace pwsurv
