/*
 * Turns the argument list of either program into a CommandLine or the first Fault met, and holds
 * the texts of --help and --version. The parser fills a table from option name to handler, a
 * longer one for pwsurv-adaptive, then walks the arguments once: flags set a field directly,
 * options with a value go through the table, and what is left over is the parameter file. Handlers
 * write straight into the CommandLine being built, so a fault drops it whole. Values are checked
 * as text and range only; no file or folder is looked at here.
 */
#include "driver/command_line.h"

#include <charconv>
#include <functional>
#include <map>

namespace pwsurv {

namespace {

const char* name_of(Program program) {
  return program == Program::pwsurv ? "pwsurv" : "pwsurv-adaptive";
}

// The line number is 0 because an argument has none, so the message itself has to name the option.
Fault bad(const std::string& what) { return Fault{"command line", 0, what}; }

// Reads the whole of `text` as a T in least..most. std::from_chars skips no blanks and takes no
// plus sign, and `ptr != end` refuses a tail, so " 8", "+8" and "8x" are all faults. T is deduced
// from `out` and both bounds, which must then agree in type; a caller that mixes types names T
// itself.
template <class T>
std::optional<Fault> number(const std::string& option, const std::string& text, T& out, T least,
                            T most) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < least || value > most)
    return bad(option + ": expected a whole number in " + std::to_string(least) + ".." +
               std::to_string(most) + ", found " + quote_visibly(text));
  // Reached only on success: after a fault the caller's field still holds its default.
  out = value;
  return std::nullopt;
}

}  // namespace

// These texts are kept apart from the option table in parse_command_line: a new option, default or
// range there has to be carried over here by hand.
std::string usage(Program program) {
  if (program == Program::pwsurv)
    return R"(Usage: pwsurv [PARAMFILE]

Bayesian analysis of survival data with a piecewise Weibull proportional-
hazards animal model, by the legacy sampler: the same input gives the same
output, to the byte, as every earlier run. Without PARAMFILE the program asks
for the parameter file's name at its prompt. The prompt is printed either way.

Options:
  --index-base FILE  the animals whose mean is 100 on the breeders' index in
                     solutions (a file of animal codes); by default the
                     animals with records
  --help             this text
  --version          the program's version

Exit status: 0 a normal end; 2 bad input (nothing is written); 3 an output
that cannot be created or written; 4 a numerical failure of the chain or of
the model at its posterior means; 5 another run is going in the folder; 70
an internal error (a bug in the program: please report it); 130, 143 and 129
stopped by SIGINT, SIGTERM or SIGHUP.
)";
  return R"(Usage: pwsurv-adaptive [PARAMFILE] [options]

The model, files and outputs of pwsurv, sampled more efficiently: proposal
widths tuned during burn-in, joint moves along the posterior's ridges, and
several chains side by side. Without PARAMFILE the program asks for the
parameter file's name at its prompt.

Options:
  --chains N       chains run side by side, each on a thread of its own
                   (default 2)
  --threads N      threads the chains share (default: one per processor
                   the process may run on, each chain taking at most one
                   per 10,000 records and animals); each chain takes an
                   equal share, at least one, for its sums over records
                   and its updates side by side;
                   the results are the same for any N
  --seed S         the seed of every chain's generators (default: a fixed
                   one, so that a run repeats)
  --chain-id K     run one chain, chain K (1, 2, ...) of the seed's chains:
                   chains run as separate processes (on separate machines)
                   draw from independent streams; pwsurv-report pools their
                   folders
  --burn-in N      burn-in iterations, over the parameter file's
  --iterations N   iterations after burn-in, over the parameter file's
  --thin K         keep every K-th iteration in samples, the CODA files and
                   on the screen (default 1)
  --out DIR        write every output into DIR (created if needed)
  --quiet          no line per iteration on the screen
  --index-base FILE
                   the animals whose mean is 100 on the breeders' index in
                   solutions (a file of animal codes); by default the animals
                   with records
  --priors FILE    the priors of the groups FILE names (one line each:
                   GROUP KIND VALUES, # a comment), the defaults for the rest;
                   --priors flat: every prior flat, as pwsurv's (improper);
                   the manual lists the groups and the defaults
  --help           this text
  --version        the program's version

Exit status: 0 a normal end; 2 bad input or arguments (nothing is written),
or a run that runs out of memory; 3 an output that cannot be created or
written; 4 a numerical failure of the chain or of the model at its posterior
means; 5 another run is going in the folder; 70 an internal error (a bug in
the program: please report it); 130, 143 and 129 stopped by SIGINT, SIGTERM or
SIGHUP.
)";
}

std::string version_text(Program program) { return std::string(name_of(program)) + " 1.1\n"; }

std::variant<CommandLine, Fault> parse_command_line(Program program,
                                                    const std::vector<std::string>& args) {
  CommandLine c;
  const bool adaptive = program == Program::adaptive;
  using Handler = std::function<std::optional<Fault>(const std::string&, const std::string&)>;
  // Options with a value; the flags are handled on their own below.
  std::map<std::string, Handler> valued;
  // The return type is spelled out where a handler returns both a Fault and nullopt, since a
  // lambda cannot deduce one type from the two.
  valued["--index-base"] = [&](const std::string& o, const std::string& v) -> std::optional<Fault> {
    if (v.empty()) return bad(o + ": expected a file of animal codes");
    c.index_base = v;
    return std::nullopt;
  };
  // Entered in the table for pwsurv-adaptive alone, so that pwsurv refuses these names as unknown
  // options.
  if (adaptive) {
    valued["--priors"] = [&](const std::string& o, const std::string& v) -> std::optional<Fault> {
      if (v.empty()) return bad(o + ": expected a prior file, or \"flat\"");
      c.priors = v;
      return std::nullopt;
    };
    valued["--chains"] = [&](const std::string& o, const std::string& v) {
      return number(o, v, c.chains, 1, 64);
    };
    // The range starts at 1 because 0 in CommandLine means that no --threads was given.
    valued["--threads"] = [&](const std::string& o, const std::string& v) {
      return number(o, v, c.threads, 1, 1024);
    };
    // T is named because 1 and UINT64_MAX differ in type. A seed of 0 is refused, being the mark
    // of the fixed default.
    valued["--seed"] = [&](const std::string& o, const std::string& v) {
      return number<uint64_t>(o, v, c.seed, 1, UINT64_MAX);
    };
    valued["--chain-id"] = [&](const std::string& o, const std::string& v) {
      return number(o, v, c.chain_id, 1, 1 << 20);
    };
    // Read into a local first, so that burn_in is set only by a good value; --burn-in 0 then
    // differs from no option at all, which leaves the parameter file's number standing.
    valued["--burn-in"] = [&](const std::string& o, const std::string& v) {
      int32_t n = 0;
      auto f = number<int32_t>(o, v, n, 0, INT32_MAX);
      if (!f) c.burn_in = n;
      return f;
    };
    valued["--iterations"] = [&](const std::string& o, const std::string& v) {
      int32_t n = 0;
      auto f = number<int32_t>(o, v, n, 0, INT32_MAX);
      if (!f) c.iterations = n;
      return f;
    };
    // Whether K exceeds the iterations is tested later, in load_parameters, once the parameter
    // file's count is known.
    valued["--thin"] = [&](const std::string& o, const std::string& v) {
      return number(o, v, c.thin, 1, INT32_MAX);
    };
    valued["--out"] = [&](const std::string& o, const std::string& v) -> std::optional<Fault> {
      if (v.empty()) return bad(o + ": expected a folder");
      c.out = v;
      return std::nullopt;
    };
  }
  // An option given twice is refused: which of two seeds or folders was
  // meant cannot be told.
  std::map<std::string, int> given;
  // A new key starts at 0, so the first use passes and the second is refused. Only options
  // actually met get a key, which the --chains test at the end relies on.
  auto once = [&](const std::string& option) -> std::optional<Fault> {
    if (given[option]++ == 0) return std::nullopt;
    return bad(option + " is given twice; give it once");
  };
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    // Neither --help nor --version ends the walk: a bad argument after them still returns a fault.
    if (a == "--help" || a == "-h") {
      c.help = true;
    } else if (a == "--version") {
      c.version = true;
    } else if (adaptive && a == "--quiet") {
      if (auto f = once(a)) return *f;
      c.quiet = true;
    } else if (a.rfind("--", 0) == 0) {
      // Split at the first "=" only: "--out=a=b" gives the option "--out" and the value "a=b".
      // Without one, find returns npos and substr keeps the whole argument.
      const size_t eq = a.find('=');
      const std::string option = a.substr(0, eq);
      auto h = valued.find(option);
      if (h == valued.end())
        return bad("unknown option " + quote_visibly(option) + "; see " + name_of(program) +
                   " --help");
      if (auto f = once(option)) return *f;
      std::string value;
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (k + 1 < args.size()) {
        // The next argument is taken as it stands, dashes included, and stepped over so that the
        // loop does not read it again.
        value = args[++k];
      } else {
        return bad(option + ": expected a value after it");
      }
      if (auto f = h->second(option, value)) return *f;
    } else if (a.size() > 1 && a[0] == '-') {
      // Catches such as "-q"; a lone "-" fails the length test and is taken as a file name.
      return bad("unknown option " + quote_visibly(a) + "; see " + name_of(program) + " --help");
    } else if (c.parfile) {
      return bad("one parameter file at most; found " + quote_visibly(*c.parfile) + " and " +
                 quote_visibly(a));
    } else {
      c.parfile = a;
    }
  }
  // Only an explicit --chains limits the chain: --chain-id 5 passes alone, though chains defaults
  // to 2, but with --chains 4 it is refused as 5 > 4.
  if (given.count("--chains") && c.chain_id > c.chains)
    return bad("--chain-id " + std::to_string(c.chain_id) + " names a chain beyond the " +
               std::to_string(c.chains) + " of --chains " + std::to_string(c.chains) +
               "; give a chain of 1.." + std::to_string(c.chains) + ", or leave --chains out");
  return c;
}

}  // namespace pwsurv
