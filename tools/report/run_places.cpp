// Where pwsurv-report finds the runs' files, and the check that it may read
// them: no run still going in their folders, and every chain file of a run
// folder there.
#include <filesystem>

#include "report_stages.h"

namespace pwsurv::report_run {

namespace {

// The folder of a file named on the command line.
std::string folder_of(const std::string& file) {
  const std::string parent = std::filesystem::path(file).parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace

std::optional<Fault> find_run_files(const ReportRequest& request, RunPlaces& places) {
  const bool files_named = !request.index_file.empty() || !request.chain_files.empty();
  if (files_named && !request.folders.empty())
    return Fault{
        "", 0,
        std::string("give either run folders or --index and --chain, not both; ") + kSeeHelp};
  places.folders = request.folders;
  if (files_named) {
    RunChains run;
    run.index_file = request.index_file.empty() ? "coda_index.txt" : request.index_file;
    run.chain_files = request.chain_files.empty() ? std::vector<std::string>{"coda_chain.txt"}
                                                  : request.chain_files;
    places.run_folders.push_back(folder_of(run.index_file));
    for (const std::string& c : run.chain_files) places.run_folders.push_back(folder_of(c));
    places.runs.push_back(std::move(run));
  } else {
    if (places.folders.empty()) places.folders.push_back(".");
    places.run_folders = places.folders;
  }
  for (const std::string* named : {&request.posterior_file, &request.solutions_file})
    if (!named->empty()) places.run_folders.push_back(folder_of(*named));
  places.folder = request.folders.empty() ? "." : request.folders[0];
  return std::nullopt;
}

std::optional<Fault> check_runs(RunPlaces& places) {
  // A run still going may be writing its results at this moment: nothing of
  // its folder is read until it has ended.
  if (auto f = check_no_run_going(places.run_folders)) return f;
  if (!places.runs.empty()) return std::nullopt;  // the files named
  for (const std::string& folder : places.folders) {
    places.runs.emplace_back();
    if (auto f = run_files_of(folder, places.runs.back())) return f;
  }
  return check_same_priors(places.folders);
}

}  // namespace pwsurv::report_run
