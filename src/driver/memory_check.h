// pwsurv-adaptive's check, once the parameter file is read and before any
// record is, that the machine has the memory (and, under ulimit -v, the
// address space) that the run needs.
#pragma once

#include <optional>
#include <string>

#include "driver/run.h"
#include "model/config.h"
#include "textio/fault.h"

namespace pwsurv {

// The run of `cfg` with the chains and threads of `options` against
// memory_room() (driver/machine.h): a run that would not fit is a fault of
// the parameter file `parfile` that says what it needs, what takes most of
// it, and what the machine leaves it. Nothing to check without
// options.open_limits (pwsurv's limits keep its runs small).
std::optional<Fault> check_memory(const Config& cfg, const RunOptions& options,
                                  const std::string& parfile);

}  // namespace pwsurv
