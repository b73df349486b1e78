// The files a breeder takes away from a run, written beside sortida:
//   samples        one line per iteration after burn-in: every scalar of the
//                  chain, written as the chain runs (a stopped run keeps them)
//   coda_index.txt, coda_chain.txt
//                  the same samples in the CODA layout (R: coda::read.coda)
//   solutions      posterior mean and standard deviation of every effect level
//                  and animal, with the animals' relative culling risk and
//                  reliability
//   posterior      the concordance index of the predicted times, then mean,
//                  sd, quantiles, effective sample size and convergence
//                  z-score of every scalar
// With several chains the samples are kept per chain (samples1, coda_chain1.txt,
// ...) and the summaries pool them, adding the split-chain R-hat.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/model.h"
#include "sampler/chain.h"
#include "summary/summary.h"

namespace pwsurv {

// Names of the sampled scalars: rho, lambda, rhop[k], tau[k], vara, varr[k],
// loglik, h2.
std::vector<std::string> scalar_names(const Config& cfg);

// Their values in the chain's current state (loglik: the last iteration's).
void scalar_values(const Config& cfg, const Chain& c, std::vector<double>& out);

// What one chain leaves behind for the posterior files.
struct ChainRecord {
  std::string suffix;                 // "" for a single chain, else "1", "2", ...
  std::FILE* samples = nullptr;       // the samples file, open during the run
  std::vector<std::FILE*> series;     // one scratch file of doubles per scalar
  std::vector<double> values;         // scratch for one iteration
  std::vector<double> sum_sq;         // 1..neff+nanim: sum of b^2 over the samples
  double vara_sum = 0.0;
  int64_t count = 0;
  char buffer[1 << 16];

  ChainRecord() = default;
  ChainRecord(const ChainRecord&) = delete;
  ChainRecord& operator=(const ChainRecord&) = delete;
  ~ChainRecord();
};

// Opens the samples file and writes its header; returns a warning on failure
// (the run goes on without posterior files).
std::optional<std::string> open_chain_record(const Config& cfg, const std::string& suffix,
                                             ChainRecord& r);

// Adds the chain's state after an iteration past burn-in.
void record_sample(const Config& cfg, const Chain& c, ChainRecord& r);

// Writes coda_*, solutions and posterior from the records of all chains.
// `fit` holds chain 1's predictions. Returns warnings for files that could not
// be written.
std::vector<std::string> write_posterior_files(const Model& m, std::span<const Chain* const> chains,
                                               std::span<ChainRecord* const> records,
                                               const FitSummary& fit);

}  // namespace pwsurv
