// The recorder of a chain's samples: the samples file, one line per
// iteration after burn-in with every scalar of the chain, written as the
// chain runs (a stopped run keeps them); every scalar's draws on the chain's
// scratch file, for the summaries; and the running sums of the effects and
// animals, for solutions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "model/model.h"
#include "parallel/workers.h"
#include "sampler/chain.h"
#include "summary/sample_scratch.h"
#include "textio/fault.h"

namespace pwsurv {

// Names of the sampled scalars: rho, lambda, rhop[k], tau[k], vara, varr[k],
// loglik, h2.
std::vector<std::string> scalar_names(const Config& cfg);

// Their values in the chain's current state (loglik: the last iteration's).
void scalar_values(const Config& cfg, const Chain& c, std::vector<double>& out);

// What one chain leaves behind for the posterior files. A record is open
// from open_chain_record() on; the first write that fails closes it and keeps
// the fault, and nothing is read from or written to a closed record after.
struct ChainRecord {
  std::string suffix;            // "" for a single chain, else "1", "2", ...
  std::string folder;            // where the files go ("" the working directory)
  std::FILE* samples = nullptr;  // the samples file, open during the run
  SampleScratch scratch;         // every scalar's draws, for the summaries
  std::vector<double> values;    // scratch for one iteration
  std::vector<double> sum;       // 1..neff+nanim: sum of b over the samples
  std::vector<double> sum_sq;    // 1..neff+nanim: sum of b^2 over the samples
  double vara_sum = 0.0;
  int64_t count = 0;
  bool open = false;
  std::optional<Fault> fault;  // the write that failed
  char buffer[1 << 16];

  ChainRecord() = default;
  ChainRecord(const ChainRecord&) = delete;
  ChainRecord& operator=(const ChainRecord&) = delete;
  ~ChainRecord();
};

// Opens the samples file (a regular file: a name that is anything else is a
// fault, and is never opened for writing), writes its header and creates the
// scratch file (one per chain, whatever the number of scalars); a fault (of
// the write kind) names what could not be written.
std::optional<Fault> open_chain_record(const Config& cfg, const std::string& folder,
                                       const std::string& suffix, ChainRecord& r);

// Adds the chain's state after an iteration past burn-in. Returns false when
// a write failed; r.fault then says which and why. The running sums of the
// effects are added in blocks on `workers` (null: on this thread), each
// effect's in iteration order.
bool record_sample(const Config& cfg, const Chain& c, ChainRecord& r, Workers* workers = nullptr);

// The samples file of an open record written out; a fault (of the write
// kind) when it could not be.
std::optional<Fault> flush_record(ChainRecord& r);

}  // namespace pwsurv
