// The stages of the program pwsurv-report, in the order run_report() calls
// them: the arguments, the run's files found, the runs checked (no run still
// going, every chain file there), everything read, the numbers the page
// takes settled, and the page written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report.h"
#include "report_run.h"

namespace pwsurv::report_run {

// The command line.
struct ReportRequest {
  std::vector<std::string> folders;  // the run folders named
  std::string index_file;            // --index
  std::vector<std::string> chain_files;
  std::string posterior_file, solutions_file, param_file;  // empty: not given
  std::optional<int64_t> burn_in;
  std::string out_file = "report.html";
  bool help = false;
};

// Appended to a message about the arguments, which stays one line.
inline constexpr const char* kSeeHelp = "see pwsurv-report --help";

// The usage and the help text that --help prints.
std::string report_help();

// Reads the arguments (without the program name) into `request`: "--name
// value" or "--name=value", each option but --chain at most once, any other
// argument a run folder. A fault (naming no file) says what was wrong.
std::optional<Fault> read_arguments(const std::vector<std::string>& args, ReportRequest& request);

// Where the runs' files are: the files named, or the run folders (the
// current one by default), not yet looked at.
struct RunPlaces {
  std::vector<RunChains> runs;           // the named files' run; the folders' after check_runs
  std::vector<std::string> folders;      // the run folders given (none for named files)
  std::vector<std::string> run_folders;  // every folder a run's files are read from
  std::string folder;                    // where the posterior and solutions are by default
};

// The places of `request`'s files; giving both folders and files is a
// fault.
std::optional<Fault> find_run_files(const ReportRequest& request, RunPlaces& places);

// No run may still be going in any folder read (a busy fault); then each run
// folder's chain files, all of which must be there (run_files_of).
std::optional<Fault> check_runs(RunPlaces& places);

// What was read besides the page's input: the files the page must never
// replace, the warnings about the input, and the iterations the page counts.
struct RunInputs {
  std::vector<Guarded> guarded;
  std::vector<std::string> warnings;
  std::optional<int64_t> burn_in;  // of the parameter file
  std::string burn_in_from;
  std::vector<std::pair<size_t, size_t>> identical;  // chains the same draw for draw
};

// Reads every run's chains and combines them, then the posterior table, the
// run's parameter and data files and the solutions (those of the run folder
// when there, the ones named when given), into `in`; `doing` says what it is
// reading, for a message when memory runs out.
std::optional<Fault> read_inputs(const ReportRequest& request, RunPlaces& places, ReportInput& in,
                                 RunInputs& inputs, std::string& doing);

// The burn-in (--burn-in, else the run's own from posterior, else the
// parameter file's), the thinning (posterior's), and the notes at the top of
// the page.
void settle_input(const ReportRequest& request, RunInputs& inputs, ReportInput& in);

// The page built and written whole to `out_file` (a device or a FIFO in
// place), each warning of the input and of the page a line on `err`.
std::optional<Fault> write_page(const ReportInput& in, const std::string& out_file,
                                std::ostream& err, std::string& doing);

}  // namespace pwsurv::report_run
