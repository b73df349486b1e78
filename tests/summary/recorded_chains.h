// Chains of a small hand-made model whose every sample the test sets, kept
// in ChainRecords as a run keeps them, for the writers of the summary set.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legacy/start.h"
#include "sampler/chain.h"
#include "sampler/tiny_model.h"
#include "summary/posterior_files.h"

namespace pwsurv::testing {

struct RecordedChains {
  Model m;
  std::vector<Chain> chains;
  std::vector<std::unique_ptr<ChainRecord>> records;
  std::vector<const Chain*> chain_ptrs;
  std::vector<ChainRecord*> record_ptrs;

  std::optional<Fault> write(const FitSummary* fit, std::vector<std::string>& warnings,
                             const RunEnd& end = {}) {
    return write_posterior_files(m, chain_ptrs, record_ptrs, fit, end, warnings);
  }
};

// Changes chain `chain`'s state before its sample `i` (0-based) is recorded.
using SetSample = std::function<void(int chain, int i, Chain& c)>;

// Every scalar and effect moves from sample to sample, differently in each
// chain.
inline void moving_sample(int chain, int i, Chain& c) {
  c.rho = 1.0 + 0.1 * std::sin(1.1 * i + chain);
  c.lambda = 0.01 * (1.0 + 0.05 * std::cos(1.3 * i + chain));
  c.vara = 0.3 + 0.01 * ((7 * i + chain) % 5);
  for (size_t k = 1; k < c.varr.size(); ++k) c.varr[k] = 0.2 + 0.01 * ((3 * i + chain + k) % 7);
  c.loglik = -100.0 - (i % 4) - chain;
  for (size_t j = 1; j < c.b.size(); ++j) c.b[j] = 0.1 * j * std::sin(0.7 * i + j + chain);
}

// `model`'s chains, `draws` samples each, recorded into `folder`; `set`
// changes each sample after moving_sample. The posterior means are those of
// the samples, as at the end of a run.
inline void record_chains(Model model, const std::string& folder, int nchains, int draws,
                          const SetSample& set, RecordedChains& out) {
  out.m = std::move(model);
  out.chains.resize(nchains);
  for (int ci = 0; ci < nchains; ++ci) {
    Chain& c = out.chains[ci];
    ASSERT_FALSE(legacy::start_chain(out.m, c));
    auto r = std::make_unique<ChainRecord>();
    ASSERT_FALSE(
        open_chain_record(out.m.cfg, folder, nchains > 1 ? std::to_string(ci + 1) : "", *r));
    std::vector<double> sum(c.b.size(), 0.0);
    for (int i = 0; i < draws; ++i) {
      moving_sample(ci, i, c);
      if (set) set(ci, i, c);
      ASSERT_TRUE(record_sample(out.m.cfg, c, *r));
      for (size_t j = 1; j < c.b.size(); ++j) sum[j] += c.b[j];
    }
    c.b_mean.assign(c.b.size(), 0.0);
    for (size_t j = 1; j < c.b.size(); ++j) c.b_mean[j] = sum[j] / std::max(draws, 1);
    out.records.push_back(std::move(r));
  }
  for (const Chain& c : out.chains) out.chain_ptrs.push_back(&c);
  for (auto& r : out.records) out.record_ptrs.push_back(r.get());
}

// Three animals with a record each (events at 100 and 400, censored at 250),
// a fixed effect of 2 levels, a covariate and a random effect of 3 levels.
inline Model three_animal_model() {
  return testing_tiny::load(testing_tiny::three_animals(),
                            "100 1 2 0.5 1 1\n250 0 1 -1.0 2 2\n400 1 2 0.25 3 3\n",
                            "1 0 0\n2 0 0\n3 1 2\n");
}

}  // namespace pwsurv::testing
