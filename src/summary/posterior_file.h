// posterior: the concordance index of chain 1's predicted times and the
// run's burn-in, iterations, thinning and number of chains on its first
// line, which table readers skip; then the table of every scalar (mean, sd,
// quantiles, effective sample size, Geweke z and, with several chains, the
// split R-hat: summary/posterior_table.h), pooled over the chains; then,
// for pwsurv-adaptive alone, one note per group naming the prior in force,
// "# prior GROUP ..." in the prior file's form (model/priors.h: priors_text),
// "# prior rho lognormal 0.25 0.5"; a stopped run's file says where it
// stopped.
#pragma once

#include <optional>
#include <vector>

#include "summary/posterior_table.h"
#include "summary/prior_information.h"
#include "summary/summary_writing.h"
#include "textio/fault.h"
#include "textio/files.h"
#include "textio/whole_files.h"

namespace pwsurv {

// The file's writer; `checks` receives each row's convergence check and,
// for pwsurv-adaptive, `prior_checks` the check of each scalar with a proper
// prior (summary/prior_information.h).
WholeFile posterior_file(const SummaryInputs& in, std::vector<ConvergenceCheck>& checks,
                         std::vector<PriorCheck>& prior_checks, std::optional<Fault>& scratch);

}  // namespace pwsurv
