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
//                  z-score of every scalar (pwsurv-adaptive: and the priors
//                  in force)
// With several chains the samples are kept per chain (samples1, coda_chain1.txt,
// ...) and the summaries pool them, adding the split-chain R-hat. Each file
// has its own module: summary/sample_record.h (samples), coda_files.h,
// posterior_file.h, solutions_file.h; result_names.h names them all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/model.h"
#include "sampler/chain.h"
#include "summary/sample_record.h"
#include "summary/summary.h"
#include "summary/summary_writing.h"
#include "textio/fault.h"
#include "textio/whole_files.h"

namespace pwsurv {

// Writes coda_index.txt, every chain's coda_chain*.txt, posterior and
// solutions from the records of all chains, as one set: all of them or none
// (write_whole_files; an exception thrown while building one leaves no
// temporary and goes on up). `fit` holds chain 1's predictions (unused when
// the run was stopped: the means of a stopped run are those of the samples it
// has). With several chains the pooled summaries use as many samples of each
// chain as the shortest has. A value that cannot be computed, or is not
// finite, is written NA. Returns the first write that failed; `warnings`
// receives the convergence warnings and, for pwsurv-adaptive, the one naming
// the scalars whose posterior is nearly their prior (without the program's
// name).
// `index_base` lists the animals whose mean is 100 on the breeders' index;
// empty, the animals with records.
std::optional<Fault> write_posterior_files(const Model& m, std::span<const Chain* const> chains,
                                           std::span<ChainRecord* const> records,
                                           const FitSummary* fit, const RunEnd& end,
                                           std::vector<std::string>& warnings,
                                           std::span<const int32_t> index_base = {});

}  // namespace pwsurv
