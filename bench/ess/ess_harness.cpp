// pwsurv-ess: drives the chains of pwsurv (fixed widths, one chain) or of
// pwsurv-adaptive (tuned widths, two chains on two threads) on the data set in
// the working directory, exactly as the programs do, and records every scalar
// and every effect level (not the animals) at each iteration after burn-in.
// It prints, per parameter, the pooled mean and standard deviation, the
// effective sample size (summed over the chains), its Monte Carlo error,
// R-hat, and the effective samples per second of the sampling phase.
//
//   pwsurv-ess [--adaptive] [--chains N] [--burn-in N] [--iterations N]
//              [--check-coda] [--widths] [--trace N] [--joint] [--correlate NAME]
//
// --check-coda compares the recorded scalars with the CODA files a run of the
// real program left in the directory (coda_chain.txt, or coda_chain1.txt ...),
// value by value, so that the figures are known to describe that program's
// chain. --widths prints the proposal widths at the end of burn-in and the
// acceptance rates of the sampling phase. --trace N prints every chain's
// rho, lambda, vara and change points every N iterations on standard error
// (to watch burn-in). --joint makes the joint moves of adaptive/schedule.h at the
// start of every iteration; --adaptive turns them on, as pwsurv-adaptive
// makes them. --correlate NAME prints, for chain 1, the correlation of NAME
// (rho, vara, cov[1], ...) with every recorded quantity and each quantity's
// lag-1 autocorrelation: which ridges hold a slow parameter back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "adaptive/schedule.h"
#include "adaptive/sweep/sweep.h"
#include "adaptive/tuning.h"
#include "driver/chain_start.h"
#include "driver/loading.h"
#include "driver/params.h"
#include "driver/run.h"
#include "model/model.h"
#include "random/random.h"
#include "sampler/chain.h"
#include "summary/posterior_stats.h"
#include "summary/sample_record.h"
#include "textio/files.h"
#include "textio/text_source.h"

namespace pwsurv {
namespace {

struct Options {
  bool adaptive = false;
  int chains = 1;
  int burn_in = -1;     // -1: the parameter file's
  int iterations = -1;  // -1: the parameter file's
  bool check_coda = false;
  bool widths = false;
  int trace = 0;          // print every chain's state every `trace` iterations (0: never)
  bool joint = false;     // make the joint moves of adaptive/schedule.h
  std::string correlate;  // print what moves with this quantity (chain 1)
};

bool fail(const std::string& what) {
  std::fprintf(stderr, "pwsurv-ess: %s\n", what.c_str());
  return false;
}

bool fail(const Fault& f) { return fail(describe(f)); }

// The loading sequence of a run, the programs' own: the name in the file
// `stdin`, the parameter file, data, pedigree and time-dependent file.
bool load_model(Model& m, const RunOptions& options) {
  std::FILE* typed = std::fopen("stdin", "r");
  if (!typed) return fail("cannot read the file stdin (the parameter file's name)");
  const std::optional<LoadStop> s = load(m, typed, options);
  std::fclose(typed);
  if (!s) return true;
  if (s->capacity) return fail("the store's capacity overflowed");
  return fail(s->fault);
}

// One chain as the programs run it, with the recorded draws.
struct Run {
  ChainRun run;
  Widths tuned;                            // the widths the sampling phase used
  std::vector<std::vector<double>> draws;  // per parameter
  std::vector<int64_t> accepted;           // sampling phase: rho, lambda, rhop, tau, effects
  std::optional<Fault> fault;
};

// Names of the recorded parameters: the scalars of the posterior files, then
// every effect level.
std::vector<std::string> recorded_names(const Config& cfg) {
  std::vector<std::string> names = scalar_names(cfg);
  auto name = [](const std::string& kind, int effect, int level) {
    return kind + "[" + std::to_string(effect) + "][" + std::to_string(level) + "]";
  };
  for (int k = 1; k <= cfg.nfix; ++k)
    for (int level = 2; level <= cfg.nlev[k]; ++level) names.push_back(name("fixed", k, level));
  for (int k = 1; k <= cfg.ncov; ++k) names.push_back("cov[" + std::to_string(k) + "]");
  for (int k = 1; k <= cfg.nran; ++k)
    for (int level = 1; level <= cfg.nlev[cfg.nfix + k]; ++level)
      names.push_back(name("random", k, level));
  return names;
}

// The chain's proposal widths and last decisions, in whichever program's
// sampler it runs.
const Widths& widths_of(const ChainRun& r, bool adaptive) {
  return adaptive ? r.adaptive.widths : r.legacy.widths;
}
const Acceptance& taken_of(const ChainRun& r, bool adaptive) {
  return adaptive ? r.adaptive.taken : r.legacy.taken;
}

// One line on standard error: chain, iteration, rho, lambda, vara, and each
// change point with its multiplier and half-width.
void print_state(const Config& cfg, const Run& r, size_t index, int64_t iter, bool adaptive) {
  std::string line = "chain " + std::to_string(index + 1) + " iteration " + std::to_string(iter);
  char buf[160];
  const Chain& c = r.run.chain;
  std::snprintf(buf, sizeof buf, " rho %.4f lambda %.6g vara %.4f", c.rho, c.lambda, c.vara);
  line += buf;
  for (int k = 2; k <= cfg.nchg + 1; ++k) {
    std::snprintf(buf, sizeof buf, " tau[%d] %d rhop %.3f h %d", k, c.tau[k], c.rhop[k],
                  widths_of(r.run, adaptive).tau[k]);
    line += buf;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void run_chain(const Model& m, Run& r, size_t index, const Options& o, const RunOptions& options) {
  const Config& cfg = m.cfg;
  const int64_t total = int64_t{cfg.nburn} + cfg.niter;
  std::vector<double> scalars;
  const size_t nscalar = scalar_names(cfg).size();
  r.draws.assign(nscalar + cfg.neff, {});
  for (auto& d : r.draws) d.reserve(cfg.niter);
  r.accepted.assign(2 + 2 * (cfg.nchg + 2) + cfg.neff + 1, 0);
  Chain& c = r.run.chain;
  const Acceptance& seen = taken_of(r.run, o.adaptive);
  for (int64_t iter = 1; iter <= total; ++iter) {
    r.fault = step(m, r.run, iter, options);
    if (r.fault) return;
    if (o.trace > 0 && iter % o.trace == 0) print_state(cfg, r, index, iter, o.adaptive);
    if (iter == cfg.nburn || (cfg.nburn == 0 && iter == 1)) r.tuned = widths_of(r.run, o.adaptive);
    if (!after_burn_in(cfg, c)) continue;
    scalar_values(cfg, c, scalars);
    for (size_t v = 0; v < nscalar; ++v) r.draws[v].push_back(scalars[v]);
    for (int j = 1; j <= cfg.neff; ++j) r.draws[nscalar + j - 1].push_back(c.b[j]);
    size_t a = 0;
    r.accepted[a++] += seen.rho;
    r.accepted[a++] += seen.lambda;
    for (int k = 0; k < cfg.nchg + 2; ++k) r.accepted[a++] += seen.rhop[k];
    for (int k = 0; k < cfg.nchg + 2; ++k) r.accepted[a++] += seen.tau[k];
    for (int j = 1; j <= cfg.neff; ++j) r.accepted[a++] += seen.b[j];
  }
}

// Compares the recorded scalars with the CODA chain files in the working
// directory, value by value (each file holds pairs "iteration value", one
// parameter after the other).
bool check_coda(const std::vector<std::unique_ptr<Run>>& runs, size_t nscalar, int64_t n) {
  for (size_t ci = 0; ci < runs.size(); ++ci) {
    const std::string path =
        runs.size() > 1 ? "coda_chain" + std::to_string(ci + 1) + ".txt" : "coda_chain.txt";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return fail("cannot read " + path + " for --check-coda");
    long long it;
    double value;
    for (size_t v = 0; v < nscalar; ++v) {
      for (int64_t s = 0; s < n; ++s) {
        if (std::fscanf(f, "%lld %lf", &it, &value) != 2) {
          std::fclose(f);
          return fail(path + " ends early: it was not written by a run of this length");
        }
        const double mine = runs[ci]->draws[v][s];
        if (!(value == mine || (std::isnan(value) && std::isnan(mine)))) {
          std::fclose(f);
          char buf[200];
          std::snprintf(buf, sizeof buf, "%s: parameter %zu, draw %lld: %.17g, here %.17g",
                        path.c_str(), v + 1, it, value, mine);
          return fail(std::string(buf) + ": the recorded chain is not the program's");
        }
      }
    }
    std::fclose(f);
  }
  std::printf("# the recorded scalars equal the CODA files of the program's run\n");
  return true;
}

int main_(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](int& out) {
      if (i + 1 >= argc) return fail(a + " needs a value");
      out = std::atoi(argv[++i]);
      return true;
    };
    if (a == "--adaptive") {
      o.adaptive = true;
      o.joint = true;  // pwsurv-adaptive makes the joint moves
    } else if (a == "--chains") {
      if (!value(o.chains)) return 2;
    } else if (a == "--burn-in") {
      if (!value(o.burn_in)) return 2;
    } else if (a == "--iterations") {
      if (!value(o.iterations)) return 2;
    } else if (a == "--check-coda") {
      o.check_coda = true;
    } else if (a == "--trace") {
      if (!value(o.trace)) return 2;
    } else if (a == "--joint") {
      o.joint = true;
    } else if (a == "--widths") {
      o.widths = true;
    } else if (a == "--correlate") {
      if (i + 1 >= argc) return fail(a + " needs a name"), 2;
      o.correlate = argv[++i];
    } else {
      fail("unknown option " + a);
      return 2;
    }
  }
  RunOptions options;
  options.program = "pwsurv-ess";
  options.adapt = o.adaptive;
  options.joint = o.joint;
  if (o.burn_in >= 0) options.burn_in = o.burn_in;
  if (o.iterations >= 0) options.iterations = o.iterations;
  Model m;
  if (!load_model(m, options)) return 2;
  const Config& cfg = m.cfg;
  if (cfg.niter < 4) {
    fail("at least 4 iterations after burn-in are needed");
    return 2;
  }
  if (!o.correlate.empty()) {
    const std::vector<std::string> known = recorded_names(cfg);
    if (std::find(known.begin(), known.end(), o.correlate) == known.end())
      return fail("--correlate: no quantity named " + o.correlate), 2;
  }

  const size_t nchains = std::max(o.chains, 1);
  std::vector<std::unique_ptr<Run>> runs;
  for (size_t i = 0; i < nchains; ++i) {
    runs.push_back(std::make_unique<Run>());
    Run& r = *runs.back();
    // As the programs start their chains.
    if (auto f = start_chain_run(m, r.run, options, i)) {
      fail(*f);
      return 2;
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (size_t i = 1; i < nchains; ++i)
    threads.emplace_back([&, i] { run_chain(m, *runs[i], i, o, options); });
  run_chain(m, *runs[0], 0, o, options);
  for (auto& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (auto& r : runs) {
    if (r->fault) {
      fail(*r->fault);
      return 2;
    }
  }

  const std::vector<std::string> names = recorded_names(cfg);
  const size_t nscalar = scalar_names(cfg).size();
  if (o.check_coda && !check_coda(runs, nscalar, cfg.niter)) return 1;

  // The sampling phase's share of the wall time, from the iteration counts:
  // an iteration costs the same before and after burn-in.
  const double total = static_cast<double>(cfg.nburn) + cfg.niter;
  const double sampling_seconds = seconds * cfg.niter / total;
  std::printf("# %s, %zu chain(s), burn-in %d, iterations %d, wall %.2f s (sampling %.2f s)\n",
              o.adaptive ? "adaptive" : "fixed widths", nchains, cfg.nburn, cfg.niter, seconds,
              sampling_seconds);
  std::printf("%-16s %14s %12s %9s %12s %8s %10s\n", "name", "mean", "sd", "ess", "mcse", "rhat",
              "ess_per_s");
  for (size_t v = 0; v < names.size(); ++v) {
    std::vector<std::vector<double>> per_chain;
    std::vector<double> pooled;
    double ess = 0.0;
    for (auto& r : runs) {
      per_chain.push_back(r->draws[v]);
      pooled.insert(pooled.end(), r->draws[v].begin(), r->draws[v].end());
      ess += effective_sample_size(r->draws[v]);
    }
    const double mean = sample_mean(pooled), sd = sample_sd(pooled);
    const double mcse = ess > 0 ? sd / std::sqrt(ess) : NAN;
    const double rhat = nchains > 1 ? split_rhat(per_chain) : NAN;
    std::printf("%-16s %14.8g %12.6g %9.1f %12.4g %8.4f %10.3f\n", names[v].c_str(), mean, sd, ess,
                mcse, rhat, ess / sampling_seconds);
  }
  if (nchains > 1) {
    std::printf("# chain means:");
    for (size_t v = 0; v < nscalar; ++v) {
      std::printf(" %s", names[v].c_str());
      for (auto& r : runs) std::printf(" %.6g", sample_mean(r->draws[v]));
      std::printf(";");
    }
    std::printf("\n");
  }
  if (!o.correlate.empty()) {
    // Which quantities move with the named one, and how slowly each moves.
    const auto& d = runs[0]->draws;
    const auto at = std::find(names.begin(), names.end(), o.correlate);  // checked at the start
    const std::vector<double>& target = d[at - names.begin()];
    auto corr = [](const std::vector<double>& x, const std::vector<double>& y, size_t lag) {
      const double mx = sample_mean(x), my = sample_mean(y);
      double sxy = 0.0, sxx = 0.0, syy = 0.0;
      for (size_t s = 0; s + lag < x.size(); ++s) sxy += (x[s] - mx) * (y[s + lag] - my);
      for (size_t s = 0; s < x.size(); ++s) {
        sxx += (x[s] - mx) * (x[s] - mx);
        syy += (y[s] - my) * (y[s] - my);
      }
      return sxy / std::sqrt(sxx * syy);
    };
    std::printf("# chain 1: correlation with %s, and each one's lag-1 autocorrelation\n",
                o.correlate.c_str());
    for (size_t v = 0; v < names.size(); ++v)
      std::printf("#   %-16s %7.3f %7.3f\n", names[v].c_str(), corr(target, d[v], 0),
                  corr(d[v], d[v], 1));
  }
  if (o.widths) {
    for (size_t ci = 0; ci < nchains; ++ci) {
      const Run& r = *runs[ci];
      const double n = cfg.niter;
      std::printf("# chain %zu: width / acceptance in sampling\n", ci + 1);
      std::printf("#   rho %.6g / %.3f  lambda %.6g / %.3f\n", r.tuned.rho, r.accepted[0] / n,
                  r.tuned.lambda, r.accepted[1] / n);
      for (int k = 2; k <= cfg.nchg + 1; ++k)
        std::printf("#   rhop[%d] %.6g / %.3f  tau[%d] %d / %.3f\n", k, r.tuned.rhop[k],
                    r.accepted[2 + k] / n, k, r.tuned.tau[k], r.accepted[2 + cfg.nchg + 2 + k] / n);
      for (int j = 1; j <= cfg.neff; ++j)
        std::printf("#   %s %.6g / %.3f\n", names[nscalar + j - 1].c_str(), r.tuned.b[j],
                    r.accepted[2 + 2 * (cfg.nchg + 2) + j - 1] / n);
      double wsum = 0.0;
      for (int a = 1; a <= cfg.nanim; ++a) wsum += r.tuned.b[cfg.neff + a];
      std::printf("#   animals: mean width %.4g\n", wsum / cfg.nanim);
      if (o.joint) {
        const JointMoves& jm = r.run.adaptive.moves;
        std::printf("#   joint shape %.4g / %.3f  location %.4g / %.3f  scale %.4g / %.3f\n",
                    jm.baseline.shape.width, jm.baseline.shape.total / n,
                    jm.baseline.location.width, jm.baseline.location.total / n,
                    jm.ridge.scale.width, jm.ridge.scale.total / n);
        std::printf("#   joint ratio %.4g / %.3f  frailty %.4g / %.3f (slope %.4g)\n",
                    jm.ridge.ratio.width, jm.ridge.ratio.total / n, jm.frailty.move.width,
                    jm.frailty.move.total / n, jm.frailty.slope);
        for (size_t e = 1; e < jm.coefficients.shift.size(); ++e)
          std::printf("#   joint %s with its animals %.4g / %.3f\n", names[nscalar + e - 1].c_str(),
                      jm.coefficients.shift[e].move.width, jm.coefficients.shift[e].move.total / n);
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace pwsurv

int main(int argc, char** argv) { return pwsurv::main_(argc, argv); }
