// The end of a run: how the chains ended, the summaries (the fit's screen
// lines and the posterior files) and the exit status of a run that got this
// far.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "driver/run.h"
#include "driver/screen.h"
#include "summary/summary_writing.h"
#include "textio/fault.h"

namespace pwsurv {

// How the run's chains ended (chain 1's last iteration, as every chain's),
// with the run's own burn-in, iterations and thinning.
RunEnd run_end(const Run& run, const RunOptions& options);

// The summaries: for a whole run, the fit at chain 1's posterior means on
// the screen (summary/fit_report.h), then the files of any run
// (write_posterior_files, with the breeders' index on `index_base`), and
// sortida flushed; `warn` receives the warnings of both. Returns the fault
// that ends the run: a write that failed, or a model that cannot be
// evaluated at its posterior means, which ends it only after the summaries
// of its draws, which hold what went wrong (the screen then has no DIC, MSE
// or correlation).
std::optional<Fault> write_summaries(Run& run, const RunEnd& end, const RunOptions& options,
                                     std::span<const int32_t> index_base, Screen& screen,
                                     const std::function<void(const std::string&)>& warn);

// The exit status of a run whose summaries are written: 0, or 128 + the
// signal that stopped it (driver/signals.h), said in one line on `err`.
int end_status(const RunEnd& end, const std::string& program, std::FILE* err);

}  // namespace pwsurv
