#include "driver/chains.h"

#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "driver/check_finite.h"
#include "driver/progress.h"
#include "driver/signals.h"
#include "sampler/lines.h"

namespace pwsurv {

namespace {

// Where the chains are: the last iteration each has done, whether one has
// failed, and how many have stopped going on by themselves (at the end, at a
// stop signal or at a fault).
class Pace {
 public:
  explicit Pace(size_t chains) : done_(new std::atomic<int64_t>[chains]), chains_(chains) {
    for (size_t k = 0; k < chains; ++k) done_[k] = 0;
  }
  void did(size_t k, int64_t iter) { done_[k].store(iter, std::memory_order_release); }
  int64_t done(size_t k) const { return done_[k].load(std::memory_order_acquire); }
  // A chain failed at iteration `iter` (its fault, or the screen's). The
  // run's fault is the earliest iteration's, of the first chain at that
  // iteration: every chain still runs the iterations up to the earliest
  // failure known, so that which fault is reported does not depend on how
  // the chains' threads happen to be scheduled.
  void fail(int64_t iter) {
    int64_t at = fail_at_.load();
    while (iter < at && !fail_at_.compare_exchange_weak(at, iter)) {
    }
  }
  bool failed() const { return fail_at_.load() != INT64_MAX; }
  // Whether iteration `iter` lies past the earliest failure: not to be run.
  bool past_failure(int64_t iter) const { return iter > fail_at_.load(); }

  // Waits while chain k, about to run `iter`, is more than kChainDrift
  // iterations ahead of the slowest chain.
  void keep_pace(int64_t iter) const {
    for (int spins = 0; !failed() && !StopSignals::received(); ++spins) {
      int64_t slowest = INT64_MAX;
      for (size_t j = 0; j < chains_; ++j) slowest = std::min(slowest, done(j));
      if (iter <= slowest + kChainDrift) return;
      if (spins < 100)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // Called once by each chain when it stops going on by itself; returns,
  // once every chain has, the last iteration of the run: the furthest any
  // chain has come.
  int64_t halt() {
    halted_.fetch_add(1);
    while (!failed() && halted_.load() < static_cast<int>(chains_))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    int64_t last = 0;
    for (size_t j = 0; j < chains_; ++j) last = std::max(last, done(j));
    return last;
  }

 private:
  std::unique_ptr<std::atomic<int64_t>[]> done_;
  size_t chains_;
  std::atomic<int64_t> fail_at_{INT64_MAX};
  std::atomic<int> halted_{0};
};

// A chain's warnings of one iteration, each with the chain's name in front
// when there are several; change points without an admissible move come as
// one line (the first of them, and how many more), however many there are.
void say(const std::function<void(const std::string&)>& warn, const std::string& chain,
         std::vector<std::string>& warnings) {
  size_t stuck = 0;
  for (const std::string& w : warnings) {
    const bool no_move =
        w.rfind("change point ", 0) == 0 && w.find(" has no admissible move") != std::string::npos;
    if (no_move && stuck++ > 0) continue;
    warn(chain + w);
  }
  if (stuck > 1)
    warn(chain + std::to_string(stuck - 1) + " more change point" + (stuck > 2 ? "s" : "") +
         " have no admissible move either; they stay where they are until they have one: fewer "
         "change points suit these data better");
  warnings.clear();
}

std::string out_of_memory(size_t chain) {
  return "chain " + std::to_string(chain + 1) +
         " ran out of memory; run it on a machine with more memory, or with fewer chains";
}

}  // namespace

std::optional<Fault> run_chains(Run& run, Screen& screen, const RunOptions& options,
                                const std::function<void(const std::string&)>& warn) {
  const Model& m = run.model;
  const size_t nchains = run.chains.size();
  const int64_t total = int64_t{m.cfg.nburn} + m.cfg.niter;
  const int64_t thin = std::max(options.thin, 1);
  Pace pace(nchains);

  auto one_iteration = [&](size_t k, int64_t iter) {
    ChainRun& r = *run.chains[k];
    r.fault = step(m, r, iter, options);
    if (!r.fault)
      r.fault =
          check_finite(m, r.chain, r.workers.get(), options.adapt ? &r.adaptive.tables : nullptr);
    if (!r.fault && iter > m.cfg.nburn && (iter - m.cfg.nburn) % thin == 0 &&
        !record_sample(m.cfg, r.chain, r.record, r.workers.get()))
      r.fault = r.record.fault;
    if (r.fault) return false;
    r.done = iter;
    pace.did(k, iter);
    return true;
  };
  // Chain k from its first iteration to the last of the run: its own way
  // until the end, a stop signal or a fault, then on to where the furthest
  // chain has come. `after` runs after each of its iterations (chain 1's
  // lines) and may stop the run by returning false.
  auto run_one = [&](size_t k, const std::function<bool(int64_t)>& after) {
    try {
      int64_t iter = 1;
      for (; iter <= total && !pace.past_failure(iter) && !StopSignals::received(); ++iter) {
        pace.keep_pace(iter);
        if (pace.past_failure(iter) || StopSignals::received()) break;
        if (!one_iteration(k, iter) || !after(iter)) {
          pace.fail(iter);
          break;
        }
      }
      const int64_t last = pace.halt();
      for (iter = run.chains[k]->done + 1; iter <= last && !pace.failed(); ++iter)
        if (!one_iteration(k, iter) || !after(iter)) pace.fail(iter);
    } catch (const std::bad_alloc&) {
      run.chains[k]->fault = Fault{"", 0, out_of_memory(k)};
      pace.fail(run.chains[k]->done + 1);
      pace.halt();
    }
  };

  std::vector<std::thread> threads;
  std::optional<Fault> start_fault;
  for (size_t k = 1; k < nchains && !start_fault; ++k) {
    try {
      threads.emplace_back([&, k] { run_one(k, [](int64_t) { return true; }); });
    } catch (const std::system_error& e) {
      start_fault = Fault{"", 0,
                          "the run ran out of memory: the thread of chain " +
                              std::to_string(k + 1) + " cannot start (" + e.code().message() +
                              "); run it with fewer chains or threads, or with a larger "
                              "limit (ulimit -v, ulimit -u)"};
      pace.fail(0);
      // The chains that did not start count as halted, so that none waits.
      for (size_t j = k; j < nchains; ++j) pace.halt();
    }
  }

  ChainRun& first = *run.chains[0];
  Chain& c = first.chain;
  std::string line;
  Progress progress(options.program, total, m.cfg.nburn);
  const std::string chain_1 = nchains > 1 ? "chain 1: " : "";
  auto lines_of_chain_1 = [&](int64_t iter) {
    say(warn, chain_1, c.warnings);
    line.clear();
    append_trace_line(line, c);
    run.trace.write(line);
    if (!options.quiet && iter % thin == 0) {
      line.clear();
      append_progress_line(line, c);
      screen.write(line);
    }
    if (options.progress) progress.at(iter);
    return !screen.fault;
  };
  if (!start_fault) {
    run_one(0, lines_of_chain_1);
  } else {
    pace.halt();
  }
  say(warn, chain_1, c.warnings);
  if (options.progress) progress.done();
  for (std::thread& t : threads) t.join();
  for (size_t i = 1; i < nchains; ++i)
    say(warn, "chain " + std::to_string(i + 1) + ": ", run.chains[i]->chain.warnings);
  if (start_fault) return start_fault;
  // sortida and the screen end on the same whole line as the samples.
  if (auto f = run.trace.flush()) return f;
  if (!screen.flush()) return screen.fault;
  // The earliest iteration's fault, of the first chain at that iteration.
  const ChainRun* failed = nullptr;
  for (auto& r : run.chains)
    if (r->fault && (!failed || r->done < failed->done)) failed = r.get();
  if (failed) return failed->fault;
  return std::nullopt;
}

}  // namespace pwsurv
