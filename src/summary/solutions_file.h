// solutions: the posterior mean and standard deviation of every effect level
// and animal, pooled over the chains, with the animals' relative culling
// risk, reliability and breeders' index (summary/breeders_index.h). The
// means are those the summaries used: the chains' posterior means, or, for
// a stopped run, those of the samples drawn.
#pragma once

#include "summary/summary_writing.h"
#include "textio/files.h"
#include "textio/whole_files.h"

namespace pwsurv {

WholeFile solutions_file(const SummaryInputs& in);

}  // namespace pwsurv
