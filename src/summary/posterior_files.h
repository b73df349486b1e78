// The files a breeder takes away from a run, written beside sortida:
//   samples        one line per iteration after burn-in: every scalar of the
//                  chain, written as the chain runs (a stopped run keeps them)
//   coda_index.txt, coda_chain.txt
//                  the same samples in the CODA layout (R: coda::read.coda)
//   solutions      posterior mean and standard deviation of every effect level
//                  and animal, with the animals' relative culling risk and
//                  reliability
//   posterior      the concordance index of the predicted times (and the
//                  run's burn-in, iterations, thinning and chains), then mean,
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
#include "parallel/workers.h"
#include "sampler/chain.h"
#include "summary/posterior_table.h"
#include "summary/sample_scratch.h"
#include "summary/summary.h"
#include "textio/fault.h"
#include "textio/text_source.h"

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

// A file's path in `folder`: the name alone in the working directory ("" or
// "."), else the folder and the name with one '/' between them.
std::string in_folder(const std::string& folder, const std::string& name);

// Whether a file name is one that some run writes (sortida, samples,
// samplesN, coda_index.txt, coda_chain.txt, coda_chainN.txt, solutions,
// posterior), whatever the number of chains.
bool is_result_file_name(const std::string& name);

// Removes the result files of an earlier run from `folder` (regular files
// only: a link or a folder of that name stays, and the run's own write to it
// then fails and says so). sortida is not touched.
void remove_earlier_results(const std::string& folder = "");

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

// Writes coda_index.txt, every chain's coda_chain*.txt, posterior and
// solutions from the records of all chains, as one set: all of them or none
// (write_whole_files; an exception thrown while building one leaves no
// temporary and goes on up). `fit` holds chain 1's predictions (unused when
// the run was stopped: the means of a stopped run are those of the samples it
// has). With several chains the pooled summaries use as many samples of each
// chain as the shortest has. A value that cannot be computed, or is not
// finite, is written NA. Returns the first write that failed; `warnings`
// receives the convergence warnings (without the program's name).
// `index_base` lists the animals whose mean is 100 on the breeders' index;
// empty, the animals with records.
std::optional<Fault> write_posterior_files(const Model& m, std::span<const Chain* const> chains,
                                           std::span<ChainRecord* const> records,
                                           const FitSummary* fit, const RunEnd& end,
                                           std::vector<std::string>& warnings,
                                           std::span<const int32_t> index_base = {});

// The animals of an index base from a file's text: animal codes separated by
// blanks, tabs, commas or line ends, each in 1..nanim and given once.
std::optional<Fault> read_index_base(const TextSource& src, int32_t nanim,
                                     std::vector<int32_t>& animals);

}  // namespace pwsurv
