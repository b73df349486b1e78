#include "driver/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <system_error>

#include "driver/chains.h"
#include "driver/params.h"
#include "driver/screen.h"
#include "driver/signals.h"
#include "summary/fit_report.h"
#include "textio/format.h"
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

// Whether `name` is, or would be, one of the files that a run writes in the
// output folder `out`: by its name there, or as another name (a link) of one
// that exists.
bool names_a_result_file(const std::string& name, const std::string& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p(name);
  const fs::path here = out.empty() ? fs::current_path(ec) : fs::path(out);
  const fs::path folder = fs::weakly_canonical(fs::absolute(p, ec).parent_path(), ec);
  if (!ec && folder == fs::weakly_canonical(fs::absolute(here, ec), ec) &&
      is_result_file_name(p.filename().string()))
    return true;
  if (!fs::exists(p, ec)) return false;
  for (const fs::directory_entry& e : fs::directory_iterator(here, ec)) {
    if (!is_result_file_name(e.path().filename().string())) continue;
    std::error_code same;
    if (fs::equivalent(p, e.path(), same)) return true;
  }
  return false;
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

// A file name of the parameter file as pwsurv-adaptive reads it: the whole
// line (trailing blanks removed), relative to the parameter file's folder.
// A line whose first 20 characters name a file while the whole does not is a
// name with a comment after it, as pwsurv reads it.
std::string whole_name(const std::string& name20, const NameLine& line,
                       const std::string& parfile) {
  namespace fs = std::filesystem;
  std::string whole = line.text;
  while (!whole.empty() && (whole.back() == ' ' || whole.back() == '\t')) whole.pop_back();
  const fs::path folder = fs::path(parfile).parent_path();
  auto placed = [&](const std::string& n) {
    return n.empty() || fs::path(n).is_absolute() || folder.empty() ? n : (folder / n).string();
  };
  std::error_code ec;
  const std::string first20 = trim_name(name20);
  if (!fs::exists(placed(whole), ec) && first20 != whole && fs::exists(placed(first20), ec))
    return placed(first20);
  return placed(whole);
}

std::string gigabytes(int64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / 1e9);
  return buf;
}

}  // namespace

std::optional<LoadStop> load(Model& m, std::FILE* in, const RunOptions& options) {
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
    if (options.open_limits) parfile = whole_name(parfile, NameLine{typed, 0}, "");
    if (auto s = load_input(parfile, typed, "standard input", 0, "the parameter file", out, src))
      return s;
  }
  const std::string par = options.parfile ? *options.parfile : trim_name(parfile);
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
  if (options.open_limits) {
    m.a.capacity = INT32_MAX - 1;  // element numbers are 32-bit
    const int chains = options.chain_id > 0 ? 1 : std::max(options.chains, 1);
    int threads = 0;
    for (int k = 0; k < chains; ++k)
      threads += chain_threads(options.threads, chains, k, int64_t{m.cfg.ndat} + m.cfg.nanim);
    std::string largest;
    const int64_t needed = memory_needed(m.cfg, chains, threads + 1, &largest);
    const MemoryRoom room = memory_room();
    // Beside the memory, under ulimit -v, the address space: the memory,
    // the threads' stacks (counted in it) and malloc's arenas.
    const int64_t address = needed + kArenaReserve;
    const bool short_of_memory = room.memory >= 0 && needed > room.memory;
    const bool short_of_space = room.address_space >= 0 && address > room.address_space;
    if (short_of_memory || short_of_space)
      return LoadStop{
          false,
          Fault{par, 0,
                "the run ran out of memory before it started: it needs about " +
                    gigabytes(short_of_memory ? needed : address) +
                    (short_of_memory ? "" : " of address space") + " (" +
                    std::to_string(m.cfg.nanim) + " animals, " + std::to_string(m.cfg.ndat) +
                    " records, " + std::to_string(chains) + " chains on " +
                    std::to_string(threads) + " threads; most of it for " + largest + "), and " +
                    gigabytes(short_of_memory ? room.memory : room.address_space) +
                    (short_of_memory ? " are available to it"
                                     : " are left under its address-space limit (ulimit -v)") +
                    "; run it on a machine with more memory, with a larger limit, or with fewer "
                    "chains or --threads"},
          0};
    for (auto [name, line] : {std::pair{&m.cfg.pedfile, &m.cfg.pedfile_line},
                              std::pair{&m.cfg.datfile, &m.cfg.datfile_line},
                              std::pair{&m.cfg.tdfile, &m.cfg.tdfile_line}}) {
      *name = whole_name(*name, *line, par);
      line->text = *name;
    }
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

std::optional<Fault> step(const Model& m, ChainRun& r, int64_t iter, const RunOptions& options) {
  Chain& c = r.chain;
  c.iter = iter;
  if (options.joint) {
    if (!r.fast.ready) prepare_fast(m, c, r.fast);
    joint_moves(m, c, r.fast, r.joint, r.widths, iter <= m.cfg.nburn);
  }
  const bool tuning = options.adapt && iter <= m.cfg.nburn;
  // The curvatures of the animals' Newton steps, from the state at the start
  // of each tuning batch of burn-in (and of the run, when it has none).
  if (options.adapt && options.newton_animals &&
      (r.widths.animal_curvature.empty() || (tuning && (iter - 1) % kTuningBatch == 0))) {
    if (!r.fast.ready) prepare_fast(m, c, r.fast);
    set_animal_curvatures(m, c, r.fast, r.widths);
  }
  const auto iterate = options.adapt ? exact_iterate : options.iterate;
  if (auto f = iterate(m, c, r.fast, r.kiss, r.widths, r.taken)) return f;
  if (tuning) tune_widths(m.cfg, r.taken, r.tuner, r.widths);
  return std::nullopt;
}

namespace {

// The result files a run of `chains` chains writes in `folder`.
std::vector<std::string> result_files(const std::string& folder, size_t chains) {
  std::vector<std::string> names{"sortida", "coda_index.txt", "solutions", "posterior"};
  if (chains == 1) {
    names.push_back("samples");
    names.push_back("coda_chain.txt");
  } else {
    for (size_t k = 1; k <= chains; ++k) {
      names.push_back("samples" + std::to_string(k));
      names.push_back("coda_chain" + std::to_string(k) + ".txt");
    }
  }
  for (std::string& n : names) n = in_folder(folder, n);
  return names;
}

// A result file that exists but is not a regular file (a folder, a FIFO, a
// device, or a link to one): a run would block on it, write into it, or fail
// late, so it is refused before anything is touched.
std::optional<Fault> refuse_irregular_outputs(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    const char* kind = S_ISDIR(st.st_mode)                          ? "a folder"
                       : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                    : "not a regular file";
    struct stat link;
    const bool linked = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    return Fault{path, 0,
                 std::string("is ") + (linked ? "a link to " : "") + kind +
                     ", where the run writes one of its results as a regular file; remove it, "
                     "or run in another folder",
                 FaultKind::write};
  }
  return std::nullopt;
}

// Standard output or error that is itself one of the result files (`pwsurv
// > sortida`): the screen's lines would be mixed into the file, or go to one
// the run removes.
std::optional<Fault> refuse_screen_into_results(const std::vector<std::string>& paths) {
  for (const auto& [fd, name] : {std::pair{1, "standard output"}, std::pair{2, "standard error"}}) {
    struct stat screen;
    if (::fstat(fd, &screen) != 0 || !S_ISREG(screen.st_mode)) continue;
    for (const std::string& path : paths) {
      struct stat st;
      if (::stat(path.c_str(), &st) == 0 && st.st_dev == screen.st_dev &&
          st.st_ino == screen.st_ino)
        return Fault{name, 0,
                     "is the file " + path +
                         ", which the run writes itself: send the screen to another file",
                     FaultKind::write};
    }
  }
  return std::nullopt;
}

}  // namespace

int run_program(std::FILE* in, std::FILE* out, std::FILE* err, const RunOptions& options) {
  Run run;
  Screen screen{out, {}, {}};
  const std::string& program = options.program;
  auto fail = [&](const Fault& f) {
    screen.flush();
    run.trace.flush();
    std::fprintf(err, "%s\n", describe(f, program).c_str());
    std::fflush(err);
    return exit_status(f);
  };
  auto warn = [&](const std::string& w) {
    std::fprintf(err, "%s: warning: %s\n", program.c_str(), w.c_str());
    std::fflush(err);
  };

  // Start-up: the outputs are checked, and sortida opened and locked for the
  // run when the output folder exists (a new one is made only once the input
  // has been accepted). A run of one chain K (--chain-id) draws what chain K
  // of the seed's chains draws.
  const std::string& folder = options.out;
  const size_t nchains = options.chain_id > 0 ? 1 : std::max(options.chains, 1);
  const size_t first_index = options.chain_id > 0 ? options.chain_id - 1 : 0;
  for (size_t i = 0; i < nchains; ++i) run.chains.push_back(std::make_unique<ChainRun>());
  std::error_code ec;
  const bool folder_exists = folder.empty() || std::filesystem::exists(folder, ec);
  if (!folder.empty() && folder_exists && !std::filesystem::is_directory(folder, ec))
    return fail(
        Fault{folder, 0, "cannot create the output folder: Not a directory", FaultKind::write});
  // pwsurv creates sortida at once, as it always has, even when the input is
  // then refused; pwsurv-adaptive only once the input is accepted, unless it
  // is there to be locked.
  const std::string sortida = in_folder(folder, "sortida");
  const bool trace_now =
      folder_exists &&
      (!options.adapt || std::filesystem::exists(std::filesystem::symlink_status(sortida)));
  if (folder_exists) {
    if (auto f = refuse_screen_into_results(result_files(folder, nchains))) return fail(*f);
    if (auto f = refuse_irregular_outputs(result_files(folder, nchains))) return fail(*f);
  }
  if (trace_now) {
    if (auto f = run.trace.open(sortida)) return fail(*f);
    if (auto f = run.trace.lock()) return fail(*f);
  }
  screen.write(ListLine().text("Parameter file:").str());
  if (!screen.flush()) return fail(*screen.fault);

  // Loading, and every other check of the input, before any result file is
  // touched; what the readers let pass is said once all of it is accepted.
  if (auto stop = load(run.model, in, options)) {
    if (!stop->capacity) return fail(stop->fault);
    screen.write(ListLine()
                     .text("MAX NO NULOS EXCEDIDO")
                     .integer(run.model.a.capacity)
                     .integer(stop->count)
                     .str());
    if (!screen.flush()) return fail(*screen.fault);
    capacity_pause("FIN", in, err);
    return 0;
  }
  const Model& m = run.model;
  std::vector<int32_t> index_base;
  if (!options.index_base.empty()) {
    if (names_a_result_file(options.index_base, folder))
      return fail(Fault{"command line", 0,
                        "--index-base " + quote_visibly(options.index_base) +
                            " names a file that a run writes (its results would overwrite it); "
                            "give the input another name"});
    TextSource src;
    if (auto f = load_text_file(options.index_base, src)) return fail(*f);
    if (auto f = read_index_base(src, m.cfg.nanim, index_base)) return fail(*f);
  }
  for (size_t i = 0; i < nchains; ++i) {
    ChainRun& r = *run.chains[i];
    if (auto f = start_chain_run(m, r, options, first_index + i)) return fail(*f);
  }
  // The chains' threads: one that cannot start is the machine's limit.
  for (size_t i = 0; i < nchains && options.adapt; ++i) {
    ChainRun& r = *run.chains[i];
    const int threads = chain_threads(options.threads, static_cast<int>(nchains),
                                      static_cast<int>(i), int64_t{m.cfg.ndat} + m.cfg.nanim);
    if (threads <= 1) continue;
    try {
      r.workers = std::make_unique<Workers>(threads);
    } catch (const std::system_error& e) {
      return fail(Fault{"", 0,
                        "the run ran out of memory: the threads of chain " + std::to_string(i + 1) +
                            " cannot start (" + e.code().message() +
                            "); run it with fewer chains or --threads, or with a larger limit "
                            "(ulimit -v, ulimit -u)"});
    }
    r.fast.workers = r.workers.get();
  }
  if (!folder_exists) {
    std::filesystem::create_directories(folder, ec);
    if (ec)
      return fail(
          Fault{folder, 0, "cannot create the output folder: " + ec.message(), FaultKind::write});
  }
  if (!trace_now) {
    if (auto f = run.trace.open(sortida)) return fail(*f);
    if (auto f = run.trace.lock()) return fail(*f);
  }
  for (const std::string& w : m.warnings) warn(w);
  if (options.adapt && options.threads > available_cpus())
    warn("--threads " + std::to_string(options.threads) + " is more than the " +
         (available_cpus() == 1 ? std::string("1 processor")
                                : std::to_string(available_cpus()) + " processors") +
         " this process may run on: the threads take turns, and the run is slower than with "
         "--threads " +
         std::to_string(available_cpus()));

  // Starting the chains: the results of an earlier run go first, so that no
  // file of it is left beside the new ones.
  StopSignals signals(program);
  remove_earlier_results(folder);
  for (size_t i = 0; i < nchains; ++i) {
    const std::string suffix = nchains > 1 ? std::to_string(i + 1) : "";
    if (auto f = open_chain_record(m.cfg, folder, suffix, run.chains[i]->record)) return fail(*f);
  }

  // Running them.
  if (auto f = run_chains(run, screen, options, warn)) return fail(*f);

  // Finishing: the summaries of a whole run, the files of any run.
  Chain& c = run.chains[0]->chain;
  RunEnd end;
  end.total_iter = int64_t{m.cfg.nburn} + m.cfg.niter;
  end.last_iter = run.chains[0]->done;
  end.stopped = end.last_iter < end.total_iter;
  end.adaptive = options.adapt;
  end.burn_in = m.cfg.nburn;
  end.iterations = m.cfg.niter;
  end.thin = std::max(options.thin, 1);
  FitSummary fit;
  // A model that cannot be evaluated at its posterior means ends the run
  // with its numerical fault, but only after the summaries of its draws,
  // which hold what went wrong (the screen then has no DIC, MSE or
  // correlation).
  std::optional<Fault> at_means;
  if (!end.stopped) {
    auto report = end_of_run_fit(m, c, options.adapt, run.chains[0]->workers.get());
    if (const Fault* f = std::get_if<Fault>(&report)) {
      at_means = *f;
    } else {
      FitReport& r = std::get<FitReport>(report);
      screen.write(r.screen);
      if (!screen.flush()) return fail(*screen.fault);
      for (const std::string& w : r.warnings) warn(w);
      fit = std::move(r.fit);
    }
  }
  std::vector<const Chain*> chains;
  std::vector<ChainRecord*> records;
  for (auto& r : run.chains) {
    chains.push_back(&r->chain);
    records.push_back(&r->record);
  }
  std::vector<std::string> warnings;
  if (auto f = write_posterior_files(m, chains, records, end.stopped || at_means ? nullptr : &fit,
                                     end, warnings, index_base))
    return fail(*f);
  for (const std::string& w : warnings) warn(w);
  if (auto f = run.trace.flush()) return fail(*f);
  if (at_means) return fail(*at_means);
  if (const int sig = StopSignals::received()) {
    if (end.stopped)
      std::fprintf(err,
                   "%s: stopped by %s after iteration %lld of %lld; sortida, the samples and the "
                   "summaries hold the iterations done\n",
                   program.c_str(), StopSignals::name(sig), static_cast<long long>(end.last_iter),
                   static_cast<long long>(end.total_iter));
    else
      std::fprintf(err,
                   "%s: %s came after the last iteration, while the summaries were written; "
                   "the results are complete\n",
                   program.c_str(), StopSignals::name(sig));
    std::fflush(err);
    return 128 + sig;
  }
  return 0;
}

}  // namespace pwsurv
