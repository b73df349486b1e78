// Everything pwsurv-report reads for the page: the runs' chains combined,
// the posterior table, the run's parameter and data files and the
// solutions; then the iterations the page counts, from the best source.
#include <algorithm>

#include "report_stages.h"
#include "summary/result_names.h"

namespace pwsurv::report_run {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// The runs' chains as one set of scalars, each chain labelled, and their
// files guarded.
std::optional<Fault> read_chains(RunPlaces& places, ReportInput& in, RunInputs& inputs,
                                 std::string& doing) {
  for (RunChains& run : places.runs) {
    doing = "reading " + joined(run.chain_files);
    if (auto f = read_run(run)) return f;
  }
  doing = "combining the chains";
  if (auto f = combine_runs(places.runs, in.scalars, &inputs.identical)) return f;
  std::vector<std::string> indexes, chains;
  for (RunChains& run : places.runs) {
    indexes.push_back(run.index_file);
    inputs.guarded.push_back({run.index_file, "the CODA index", true});
    for (const std::string& c : run.chain_files) {
      chains.push_back(c);
      inputs.guarded.push_back({c, "the CODA chain", true});
      in.chain_labels.push_back("chain " + std::to_string(in.chain_labels.size() + 1));
    }
  }
  in.sources.index_file = joined(indexes);
  in.sources.chain_file = joined(chains);
  places.runs.clear();
  return std::nullopt;
}

// A table of the run into `text`: one of the run folder that is there must
// be read whole, one named on the command line must be there; nothing when
// there is none to read (`there` false).
std::optional<Fault> read_table(const std::string& file, bool named, const char* what,
                                std::string& text, bool& there, std::string& doing) {
  there = named || exists(file);
  if (!there) return std::nullopt;
  doing = "reading " + file;
  if (auto f = read_file(file, text)) return expected(*f, std::string(what) + " of a run");
  return std::nullopt;
}

// The concordance and the run's own iterations, from the posterior file.
std::optional<Fault> read_posterior(const std::string& file, bool named, ReportInput& in,
                                    RunInputs& inputs, std::string& doing) {
  std::string text;
  bool there = false;
  if (auto f = read_table(file, named, "the posterior table", text, there, doing)) return f;
  if (!there) return std::nullopt;
  PosteriorTable p;
  if (auto f = parse_posterior(text, file, p)) return f;
  in.posterior = std::move(p);
  in.sources.posterior_file = file;
  inputs.guarded.push_back({file, "the posterior table", true});
  return std::nullopt;
}

// The effects and breeding values: the whole file, a row for every level
// and animal of the run.
std::optional<Fault> read_solutions(const std::string& file, bool named, const RunSetup& setup,
                                    ReportInput& in, RunInputs& inputs, std::string& doing) {
  std::string text;
  bool there = false;
  if (auto f = read_table(file, named, "the solutions file", text, there, doing)) return f;
  if (!there) return std::nullopt;
  std::vector<SolutionRow> rows;
  const bool has_draws = std::any_of(in.scalars.begin(), in.scalars.end(),
                                     [](const ScalarChains& s) { return s.draws() > 0; });
  if (auto f = parse_solutions(text, file, rows)) return f;
  if (auto f = check_solutions(rows, file, setup.solution_rows ? &*setup.solution_rows : nullptr,
                               setup.param, has_draws))
    return f;
  in.solutions = std::move(rows);
  in.sources.solutions_file = file;
  inputs.guarded.push_back({file, "the solutions file", true});
  return std::nullopt;
}

}  // namespace

std::optional<Fault> read_inputs(const ReportRequest& request, RunPlaces& places, ReportInput& in,
                                 RunInputs& inputs, std::string& doing) {
  if (auto f = read_chains(places, in, inputs, doing)) return f;
  const bool posterior_named = !request.posterior_file.empty();
  const std::string posterior =
      posterior_named ? request.posterior_file : in_folder(places.folder, "posterior");
  if (auto f = read_posterior(posterior, posterior_named, in, inputs, doing)) return f;
  // The burn-in, the animals with a record and the rows of solutions.
  doing = "reading the run's parameter and data files";
  RunSetup setup;
  if (auto f = read_run_setup(places.folders, request.param_file, setup, inputs.warnings)) return f;
  inputs.guarded.insert(inputs.guarded.end(), setup.inputs.begin(), setup.inputs.end());
  inputs.burn_in = setup.burn_in;
  inputs.burn_in_from = setup.burn_in_from;
  in.recorded_animals = std::move(setup.recorded);
  in.sources.records_from = setup.records_from;
  const bool solutions_named = !request.solutions_file.empty();
  const std::string solutions =
      solutions_named ? request.solutions_file : in_folder(places.folder, "solutions");
  return read_solutions(solutions, solutions_named, setup, in, inputs, doing);
}

void settle_input(const ReportRequest& request, RunInputs& inputs, ReportInput& in) {
  // The burn-in: --burn-in, else the run's own (posterior), else the
  // parameter file's; the thinning from posterior.
  const RunIterations* run = in.posterior && in.posterior->run ? &*in.posterior->run : nullptr;
  if (request.burn_in) {
    in.burn_in = request.burn_in;
    in.sources.burn_in_from = "--burn-in";
  } else if (run) {
    in.burn_in = run->burn_in;
    in.sources.burn_in_from = in.sources.posterior_file;
  } else {
    in.burn_in = inputs.burn_in;
    in.sources.burn_in_from = inputs.burn_in_from;
  }
  if (run) {
    in.thin = run->thin;
    in.sources.thin_from = in.sources.posterior_file;
  }
  for (const auto& [a, b] : inputs.identical)
    inputs.warnings.push_back(
        "chains " + std::to_string(a) + " and " + std::to_string(b) +
        " are the same draw for draw: their runs started from the same state, so together they "
        "say no more than one of them (R-hat and ESS overstate the evidence)");
  in.notes = inputs.warnings;
}

}  // namespace pwsurv::report_run
