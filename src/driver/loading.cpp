#include "driver/loading.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "driver/input_paths.h"
#include "driver/memory_check.h"
#include "driver/output_names.h"
#include "driver/params.h"
#include "model/index_base.h"
#include "textio/files.h"
#include "textio/text_source.h"

namespace pwsurv {

namespace {

// The name typed on standard input: the first 20 characters of one line,
// after a byte-order mark that an editor may have left; `whole` keeps the line.
std::optional<Fault> read_typed_name(std::FILE* in, std::string& name, std::string& whole) {
  std::string line;
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!any) return Fault{"standard input", 0, "no parameter file name was typed"};

  if (!line.empty() && line.back() == '\r') line.pop_back();
  TextSource src("standard input", std::string(without_byte_order_mark(line)));
  return read_name(src, name, "parameter file name", &whole);
}

// One input file, named by a 20-character name read from `where` (the whole
// line `whole`, line `line` of the file `from`), as `what`.
std::optional<LoadStop> load_input(const std::string& name20, const std::string& whole,
                                   const std::string& from, int line, const std::string& what,
                                   const std::string& out, TextSource& src) {
  const std::string name = trim_name(name20);
  auto stop = [&](std::string message) {
    return LoadStop{false, Fault{from, line, what + " " + quote_visibly(name) + " " + message}, 0};
  };
  if (!name.empty() && names_a_result_file(name, out))
    return stop(
        "names a file that a run writes (its results would overwrite it); give the "
        "input another name");
  int error = 0;
  if (auto f = load_text_file(name, src, &error)) {
    if (error != ENOENT || name.empty()) return LoadStop{false, *f, 0};
    std::string message = "does not exist";
    if (whole.size() > 20 && trim_name(whole) != name)
      message += "; the line reads " + quote_visibly(whole) +
                 ", and only its first 20 characters name the file";
    return stop(message);
  }
  return std::nullopt;
}

}  // namespace

std::optional<LoadStop> load_parameters(Model& m, std::FILE* in, const RunOptions& options,
                                        std::string& par) {
  std::string parfile, typed;
  const std::string& out = options.out;
  TextSource src;
  if (options.parfile) {
    // Given on the command line: the whole name, as the shell passed it.
    if (auto s = load_input(*options.parfile, *options.parfile, "command line", 0,
                            "the parameter file", out, src))
      return s;
  } else {
    if (auto f = read_typed_name(in, parfile, typed)) {
      if (options.stdin_closed)
        f->message =
            "is closed, so no parameter file name can be typed; give the parameter file as the "
            "argument";
      return LoadStop{false, *f, 0};
    }
    // pwsurv-adaptive takes the typed name whole, or its first 20
    // characters when only they name a file (a name padded to 20 with a
    // comment after it, as pwsurv reads it).
    if (options.open_limits) parfile = input_path(parfile, typed, "", true);
    if (auto s = load_input(parfile, typed, "standard input", 0, "the parameter file", out, src))
      return s;
  }
  par = options.parfile ? *options.parfile : trim_name(parfile);
  if (auto f = read_parameters(src, m.cfg, options.open_limits ? kOpenLimits : kLegacyLimits,
                               options.input, &m.warnings))
    return LoadStop{false, *f, 0};
  if (options.burn_in) m.cfg.nburn = *options.burn_in;
  if (options.iterations) m.cfg.niter = *options.iterations;
  if (options.thin > 1 && options.thin > m.cfg.niter)
    return LoadStop{false,
                    Fault{"command line", 0,
                          "--thin " + std::to_string(options.thin) + " is larger than the " +
                              std::to_string(m.cfg.niter) +
                              " iterations after burn-in: no sample would be kept; give a --thin "
                              "of at most the iterations (item 15 of " +
                              par + ", or --iterations)"},
                    0};
  return std::nullopt;
}

namespace {

// A file named by a command-line option (`option`, e.g. "--priors"): refused
// when a run's results would overwrite it, else read whole into `src`.
std::optional<Fault> load_option_file(const char* option, const std::string& path,
                                      const std::string& out, TextSource& src) {
  if (names_a_result_file(path, out))
    return Fault{"command line", 0,
                 std::string(option) + " " + quote_visibly(path) +
                     " names a file that a run writes (its results would overwrite it); "
                     "give the input another name"};
  return load_text_file(path, src);
}

// pwsurv-adaptive's priors: the defaults, pwsurv's flat ones, or a prior
// file's over the defaults (model/priors.h).
std::optional<Fault> load_priors(Model& m, const RunOptions& options) {
  m.priors = default_priors();
  if (options.priors.empty()) return std::nullopt;
  if (options.priors == "flat") {
    m.priors = flat_priors();
  } else {
    TextSource src;
    if (auto f = load_option_file("--priors", options.priors, options.out, src)) return f;
    auto parsed = parse_priors(without_byte_order_mark(src.text), src.name);
    if (auto* f = std::get_if<Fault>(&parsed)) return *f;
    m.priors = std::get<Priors>(parsed);
  }
  if (any_flat(m.priors))
    m.warnings.push_back(
        "flat priors (improper) on " + flat_groups(m.priors) +
        ": with few records the posterior may have no finite mass and a chain may leave for a "
        "tail without end; the defaults or a prior file (--priors FILE) keep it proper");
  return std::nullopt;
}

}  // namespace

std::optional<LoadStop> load_inputs(Model& m, const RunOptions& options, const std::string& par) {
  const std::string& out = options.out;
  if (options.adapt)
    if (auto f = load_priors(m, options)) return LoadStop{false, *f, 0};
  TextSource src;
  if (options.open_limits) {
    m.a.capacity = INT32_MAX - 1;  // element numbers are 32-bit
    const InputPaths paths = input_paths(m.cfg, par, true);
    m.cfg.pedfile = m.cfg.pedfile_line.text = paths.pedigree;
    m.cfg.datfile = m.cfg.datfile_line.text = paths.data;
    m.cfg.tdfile = m.cfg.tdfile_line.text = paths.timedep;
  }

  Config& cfg = m.cfg;
  prepare_records(m);
  if (auto s = load_input(cfg.datfile, cfg.datfile_line.text, par, cfg.datfile_line.line,
                          "the data file (item 3)", out, src))
    return s;
  if (auto s = read_data(m, src, options.input)) return s;
  if (auto s = load_input(cfg.pedfile, cfg.pedfile_line.text, par, cfg.pedfile_line.line,
                          "the pedigree file (item 1)", out, src))
    return s;
  if (auto s = read_pedigree(m, src, options.input)) return s;
  if (cfg.has_timedep()) {
    if (auto s = load_input(cfg.tdfile, cfg.tdfile_line.text, par, cfg.tdfile_line.line,
                            "the time-dependent file (item 11)", out, src))
      return s;
    // pwsurv-adaptive fits the effects: the third value of a line is the
    // time from which it holds and the fourth a level or a covariate's
    // value. pwsurv reads the file as it always has and leaves them out.
    if (options.adapt) {
      if (auto s = read_timedep_stretches(m, src)) return s;
      cfg.ntdpar = timedep_parameter_count(cfg);
    } else {
      if (auto s = read_timedep(m, src, options.input)) return s;
      m.warnings.push_back(par + ": time-dependent effects are declared (items 8 to 10); " +
                           options.program +
                           " reads and checks the time-dependent file, but the effects do not "
                           "enter the analysis");
    }
  }
  freeze(m.a);
  // The animals' rows of A^-1 hold animals, the effects' rows records.
  const int64_t rows = static_cast<int64_t>(m.a.start.size()) - 1;
  if (auto f = check_rows(m.a, 1, cfg.nanim, cfg.nanim)) return LoadStop{false, *f, 0};
  if (auto f = check_rows(m.a, int64_t{cfg.nanim} + 1, rows, cfg.ndat))
    return LoadStop{false, *f, 0};
  warn_about_levels(m, trim_name(cfg.datfile), trim_name(cfg.tdfile));
  return std::nullopt;
}

std::optional<LoadStop> load(Model& m, std::FILE* in, const RunOptions& options) {
  std::string parfile;
  if (auto s = load_parameters(m, in, options, parfile)) return s;
  if (auto f = check_memory(m.cfg, options, parfile)) return LoadStop{false, *f, 0};
  return load_inputs(m, options, parfile);
}

std::optional<Fault> load_index_base(const RunOptions& options, int32_t nanim,
                                     std::vector<int32_t>& animals) {
  if (options.index_base.empty()) return std::nullopt;
  TextSource src;
  if (auto f = load_option_file("--index-base", options.index_base, options.out, src)) return f;
  return read_index_base(src, nanim, animals);
}

}  // namespace pwsurv
