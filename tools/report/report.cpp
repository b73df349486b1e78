// The program pwsurv-report: its arguments, the files it reads, and the page
// written whole to the --out file.
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>
#include <stdexcept>

#include "report_run.h"

namespace pwsurv {

// ---------------------------------------------------------------------------
// The program

namespace {

constexpr const char* kUsage =
    "usage: pwsurv-report [FOLDER...] [--out report.html] [--burn-in N] [--param FILE]\n"
    "                     [--index coda_index.txt --chain coda_chain.txt [--chain ...]]\n"
    "                     [--posterior posterior] [--solutions solutions]";

// Appended to a message about the arguments, which stays one line.
constexpr const char* kSeeHelp = "see pwsurv-report --help";

constexpr const char* kHelp = R"(
One self-contained HTML page (open it in any browser, no network needed) from
the files a run of pwsurv or pwsurv-adaptive leaves in its folder: a summary
table of every sampled scalar, its trace with the chains overlaid, its
posterior density (a histogram for the change points tau[k]) and its
autocorrelation, then the effects and the breeding values from `solutions`.

  FOLDER...        run folders (default: the current folder). Each gives its
                   coda_index.txt and its chains: coda_chain.txt, or
                   coda_chain1.txt, coda_chain2.txt, ... for several. Several
                   folders are the chains of one analysis run apart (say on
                   two machines); they must name the same scalars and hold
                   chains of the same length.
  --index FILE, --chain FILE
                   read these files instead of a folder's; --chain may be
                   given once per chain.
  --posterior FILE the concordance index, the run's own burn-in and thinning
                   and whether it was stopped (default: the first folder's
                   posterior, when there is one). The table is computed from
                   the draws as the run computes it.
  --solutions FILE the effects and breeding values (default: the first
                   folder's solutions, when there is one): a row for every
                   level and animal the parameter file declares.
  --param FILE     the run's parameter file, for the burn-in and the animals
                   with a record; the data file it names is read from the
                   first folder (as pwsurv reads it) or, when not there, from
                   beside the parameter file (as pwsurv-adaptive does).
                   Default: the file named on the first line of the folder's
                   file `stdin` (the line typed to the run), when there is
                   one.
  --burn-in N      the burn-in, over the run's own (the first line of
                   posterior) and the parameter file's. The traces count
                   iterations from the start of the run when the burn-in is
                   known, else iterations after burn-in (and say so).
  --out FILE       the page (default: report.html in the current folder). It
                   may not be a file of the run: not an input (the folder's
                   stdin, the parameter file, the files it names) and not a
                   file that a run writes in its folder, or in any folder
                   that holds a run (sortida, samples, coda_*, solutions,
                   posterior). A FIFO is written only when a process reads
                   it.

Each option but --chain is given at most once. A folder in which a run is
still going (its sortida is locked by pwsurv or pwsurv-adaptive) is not read.

Exit status: 0 done, 2 bad arguments or input (a file missing, not read whole
or malformed, a solutions file without every row of the run, a run folder
whose run left some of its chain files unwritten, an output that is a file of
a run) or memory that runs out, 3 the page or standard output cannot be
written, 5 a run is still writing a folder the report would read.)";

void report_fault(std::ostream& err, const Fault& f) {
  err << "pwsurv-report: " << report_run::fault_text(f) << '\n';
}

// The reason of the last failed call, or a stand-in when the call set none.
std::string reason(int error) { return error != 0 ? std::strerror(error) : "write error"; }

}  // namespace

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// `text` on standard output (the usage, or the line saying the page was
// written): 0 when it took it, else 3 with one line on `err`.
int print(std::ostream& out, std::ostream& err, const std::string& text) {
  errno = 0;  // the reason of the first write that fails
  out << text;
  out.flush();
  if (out) return 0;
  err << "pwsurv-report: standard output cannot be written: " << reason(errno) << '\n';
  return 3;
}

// The folder of a file named on the command line.
std::string folder_of(const std::string& file) {
  const std::string parent = std::filesystem::path(file).parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace

namespace {

// The program; `doing` says what it is at, for a message when memory runs out.
int report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           std::string& doing) {
  using namespace report_run;
  std::vector<std::string> folders, chain_files;
  std::string index_file, posterior_file, solutions_file, param_file, burn_in_text;
  std::string out_file = "report.html";
  std::vector<std::string> given;  // the options given, each once (--chain aside)
  for (size_t i = 0; i < args.size(); ++i) {
    std::string key = args[i], value;
    const size_t eq = key.find('=');
    bool has_value = false;
    if (key.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
      has_value = true;
    }
    if (key == "-h" || key == "--help") {
      return print(out, err, std::string(kUsage) + "\n" + kHelp + "\n");
    }
    if (!key.starts_with("-") && !key.empty()) {
      folders.push_back(key);
      continue;
    }
    std::string* target = key == "--index"       ? &index_file
                          : key == "--posterior" ? &posterior_file
                          : key == "--solutions" ? &solutions_file
                          : key == "--param"     ? &param_file
                          : key == "--burn-in"   ? &burn_in_text
                          : key == "--out"       ? &out_file
                                                 : nullptr;
    const bool chain = key == "--chain";
    if (!target && !chain) {
      err << "pwsurv-report: unknown argument \"" << visible_text(args[i]) << "\"; " << kSeeHelp
          << '\n';
      return 2;
    }
    if (!chain) {
      if (std::find(given.begin(), given.end(), key) != given.end()) {
        err << "pwsurv-report: " << key
            << " is given twice; expected it once (only --chain may be repeated); " << kSeeHelp
            << '\n';
        return 2;
      }
      given.push_back(key);
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        err << "pwsurv-report: " << key
            << (key == "--burn-in" ? " needs a number; " : " needs a file name; ") << kSeeHelp
            << '\n';
        return 2;
      }
      value = args[++i];
    }
    if (chain)
      chain_files.push_back(value);
    else
      *target = value;
  }
  std::optional<int64_t> burn_in;
  if (std::find(given.begin(), given.end(), "--burn-in") != given.end()) {
    int64_t n = -1;
    const auto r =
        std::from_chars(burn_in_text.data(), burn_in_text.data() + burn_in_text.size(), n);
    if (r.ec != std::errc() || r.ptr != burn_in_text.data() + burn_in_text.size() || n < 0) {
      err << "pwsurv-report: --burn-in: expected a whole number of iterations (0 or more), found \""
          << visible_text(burn_in_text) << "\"\n";
      return 2;
    }
    burn_in = n;
  }

  // The runs: the files named, or the run folders.
  const bool files_named = !index_file.empty() || !chain_files.empty();
  if (files_named && !folders.empty()) {
    err << "pwsurv-report: give either run folders or --index and --chain, not both; " << kSeeHelp
        << '\n';
    return 2;
  }
  std::vector<RunChains> runs;
  std::vector<std::string> run_folders;  // every folder a run's files are read from
  if (files_named) {
    RunChains run;
    run.index_file = index_file.empty() ? "coda_index.txt" : index_file;
    run.chain_files =
        chain_files.empty() ? std::vector<std::string>{"coda_chain.txt"} : chain_files;
    run_folders.push_back(folder_of(run.index_file));
    for (const std::string& c : run.chain_files) run_folders.push_back(folder_of(c));
    runs.push_back(std::move(run));
  } else {
    if (folders.empty()) folders.push_back(".");
    run_folders = folders;
  }
  for (const std::string* named : {&posterior_file, &solutions_file})
    if (!named->empty()) run_folders.push_back(folder_of(*named));
  // A run still going may be writing its results at this moment: nothing of
  // its folder is read until it has ended.
  if (auto f = check_no_run_going(run_folders)) {
    report_fault(err, *f);
    return exit_status(*f);
  }
  if (!files_named)
    for (const std::string& folder : folders) {
      runs.emplace_back();
      if (auto f = run_files_of(folder, runs.back())) {
        report_fault(err, *f);
        return 2;
      }
    }
  const std::string folder = folders.empty() ? "." : folders[0];  // of the other files

  for (RunChains& run : runs) {
    doing = "reading " + joined(run.chain_files);
    if (auto f = read_run(run)) {
      report_fault(err, *f);
      return 2;
    }
  }
  ReportInput in;
  std::vector<std::pair<size_t, size_t>> identical;
  doing = "combining the chains";
  if (auto f = combine_runs(runs, in.scalars, &identical)) {
    report_fault(err, *f);
    return 2;
  }
  // Every file of the run, read or not, for the check of --out.
  std::vector<Guarded> guarded;
  {
    std::vector<std::string> indexes, chains;
    for (RunChains& run : runs) {
      indexes.push_back(run.index_file);
      guarded.push_back({run.index_file, "the CODA index", true});
      for (const std::string& c : run.chain_files) {
        chains.push_back(c);
        guarded.push_back({c, "the CODA chain", true});
        in.chain_labels.push_back("chain " + std::to_string(in.chain_labels.size() + 1));
      }
    }
    in.sources.index_file = joined(indexes);
    in.sources.chain_file = joined(chains);
  }
  runs.clear();

  std::vector<std::string> warnings;
  std::string text;
  // A file of the run that is there must be read whole; one named on the
  // command line must be there.
  auto read_table = [&](const std::string& file, bool named, const char* what) -> int {
    if (!named && !exists(file)) return 1;
    doing = "reading " + file;
    if (auto why = read_file(file, text)) {
      report_fault(err, {file, 0, "cannot be read: " + *why + "; expected " + what + " of a run"});
      return 2;
    }
    return 0;
  };
  // The concordance and the run's own iterations, from the posterior file.
  const bool posterior_named = !posterior_file.empty();
  if (!posterior_named) posterior_file = in_folder(folder, "posterior");
  if (const int r = read_table(posterior_file, posterior_named, "the posterior table"); r == 2) {
    return 2;
  } else if (r == 0) {
    PosteriorTable p;
    if (auto f = parse_posterior(text, posterior_file, p)) {
      report_fault(err, *f);
      return 2;
    }
    in.posterior = std::move(p);
    in.sources.posterior_file = posterior_file;
    guarded.push_back({posterior_file, "the posterior table", true});
  }
  // The burn-in, the animals with a record and the rows of solutions.
  doing = "reading the run's parameter and data files";
  RunSetup setup;
  if (auto f = read_run_setup(folders, param_file, setup, warnings)) {
    report_fault(err, *f);
    return 2;
  }
  guarded.insert(guarded.end(), setup.inputs.begin(), setup.inputs.end());
  // The effects and breeding values: the whole file, a row for every level
  // and animal of the run.
  const bool solutions_named = !solutions_file.empty();
  if (!solutions_named) solutions_file = in_folder(folder, "solutions");
  if (const int r = read_table(solutions_file, solutions_named, "the solutions file"); r == 2) {
    return 2;
  } else if (r == 0) {
    std::vector<SolutionRow> rows;
    const bool has_draws = std::any_of(in.scalars.begin(), in.scalars.end(),
                                       [](const ScalarChains& s) { return s.draws() > 0; });
    auto f = parse_solutions(text, solutions_file, rows);
    if (!f)
      f = check_solutions(rows, solutions_file,
                          setup.solution_rows ? &*setup.solution_rows : nullptr, setup.param,
                          has_draws);
    if (f) {
      report_fault(err, *f);
      return 2;
    }
    in.solutions = std::move(rows);
    in.sources.solutions_file = solutions_file;
    guarded.push_back({solutions_file, "the solutions file", true});
  }
  std::string().swap(text);
  // The burn-in: --burn-in, else the run's own (posterior), else the
  // parameter file's; the thinning from posterior.
  const RunIterations* run_iterations =
      in.posterior && in.posterior->run ? &*in.posterior->run : nullptr;
  if (burn_in) {
    in.burn_in = burn_in;
    in.sources.burn_in_from = "--burn-in";
  } else if (run_iterations) {
    in.burn_in = run_iterations->burn_in;
    in.sources.burn_in_from = posterior_file;
  } else {
    in.burn_in = setup.burn_in;
    in.sources.burn_in_from = setup.burn_in_from;
  }
  if (run_iterations) {
    in.thin = run_iterations->thin;
    in.sources.thin_from = posterior_file;
  }
  in.recorded_animals = std::move(setup.recorded);
  in.sources.records_from = setup.records_from;
  for (const auto& [a, b] : identical)
    warnings.push_back("chains " + std::to_string(a) + " and " + std::to_string(b) +
                       " are the same draw for draw: their runs started from the same state, so "
                       "together they say no more than one of them (R-hat and ESS overstate the "
                       "evidence)");

  // The page must never replace a file of the run: an input, or a result.
  if (auto f = check_out(out_file, guarded, run_folders)) {
    report_fault(err, *f);
    return 2;
  }

  in.notes = warnings;
  doing = "building the page";
  const std::string page = build_report(in, &warnings);
  for (const std::string& w : warnings) err << "pwsurv-report: warning: " << w << '\n';
  doing = "writing " + out_file;
  if (auto why = write_whole_file(out_file, page)) {
    report_fault(err, {out_file, 0, "cannot write: " + *why});
    return 3;
  }
  size_t with_draws = 0;
  for (const ScalarChains& s : in.scalars) with_draws += s.draws() == 0 ? 0 : 1;
  return print(out, err,
               "pwsurv-report: wrote " + out_file + " (" + std::to_string(in.scalars.size()) +
                   " scalars, " + std::to_string(with_draws) + " with draws, " +
                   std::to_string(in.chain_labels.size()) +
                   (in.chain_labels.size() == 1 ? " chain" : " chains") + ")\n");
}

}  // namespace

int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string doing = "reading the command line";
  try {
    return report(args, out, err, doing);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // What was built is freed by now: the line can be written.
  err << "pwsurv-report: ran out of memory while " << visible_text(doing)
      << "; the report needs more memory than this process may use (raise its limit, ulimit -v, "
         "or make the report on a machine with more)\n";
  return 2;
}

}  // namespace pwsurv
