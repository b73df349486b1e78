/*
 * Closes a run once its chains have finished: chain 1 tells how far the run got, the fit and then
 * the posterior files are written from the chains' values, and a signal received along the way
 * becomes the exit status. The RunEnd is made first because the two later steps read from it
 * whether the run was cut short.
 */
#include "driver/run_end.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "driver/signals.h"
#include "summary/fit_report.h"
#include "summary/posterior_files.h"

namespace pwsurv {

RunEnd run_end(const Run& run, const RunOptions& options) {
  const Config& cfg = run.model.cfg;
  RunEnd end;
  // Widened before the addition, so that two large 32-bit counts cannot overflow.
  end.total_iter = int64_t{cfg.nburn} + cfg.niter;
  end.last_iter = run.chains[0]->done;
  end.stopped = end.last_iter < end.total_iter;
  end.adaptive = options.adapt;
  end.burn_in = cfg.nburn;
  end.iterations = cfg.niter;
  end.thin = std::max(options.thin, 1);
  return end;
}

std::optional<Fault> write_summaries(Run& run, const RunEnd& end, const RunOptions& options,
                                     std::span<const int32_t> index_base, Screen& screen,
                                     const std::function<void(const std::string&)>& warn) {
  const Model& m = run.model;
  const Chain& c = run.chains[0]->chain;
  FitSummary fit;
  std::optional<Fault> at_means;
  // pwsurv's sweep adds its samples already divided by a number fixed by the configuration, so the
  // sums of a run cut short are not yet means, and no fit is made at them.
  if (!end.stopped) {
    auto report = end_of_run_fit(m, c, options.adapt, run.chains[0]->workers.get());
    if (const Fault* f = std::get_if<Fault>(&report)) {
      // Kept rather than returned, so that the posterior files below are still written; a write
      // that fails there is returned in its place.
      at_means = *f;
    } else {
      FitReport& r = std::get<FitReport>(report);
      screen.write(r.screen);
      if (!screen.flush()) return screen.fault;
      for (const std::string& w : r.warnings) warn(w);
      fit = std::move(r.fit);
    }
  }
  std::vector<const Chain*> chains;
  std::vector<ChainRecord*> records;
  for (auto& r : run.chains) {
    chains.push_back(&r->chain);
    records.push_back(&r->record);
  }
  std::vector<std::string> warnings;
  // Without a usable fit a null pointer is passed, never the empty FitSummary.
  if (auto f = write_posterior_files(m, chains, records, end.stopped || at_means ? nullptr : &fit,
                                     end, warnings, index_base))
    return f;
  for (const std::string& w : warnings) warn(w);
  if (auto f = run.trace.flush()) return f;
  return at_means;
}

int end_status(const RunEnd& end, const std::string& program, std::FILE* err) {
  const int sig = StopSignals::received();
  if (!sig) return 0;
  if (end.stopped)
    std::fprintf(err,
                 "%s: stopped by %s after iteration %lld of %lld; sortida, the samples and the "
                 "summaries hold the iterations done\n",
                 program.c_str(), StopSignals::name(sig), static_cast<long long>(end.last_iter),
                 static_cast<long long>(end.total_iter));
  else
    std::fprintf(err,
                 "%s: %s came after the last iteration, while the summaries were written; "
                 "the results are complete\n",
                 program.c_str(), StopSignals::name(sig));
  std::fflush(err);
  // SIGHUP, signal 1, gives 129.
  return 128 + sig;
}

}  // namespace pwsurv
