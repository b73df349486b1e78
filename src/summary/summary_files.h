// The files of the summary set, each as the WholeFile that writes it:
// write_posterior_files() writes them together, all or none. A writer reads
// the scalars' draws back from the chains' scratch files, one scalar's series
// per chain at a time; a series that cannot be read back stops it (false)
// with the fault in `scratch`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/model.h"
#include "sampler/chain.h"
#include "summary/posterior_files.h"
#include "summary/posterior_table.h"
#include "summary/summary.h"
#include "textio/fault.h"
#include "textio/files.h"

namespace pwsurv {

// What the writers read; every span and pointer outlives the writers.
struct SummaryInputs {
  const Model* m = nullptr;
  std::span<const Chain* const> chains;
  std::span<ChainRecord* const> records;
  std::vector<std::string> names;  // the sampled scalars
  int64_t n = 0;                   // the draws of each chain the summaries use
  const FitSummary* fit = nullptr;
  RunEnd end;
  std::span<const int32_t> index_base;
};

// coda_index.txt: each scalar a block of n lines.
WholeFile coda_index_file(const SummaryInputs& in);

// coda_chain<suffix>.txt of one chain.
WholeFile coda_chain_file(const SummaryInputs& in, const ChainRecord& r,
                          std::optional<Fault>& scratch);

// posterior: the concordance index and the run's burn-in, iterations,
// thinning and number of chains on one line, then one row per scalar; `checks`
// receives each row's convergence check.
WholeFile posterior_file(const SummaryInputs& in, std::vector<ConvergenceCheck>& checks,
                         std::optional<Fault>& scratch);

// solutions: the means the summaries used (those of the samples drawn, for a
// stopped run), pooled over the chains.
WholeFile solutions_file(const SummaryInputs& in);

}  // namespace pwsurv
