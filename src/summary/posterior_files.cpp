#include "summary/posterior_files.h"

#include <algorithm>

#include "summary/coda_files.h"
#include "summary/posterior_file.h"
#include "summary/posterior_table.h"
#include "summary/solutions_file.h"
#include "textio/files.h"
#include "textio/whole_files.h"

namespace pwsurv {

namespace {

// The samples every pooled summary uses: as many per chain as the shortest
// chain has (the chains of a stopped run may have stopped a few iterations
// apart).
int64_t common_count(std::span<ChainRecord* const> records) {
  // Needs at least one record.
  int64_t n = records[0]->count;
  for (ChainRecord* r : records) n = std::min(n, r->count);
  return n;
}

}  // namespace

std::optional<Fault> write_posterior_files(const Model& m, std::span<const Chain* const> chains,
                                           std::span<ChainRecord* const> records,
                                           const FitSummary* fit, const RunEnd& end,
                                           std::vector<std::string>& warnings,
                                           std::span<const int32_t> index_base) {
  for (ChainRecord* r : records) {
    if (!r->open) return r->fault;
    if (auto f = flush_record(*r)) return f;
  }
  SummaryInputs in;
  in.m = &m;
  in.chains = chains;
  in.records = records;
  in.names = scalar_names(m.cfg);
  in.n = common_count(records);
  in.fit = fit;
  in.end = end;
  in.index_base = index_base;
  std::optional<Fault> scratch;  // a series that could not be read back
  std::vector<ConvergenceCheck> checks;
  std::vector<PriorCheck> prior_checks;
  std::vector<WholeFile> files{coda_index_file(in)};
  for (const ChainRecord* r : records) files.push_back(coda_chain_file(in, *r, scratch));
  files.push_back(posterior_file(in, checks, prior_checks, scratch));
  files.push_back(solutions_file(in));
  const std::optional<Fault> fault = write_whole_files(files);
  if (scratch) return scratch;
  if (fault) return fault;
  for (std::string& w : convergence_warnings(checks, records.size(), in.n, end.adaptive))
    warnings.push_back(std::move(w));
  if (auto w = prior_information_warning(prior_checks)) warnings.push_back(std::move(*w));
  return std::nullopt;
}

}  // namespace pwsurv
