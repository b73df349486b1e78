// The pieces of the program pwsurv-report shared between its source files:
// what a run folder holds (its chain files, whether a run is still going in
// it), the run's parameter and data files, and the files the page must never
// replace.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report.h"
#include "summary/posterior_files.h"

namespace pwsurv::report_run {

bool exists(const std::string& path);

// Said of a run folder whose files are not all there.
inline constexpr const char* kUnfinished =
    "the run may not have finished, or was stopped before its summaries were written";

// A busy fault (status 5) naming FOLDER/sortida when another process holds a
// run's lock on the sortida of one of `folders`.
std::optional<Fault> check_no_run_going(const std::vector<std::string>& folders);

// The CODA files of a run folder into `run` (index and chain files, not yet
// read). A run of several chains leaves samples1, samples2, ... and
// coda_chain1.txt, coda_chain2.txt, ...: every chain file up to the highest
// number of either must be there. A folder of one chain's files whose
// posterior has an R-hat column, or with samples but no CODA files, was left
// by a run that did not write all its summaries. Each is a fault naming the
// missing file.
std::optional<Fault> run_files_of(const std::string& folder, RunChains& run);

// Folders pooled into one page must hold runs under the same priors: the
// fault names the first posterior whose "# prior" lines differ from the
// first folder's (or that names priors where the other names none), and
// the first group that differs.
std::optional<Fault> check_same_priors(const std::vector<std::string>& folders);

// Reads the index and every chain file of `run` and cuts the chains into
// scalars.
std::optional<Fault> read_run(RunChains& run);

// Whether writing `output` would overwrite `input`: the same file by device
// and inode when both exist (a symlink counts as its target), else the same
// normalised path.
bool same_file(const std::string& output, const std::string& input);

// A file the page must never replace, and what it is ("the CODA index", "the
// run's data file (item 3) that param.txt names"); `read`: the report reads it.
struct Guarded {
  std::string path;
  std::string what;
  bool read = false;
};

// The fault when `out` is one of `guarded` (the same file, or the same path
// when either does not exist), or names a file that a run writes
// (is_result_file_name) in one of `run_folders`, whether it exists or not,
// or in any folder that holds a run (its sortida is there).
std::optional<Fault> check_out(const std::string& out, const std::vector<Guarded>& guarded,
                               const std::vector<std::string>& run_folders);

// What the run's parameter and data files tell the page.
struct RunSetup {
  std::optional<int64_t> burn_in;
  std::string burn_in_from;
  // The rows of solutions that the parameter file declares, when it was read.
  std::optional<ExpectedRows> solution_rows;
  std::string param;  // the parameter file read; empty when none was
  std::optional<std::vector<int32_t>> recorded;
  std::string records_from;
  // Every run folder's stdin, the parameter file and the files it names:
  // the inputs of the run, read by the report or not.
  std::vector<Guarded> inputs;
};

// The parameter file `param` (empty: the one named by the first folder's
// `stdin`, if any) and the data file it names, read as the run read them. A
// fault comes back only for a parameter file named on the command line;
// otherwise what cannot be read leaves the burn-in or the records unknown,
// with a warning. The run's inputs are listed in `setup.inputs` whatever
// could be read: the files the parameter file names both in every run folder
// (where pwsurv reads them) and beside the parameter file (where
// pwsurv-adaptive does), by their 20-character names and by their whole
// lines.
std::optional<Fault> read_run_setup(const std::vector<std::string>& folders, std::string param,
                                    RunSetup& setup, std::vector<std::string>& warnings);

// "FILE, line N: MESSAGE", the line left out when the fault has none, and
// the file when it names none (a fault of the arguments).
std::string fault_text(const Fault& f);

// The whole file into `text`, or the fault "cannot be read: WHY": it cannot
// be opened, is a folder, a read fails, or fewer bytes come than the file
// holds. Memory that runs out throws std::bad_alloc (never a file taken as
// shorter).
std::optional<Fault> read_file(const std::string& name, std::string& text);

// The fault with "; expected WHAT" after its message.
Fault expected(Fault f, const std::string& what);

}  // namespace pwsurv::report_run
