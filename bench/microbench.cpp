// Micro-benchmarks of the inner loops: the cumulative hazard of one time, and
// one effect sweep with the fast and the straightforward updates.
#include <benchmark/benchmark.h>

#include <random>

#include "legacy/start.h"
#include "legacy/tables.h"
#include "legacy/updates.h"
#include "likelihood/likelihood.h"
#include "model/model.h"
#include "reference/reference.h"
#include "sampler/chain.h"

namespace pwsurv {
namespace {

// Times alfa for a t in the last hazard interval. With nchg = 2 the boundaries tau[1..4] are 0,
// 100, 200 and 300, so t is 299.
void BM_CumulativeHazard(benchmark::State& state) {
  const int nchg = static_cast<int>(state.range(0));
  std::vector<int32_t> tau(nchg + 3);
  std::vector<double> rhop(nchg + 2, 1.1);
  for (int k = 1; k <= nchg + 2; ++k) tau[k] = (k - 1) * 100;
  double t = tau[nchg + 2] - 1.0, sum = 0.0;
  for (auto _ : state) {
    sum += alfa(1.3, 0.002, t, tau.data(), rhop.data());
    // Without this the compiler could drop the whole loop, since sum is never read afterwards.
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_CumulativeHazard)->Arg(0)->Arg(2)->Arg(4);

// A model of `n` records on one fixed effect of 10 levels and a covariate.
Model sweep_model(int n) {
  Model m;
  Config& c = m.cfg;
  c.nanim = n;
  c.ndat = n;
  c.nfix = 1;
  c.nlev[1] = 10;
  c.ncov = 1;
  c.nchg = 2;
  c.niter = 1;
  derive_counts(c);
  prepare_records(m);
  // The fixed seed gives the same records on every run, so timings of the two update versions
  // compare equal work.
  std::mt19937 gen(1);
  for (int i = 1; i <= n; ++i) {
    m.rec.time[i] = 1 + static_cast<int32_t>(gen() % 2000);
    m.rec.event[i] = gen() % 4 != 0;
    m.rec.iden[i] = i;
    m.rec.loc[i] = i;
    m.rec.largest_time = std::max(m.rec.largest_time, m.rec.time[i]);
    int level = 1 + static_cast<int>(gen() % 10);
    // Level 1 is the baseline and gets no link; levels 2 to 10 take the rows nanim + 1 to nanim +
    // 9, just before the covariate's row.
    if (level > 1) links(m.a, c.nanim + level - 1, i, 1.0f);
    links(m.a, c.nanim + c.nfixeq + 1, i, static_cast<float>((gen() % 1000) / 500.0 - 1.0));
  }
  for (int a = 1; a <= n; ++a) links(m.a, a, a, 1.0f);
  freeze(m.a);
  return m;
}

void BM_EffectSweep(benchmark::State& state) {
  const bool fast = state.range(1) != 0;
  Model m = sweep_model(static_cast<int>(state.range(0)));
  Chain c;
  legacy::start_chain(m, c);
  Widths w = fixed_widths(m.cfg);
  legacy::Tables t;
  legacy::prepare(m, c, t);
  // The chain is not reset between iterations, so each sweep starts from the effects and rr the
  // last one left.
  for (auto _ : state) {
    for (int j = 1; j <= m.cfg.neff; ++j) {
      if (fast)
        legacy::update_effect(m, c, t, w, j);
      else
        reference::update_effect(m, c, w, j);
    }
  }
  // Two items per record and iteration: 1200 records count as 2400.
  state.SetItemsProcessed(state.iterations() * m.cfg.ndat * 2);
}
BENCHMARK(BM_EffectSweep)->Args({1200, 0})->Args({1200, 1})->Args({20000, 1});

}  // namespace
}  // namespace pwsurv

BENCHMARK_MAIN();
