// The run as its stages, each to its end before the next (driver/run.h).
#include "driver/run.h"

#include <functional>
#include <vector>

#include "driver/chain_start.h"
#include "driver/chains.h"
#include "driver/loading.h"
#include "driver/memory_check.h"
#include "driver/output_folder.h"
#include "driver/run_end.h"
#include "driver/screen.h"
#include "driver/signals.h"
#include "textio/files.h"
#include "textio/format.h"

namespace pwsurv {

std::optional<Fault> step(const Model& m, ChainRun& r, int64_t iter, const RunOptions& options) {
  if (options.adapt) return adaptive_iteration(m, r.chain, r.adaptive, iter);
  r.chain.iter = iter;
  legacy::ChainState& l = r.legacy;
  return options.iterate(m, r.chain, l.tables, l.kiss, l.widths, l.taken);
}

int run_program(std::FILE* in, std::FILE* out, std::FILE* err, const RunOptions& options) {
  Run run;
  Screen screen{out, {}, {}};
  const std::string& program = options.program;
  auto fail = [&](const Fault& f) {
    screen.flush();
    run.trace.flush();
    std::fprintf(err, "%s\n", describe(f, program).c_str());
    std::fflush(err);
    return exit_status(f);
  };
  auto warn = [&](const std::string& w) {
    std::fprintf(err, "%s: warning: %s\n", program.c_str(), w.c_str());
    std::fflush(err);
  };
  // Loading ends early with a fault in the input, or with the store's
  // capacity overflowing: the capacity stop, which says so and pauses as
  // pwsurv always has (status 0).
  auto stopped = [&](const LoadStop& stop) {
    if (!stop.capacity) return fail(stop.fault);
    screen.write(ListLine()
                     .text("MAX NO NULOS EXCEDIDO")
                     .integer(run.model.a.capacity)
                     .integer(stop.count)
                     .str());
    if (!screen.flush()) return fail(*screen.fault);
    capacity_pause("FIN", in, err);
    return 0;
  };

  // Start-up: the outputs are checked, and sortida opened and locked for the
  // run when the output folder exists (a new one is made only once the input
  // has been accepted).
  OutputFolder outputs;
  if (auto f = start_outputs(options, run_chain_count(options), run.trace, outputs))
    return fail(*f);
  screen.write(ListLine().text("Parameter file:").str());
  if (!screen.flush()) return fail(*screen.fault);

  // Loading, and every other check of the input, before any result file is
  // touched: the parameter file, the machine's memory against what the run
  // needs, the input files; what the readers let pass is said once all of it
  // is accepted.
  std::string parfile;
  if (auto s = load_parameters(run.model, in, options, parfile)) return stopped(*s);
  if (auto f = check_memory(run.model.cfg, options, parfile)) return fail(*f);
  if (auto s = load_inputs(run.model, options, parfile)) return stopped(*s);
  std::vector<int32_t> index_base;
  if (auto f = load_index_base(options, run.model.cfg.nanim, index_base)) return fail(*f);

  // Chain start: every chain's state and threads; then the output folder
  // and sortida, and what loading let pass.
  if (auto f = start_chains(run, options)) return fail(*f);
  if (auto f = take_outputs(outputs, run.trace)) return fail(*f);
  for (const std::string& w : run.model.warnings) warn(w);
  if (auto w = threads_warning(options)) warn(*w);

  // The chains, from the removal of an earlier run's results to the last
  // iteration or a stop signal.
  StopSignals signals(program);
  if (auto f = open_records(run, outputs)) return fail(*f);
  if (auto f = run_chains(run, screen, options, warn)) return fail(*f);

  // The summaries of a whole run, the files of any run; then the end status.
  const RunEnd end = run_end(run, options);
  if (auto f = write_summaries(run, end, options, index_base, screen, warn)) return fail(*f);
  return end_status(end, program, err);
}

}  // namespace pwsurv
