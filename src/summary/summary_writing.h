// What the writers of the summary files share: how the run ended, what they
// read, and the writer that keeps the first failure. Each file's writer is a
// WholeFile (textio/whole_files.h) that write_posterior_files() writes with the
// others, all or none (summary/posterior_files.h). A writer reads the
// scalars' draws back from the chains' scratch files, one scalar's series per
// chain at a time; a series that cannot be read back stops it (false) with
// the fault in `scratch`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "sampler/chain.h"
#include "summary/sample_record.h"
#include "summary/summary.h"
#include "textio/whole_files.h"

namespace pwsurv {

// How the chain ended, for the summaries.
struct RunEnd {
  bool stopped = false;    // interrupted before its last iteration
  int64_t last_iter = 0;   // the last iteration done
  int64_t total_iter = 0;  // the iterations the run was to do
  bool adaptive = false;   // pwsurv-adaptive's run (whose advice differs)
  // The run's own iterations, whatever the parameter file says (the command
  // line may have changed them): posterior's first line names them, for a
  // reader that counts the draws' iterations (pwsurv-report).
  int64_t burn_in = 0;
  int64_t iterations = 0;  // after burn-in
  int64_t thin = 1;        // every thin-th iteration after burn-in is a sample
};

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

// Writes through `out`, remembering the first failure: the file's writer
// returns ok, and the set is kept only when every one of them holds.
struct Writer {
  std::FILE* out;
  bool ok = true;
  void put(const char* data, size_t n) {
    if (ok && std::fwrite(data, 1, n, out) != n) ok = false;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  template <class... Args>
  void print(const char* format, Args... args) {
    if (ok && std::fprintf(out, format, args...) < 0) ok = false;
  }
};

}  // namespace pwsurv
