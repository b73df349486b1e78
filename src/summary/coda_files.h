// The samples in the CODA layout (R: coda::read.coda): coda_index.txt names
// each scalar's block of lines, and every chain's coda_chain<suffix>.txt
// holds the blocks, one draw a line.
#pragma once

#include <optional>

#include "summary/sample_record.h"
#include "summary/summary_writing.h"
#include "textio/fault.h"
#include "textio/files.h"
#include "textio/whole_files.h"

namespace pwsurv {

// coda_index.txt: each scalar a block of n lines.
WholeFile coda_index_file(const SummaryInputs& in);

// coda_chain<suffix>.txt of one chain.
WholeFile coda_chain_file(const SummaryInputs& in, const ChainRecord& r,
                          std::optional<Fault>& scratch);

}  // namespace pwsurv
