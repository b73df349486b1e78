// The output folder through a run: checked at start-up, before any file is
// touched; made, when it is new, only once the input has been accepted; and
// cleared of an earlier run's results as the chains start.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "driver/run.h"
#include "textio/fault.h"
#include "textio/files.h"

namespace pwsurv {

struct OutputFolder {
  std::string path;         // "" the working directory
  std::string sortida;      // the trace file's path in it
  bool existed = false;     // the folder was there at start-up
  bool trace_open = false;  // sortida was opened and locked at start-up
};

// Start-up: a folder that is not one, a result file that is not a regular
// file and a screen sent into a result file (of a run of `chains` chains)
// are refused; sortida is opened and locked for the run when the folder
// exists. pwsurv creates sortida at once, as it always has, even when the
// input is then refused; pwsurv-adaptive (options.adapt) only once the input
// is accepted, unless it is there to be locked.
std::optional<Fault> start_outputs(const RunOptions& options, size_t chains, TraceFile& trace,
                                   OutputFolder& out);

// Once the input is accepted: the folder made when it is new, and sortida
// opened and locked when start_outputs() left it.
std::optional<Fault> take_outputs(const OutputFolder& out, TraceFile& trace);

// Starting the chains: the results of an earlier run go first, so that no
// file of it is left beside the new ones; then every chain's record
// (samples, samples1, ...) is opened.
std::optional<Fault> open_records(Run& run, const OutputFolder& out);

}  // namespace pwsurv
