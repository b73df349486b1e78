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
#include <fstream>
#include <ostream>
#include <sstream>

#include "driver/params.h"
#include "model/model.h"
#include "textio/files.h"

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
  --posterior FILE the concordance index (default: the first folder's
                   posterior, when there is one). The table is computed from
                   the draws as the run computes it.
  --solutions FILE the effects and breeding values (default: the first
                   folder's solutions, when there is one).
  --param FILE     the run's parameter file, for the burn-in and the animals
                   with a record; the data file it names is read from the
                   first folder (as pwsurv reads it) or, when not there, from
                   beside the parameter file (as pwsurv-adaptive does).
                   Default: the file named on the first line of the folder's
                   file `stdin` (the line typed to the run), when there is
                   one.
  --burn-in N      the burn-in, when no parameter file says it. The traces
                   count iterations from the start of the run when the burn-in
                   is known, else iterations after burn-in (and say so).
  --out FILE       the page (default: report.html in the current folder).

Exit status: 0 done, 2 bad arguments or input, 3 the page cannot be written.)";

bool read_file(const std::string& name, std::string& text) {
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) return false;
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  text = ss.str();
  return true;
}

// "FILE, line N: MESSAGE", the line left out when the fault has none.
std::string fault_text(const Fault& f) {
  std::string text = visible_text(f.file);
  if (f.line > 0) text += ", line " + std::to_string(f.line);
  return text + ": " + f.message;
}

void report_fault(std::ostream& err, const Fault& f) {
  err << "pwsurv-report: " << fault_text(f) << '\n';
}

// The reason of the last failed call, or a stand-in when the call set none.
std::string reason(int error) { return error != 0 ? std::strerror(error) : "write error"; }

std::optional<std::string> write_to(std::FILE* f, std::string_view text) {
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size())
    return reason(errno);
  if (std::fflush(f) != 0 || std::ferror(f)) return reason(errno);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_whole_file(const std::string& path, std::string_view text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);  // follows a symlink
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // A device or a pipe cannot be replaced by renaming; write to it directly.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return reason(errno);
    std::optional<std::string> failed = write_to(f, text);
    errno = 0;
    if (std::fclose(f) != 0 && !failed) failed = reason(errno);
    return failed;
  }
  // Through a symlink, the file it points to is replaced, not the link.
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  const std::string temporary = target.string() + ".tmp." + std::to_string(::getpid());
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return reason(errno);
  std::optional<std::string> failed = write_to(f, text);
  if (!failed && ::fsync(::fileno(f)) != 0 && errno != EINVAL) failed = reason(errno);
  errno = 0;
  if (std::fclose(f) != 0 && !failed) failed = reason(errno);
  if (!failed && fs::exists(status))  // keep the permissions of the file replaced
    fs::permissions(temporary, status.permissions(), ec);
  if (!failed && std::rename(temporary.c_str(), target.c_str()) != 0) failed = reason(errno);
  if (failed) std::remove(temporary.c_str());
  return failed;
}

bool same_file(const std::string& output, const std::string& input) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(output, ec) && fs::exists(input, ec)) {
    const bool same = fs::equivalent(output, input, ec);
    return same && !ec;
  }
  std::error_code ec_out, ec_in;
  fs::path a = fs::weakly_canonical(fs::absolute(output, ec_out), ec_out);
  fs::path b = fs::weakly_canonical(fs::absolute(input, ec_in), ec_in);
  if (ec_out || ec_in) {  // a folder on the way cannot be searched: compare the paths as written
    a = fs::absolute(output, ec).lexically_normal();
    b = fs::absolute(input, ec).lexically_normal();
  }
  return a == b;
}

namespace {

// A file of a run folder; the current folder's files keep their plain names.
std::string in_folder(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  return (std::filesystem::path(folder) / name).string();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The chain files of a run folder: coda_chain1.txt, coda_chain2.txt, ... of
// a run of several chains, else coda_chain.txt (which may be missing: its
// reading then says so).
std::vector<std::string> chain_files_of(const std::string& folder) {
  std::vector<std::string> files;
  for (int k = 1; exists(in_folder(folder, "coda_chain" + std::to_string(k) + ".txt")); ++k)
    files.push_back(in_folder(folder, "coda_chain" + std::to_string(k) + ".txt"));
  if (files.empty()) files.push_back(in_folder(folder, "coda_chain.txt"));
  return files;
}

std::optional<Fault> read_run(RunChains& run) {
  std::string text;
  std::vector<CodaIndexEntry> index;
  if (!read_file(run.index_file, text))
    return Fault{run.index_file, 0, "cannot be read; expected the CODA index file of a run"};
  if (auto f = parse_coda_index(text, run.index_file, index)) return f;
  for (const std::string& file : run.chain_files) {
    CodaChain chain;
    if (!read_file(file, text))
      return Fault{file, 0,
                   "cannot be read; expected the CODA chain file of a run (coda_chain.txt, or "
                   "coda_chain1.txt, coda_chain2.txt, ... for several chains)"};
    if (auto f = parse_coda_chain(text, file, chain)) return f;
    std::string().swap(text);
    run.chains.emplace_back();
    if (auto f = split_chain(index, chain, run.index_file, file, run.chains.back())) return f;
  }
  return std::nullopt;
}

// What the run's parameter and data files tell the page.
struct RunSetup {
  std::optional<int64_t> burn_in;
  std::string burn_in_from;
  std::optional<std::vector<int32_t>> recorded;
  std::string records_from;
  std::vector<std::string> inputs;  // the files read
};

// The parameter file `param` (empty: the one named by the folder's `stdin`,
// if any) and the data file it names, read as the run read them. A fault
// comes back only for a parameter file named on the command line; otherwise
// what cannot be read leaves the burn-in or the records unknown, with a
// warning.
std::optional<Fault> read_run_setup(const std::string& folder, std::string param, RunSetup& setup,
                                    std::vector<std::string>& warnings) {
  const bool named = !param.empty();
  std::string text;
  if (!named) {
    const std::string typed = in_folder(folder, "stdin");
    if (!exists(typed) || !read_file(typed, text)) return std::nullopt;
    TextSource src(typed, std::string(without_byte_order_mark(text)));
    std::string name;
    if (read_name(src, name, "parameter file name") || trim_name(name).empty()) {
      warnings.push_back(typed +
                         ": names no parameter file; the burn-in and the animals with a record "
                         "are unknown (give --param)");
      return std::nullopt;
    }
    param = in_folder(folder, trim_name(name));
  }
  auto give_up = [&](const Fault& f) -> std::optional<Fault> {
    if (named) return f;
    warnings.push_back(fault_text(f) +
                       "; the burn-in and the animals with a record are unknown (give --param)");
    return std::nullopt;
  };
  if (!read_file(param, text))
    return give_up({param, 0, "cannot be read; expected the run's parameter file"});
  setup.inputs.push_back(param);
  Model m;
  TextSource src(param, std::string(without_byte_order_mark(text)));
  // A run of pwsurv-adaptive may pass pwsurv's limits of 20,000 animals and
  // records: the page reads either program's parameter file.
  if (auto f = read_parameters(src, m.cfg, kOpenLimits)) return give_up(*f);
  setup.burn_in = m.cfg.nburn;
  setup.burn_in_from = param;

  // The data file as pwsurv finds it (in the run's folder) or, failing that,
  // as pwsurv-adaptive does (beside the parameter file, which --param may
  // name anywhere).
  std::string data = in_folder(folder, trim_name(m.cfg.datfile));
  if (!exists(data)) {
    const std::string beside =
        in_folder(std::filesystem::path(param).parent_path().string(), trim_name(m.cfg.datfile));
    if (exists(beside)) data = beside;
  }
  TextSource data_src;
  if (auto f = load_text_file(data, data_src)) {
    warnings.push_back(fault_text(*f) + "; the animals with a record are unknown");
    return std::nullopt;
  }
  setup.inputs.push_back(data);
  prepare_records(m);
  if (auto stop = read_data(m, data_src)) {
    warnings.push_back((stop->capacity ? data + ": too large to read" : fault_text(stop->fault)) +
                       "; the animals with a record are unknown");
    return std::nullopt;
  }
  std::vector<int32_t> animals(m.rec.iden.begin() + 1, m.rec.iden.end());
  std::sort(animals.begin(), animals.end());
  animals.erase(std::unique(animals.begin(), animals.end()), animals.end());
  setup.recorded = std::move(animals);
  setup.records_from = data;
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

}  // namespace

int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> folders, chain_files;
  std::string index_file, posterior_file, solutions_file, param_file, burn_in_text;
  std::string out_file = "report.html";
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
      out << kUsage << '\n' << kHelp << '\n';
      return 0;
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
  if (!burn_in_text.empty() || std::find_if(args.begin(), args.end(), [](const std::string& a) {
                                 return a.starts_with("--burn-in");
                               }) != args.end()) {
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
  std::vector<RunChains> runs;
  const bool files_named = !index_file.empty() || !chain_files.empty();
  if (files_named && !folders.empty()) {
    err << "pwsurv-report: give either run folders or --index and --chain, not both; " << kSeeHelp
        << '\n';
    return 2;
  }
  if (files_named) {
    RunChains run;
    run.index_file = index_file.empty() ? "coda_index.txt" : index_file;
    run.chain_files =
        chain_files.empty() ? std::vector<std::string>{"coda_chain.txt"} : chain_files;
    runs.push_back(std::move(run));
  } else {
    if (folders.empty()) folders.push_back(".");
    for (const std::string& folder : folders) {
      RunChains run;
      run.index_file = in_folder(folder, "coda_index.txt");
      run.chain_files = chain_files_of(folder);
      runs.push_back(std::move(run));
    }
  }
  const std::string folder = folders.empty() ? "." : folders[0];  // of the other files

  for (RunChains& run : runs)
    if (auto f = read_run(run)) {
      report_fault(err, *f);
      return 2;
    }
  ReportInput in;
  std::vector<std::pair<size_t, size_t>> identical;
  if (auto f = combine_runs(runs, in.scalars, &identical)) {
    report_fault(err, *f);
    return 2;
  }
  // Every file read, with what it is, for the check of --out.
  std::vector<std::pair<std::string, const char*>> inputs;
  {
    std::vector<std::string> indexes, chains;
    for (RunChains& run : runs) {
      indexes.push_back(run.index_file);
      inputs.emplace_back(run.index_file, "the CODA index");
      for (const std::string& c : run.chain_files) {
        chains.push_back(c);
        inputs.emplace_back(c, "the CODA chain");
        in.chain_labels.push_back("chain " + std::to_string(in.chain_labels.size() + 1));
      }
    }
    in.sources.index_file = joined(indexes);
    in.sources.chain_file = joined(chains);
  }
  runs.clear();

  std::vector<std::string> warnings;
  std::string text;
  // The concordance, from the posterior file.
  const bool posterior_named = !posterior_file.empty();
  if (!posterior_named) posterior_file = in_folder(folder, "posterior");
  if (read_file(posterior_file, text)) {
    PosteriorTable p;
    if (auto f = parse_posterior(text, posterior_file, p)) {
      report_fault(err, *f);
      return 2;
    }
    in.posterior = std::move(p);
    in.sources.posterior_file = posterior_file;
    inputs.emplace_back(posterior_file, "the posterior table");
  } else if (posterior_named) {
    report_fault(err, {posterior_file, 0, "cannot be read; expected the posterior table of a run"});
    return 2;
  } else if (exists(posterior_file)) {
    inputs.emplace_back(posterior_file, "the posterior table");
  }
  // The effects and breeding values.
  const bool solutions_named = !solutions_file.empty();
  if (!solutions_named) solutions_file = in_folder(folder, "solutions");
  if (read_file(solutions_file, text)) {
    std::vector<SolutionRow> rows;
    if (auto f = parse_solutions(text, solutions_file, rows)) {
      report_fault(err, *f);
      return 2;
    }
    in.solutions = std::move(rows);
    in.sources.solutions_file = solutions_file;
    inputs.emplace_back(solutions_file, "the solutions");
  } else if (solutions_named) {
    report_fault(err, {solutions_file, 0, "cannot be read; expected the solutions file of a run"});
    return 2;
  } else if (exists(solutions_file)) {
    inputs.emplace_back(solutions_file, "the solutions");
  }
  std::string().swap(text);
  // The burn-in and the animals with a record.
  RunSetup setup;
  if (auto f = read_run_setup(folder, param_file, setup, warnings)) {
    report_fault(err, *f);
    return 2;
  }
  for (const std::string& f : setup.inputs) inputs.emplace_back(f, "the run's input");
  in.burn_in = burn_in ? burn_in : setup.burn_in;
  in.sources.burn_in_from = burn_in ? "--burn-in" : setup.burn_in_from;
  in.recorded_animals = std::move(setup.recorded);
  in.sources.records_from = setup.records_from;
  for (const auto& [a, b] : identical)
    warnings.push_back("chains " + std::to_string(a) + " and " + std::to_string(b) +
                       " are the same draw for draw: their runs started from the same state, so "
                       "together they say no more than one of them (R-hat and ESS overstate the "
                       "evidence)");

  // The report must never replace a file it reads.
  for (const auto& [input, what] : inputs)
    if (same_file(out_file, input)) {
      report_fault(err,
                   {out_file, 0,
                    "--out: is the same file as " + std::string(what) + " " + visible_text(input) +
                        ", which the report reads; expected another output file"});
      return 2;
    }

  in.notes = warnings;
  const std::string page = build_report(in, &warnings);
  for (const std::string& w : warnings) err << "pwsurv-report: warning: " << w << '\n';
  if (auto why = write_whole_file(out_file, page)) {
    report_fault(err, {out_file, 0, "cannot write: " + *why});
    return 3;
  }
  size_t with_draws = 0;
  for (const ScalarChains& s : in.scalars) with_draws += s.draws() == 0 ? 0 : 1;
  out << "pwsurv-report: wrote " << out_file << " (" << in.scalars.size() << " scalars, "
      << with_draws << " with draws, " << in.chain_labels.size()
      << (in.chain_labels.size() == 1 ? " chain" : " chains") << ")\n";
  return 0;
}

}  // namespace pwsurv
