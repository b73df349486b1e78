// The arguments of pwsurv-report and its help text.
#include <algorithm>
#include <charconv>

#include "report_stages.h"

namespace pwsurv::report_run {

namespace {

// Turns the command line into a ReportRequest and builds the text that --help prints.
// read_arguments goes through the arguments once, left to right, and stores each value straight
// into the request, except the burn-in, which stays text until the loop ends and is then
// converted. An empty result means success or a request for help, so the caller has to look at
// request.help as well. No path is opened or looked up here.
constexpr const char* kUsage =
    "usage: pwsurv-report [FOLDER...] [--out report.html] [--burn-in N] [--param FILE]\n"
    "                     [--index coda_index.txt --chain coda_chain.txt [--chain ...]]\n"
    "                     [--posterior posterior] [--solutions solutions]";

// A raw string: its line breaks and indentation are printed as they stand, so re-indenting it
// changes the output.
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

}  // namespace

// kHelp opens with a line break of its own, so the one added after kUsage ends the usage line and
// the next leaves a blank line.
std::string report_help() { return std::string(kUsage) + "\n" + kHelp + "\n"; }

// The request is not reset first: an option that is not given keeps the field's earlier value,
// such as out_file's "report.html". After a fault, the fields set before it stay set.
std::optional<Fault> read_arguments(const std::vector<std::string>& args, ReportRequest& request) {
  // With an empty file name, fault_text prints the message alone.
  auto fault = [](std::string message) { return Fault{"", 0, std::move(message)}; };
  std::string burn_in_text;
  std::vector<std::string> given;  // the options given, each once (--chain aside)
  for (size_t i = 0; i < args.size(); ++i) {
    std::string key = args[i], value;
    const size_t eq = key.find('=');
    // Kept apart from `value` because "--out=" gives an empty value, which must not make the next
    // argument its value.
    bool has_value = false;
    // Only arguments starting with "--" are split, so a folder "a=b" stays whole. The cut is at
    // the first '=': "--param=x=y" gives key "--param" and value "x=y".
    if (key.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
      has_value = true;
    }
    // Help ends the reading at once: later arguments are not checked, but a fault in an earlier
    // one has already been returned.
    if (key == "-h" || key == "--help") {
      request.help = true;
      return std::nullopt;
    }
    // A lone "-" and an empty argument are not folders; they go on to the unknown-argument fault.
    if (!key.starts_with("-") && !key.empty()) {
      request.folders.push_back(key);
      continue;
    }
    // Null both for --chain, whose values go into a list, and for an unknown key; `chain` tells
    // them apart.
    std::string* target = key == "--index"       ? &request.index_file
                          : key == "--posterior" ? &request.posterior_file
                          : key == "--solutions" ? &request.solutions_file
                          : key == "--param"     ? &request.param_file
                          : key == "--burn-in"   ? &burn_in_text
                          : key == "--out"       ? &request.out_file
                                                 : nullptr;
    const bool chain = key == "--chain";
    if (!target && !chain)
      return fault("unknown argument \"" + visible_text(args[i]) + "\"; " + kSeeHelp);
    if (!chain) {
      // The key is compared after the '=' cut, so "--out a --out=b" counts as twice.
      if (std::find(given.begin(), given.end(), key) != given.end())
        return fault(key + " is given twice; expected it once (only --chain may be repeated); " +
                     kSeeHelp);
      given.push_back(key);
    }
    if (!has_value) {
      if (i + 1 >= args.size())
        return fault(key + (key == "--burn-in" ? " needs a number; " : " needs a file name; ") +
                     kSeeHelp);
      // The next argument is taken whatever it looks like, and skipped by the loop: "--burn-in -5"
      // gets as far as the range check below.
      value = args[++i];
    }
    if (chain)
      request.chain_files.push_back(value);
    else
      *target = value;
  }
  // Asks whether the option was given, not whether its text is empty, so "--burn-in=" is refused
  // instead of ignored.
  if (std::find(given.begin(), given.end(), "--burn-in") != given.end()) {
    int64_t n = -1;
    const auto r =
        std::from_chars(burn_in_text.data(), burn_in_text.data() + burn_in_text.size(), n);
    // The whole text must be the number: "1e3" parses as 1 but stops at "e", so it fails, as do a
    // leading "+" or space and a value too large for int64_t.
    if (r.ec != std::errc() || r.ptr != burn_in_text.data() + burn_in_text.size() || n < 0)
      return fault("--burn-in: expected a whole number of iterations (0 or more), found \"" +
                   visible_text(burn_in_text) + "\"");
    // Zero is a burn-in that was given, distinct from the empty optional.
    request.burn_in = n;
  }
  return std::nullopt;
}

}  // namespace pwsurv::report_run
