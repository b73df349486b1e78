// posterior: the concordance index of chain 1's predicted times and the
// run's burn-in, iterations, thinning and number of chains on its first
// line, which table readers skip; then the table of every scalar (mean, sd,
// quantiles, effective sample size, Geweke z and, with several chains, the
// split R-hat: summary/posterior_table.h), pooled over the chains; a stopped
// run's file says where it stopped.
#pragma once

#include <optional>
#include <vector>

#include "summary/posterior_table.h"
#include "summary/summary_writing.h"
#include "textio/fault.h"
#include "textio/files.h"
#include "textio/whole_files.h"

namespace pwsurv {

// The file's writer; `checks` receives each row's convergence check.
WholeFile posterior_file(const SummaryInputs& in, std::vector<ConvergenceCheck>& checks,
                         std::optional<Fault>& scratch);

}  // namespace pwsurv
