// The run's parameter and data files as pwsurv-report reads them: the
// burn-in, the animals with a record, and the list of the run's inputs that
// the page must never replace.
#include <algorithm>

#include "driver/input_paths.h"
#include "driver/params.h"
#include "model/model.h"
#include "report_run.h"
#include "summary/result_names.h"
#include "textio/files.h"

namespace pwsurv::report_run {

namespace {

// The folder a run ran in, as input_paths() takes it: the current one empty.
std::string run_folder(const std::string& folder) { return folder == "." ? "" : folder; }

// The files the parameter file names, where either program would read them:
// in every run folder (pwsurv, which runs there) and beside the parameter
// file (pwsurv-adaptive).
void add_named_inputs(const Config& cfg, const std::string& param,
                      const std::vector<std::string>& folders, std::vector<Guarded>& inputs) {
  std::vector<InputPaths> where;
  for (const std::string& folder : folders)
    where.push_back(input_paths(cfg, param, false, run_folder(folder)));
  where.push_back(input_paths(cfg, param, true));
  const std::string named = " that " + param + " names,";
  for (const InputPaths& paths : where) {
    auto add = [&](const std::string& path, const char* what) {
      if (!path.empty()) inputs.push_back({path, "the run's " + std::string(what) + named, false});
    };
    add(paths.pedigree, "pedigree file (item 1)");
    add(paths.data, "data file (item 3)");
    if (cfg.has_timedep()) add(paths.timedep, "time-dependent file (item 11)");
  }
}

// The rows of solutions for the levels that `cfg` declares, as the run's
// writer orders them.
ExpectedRows expected_rows(const Config& cfg) {
  ExpectedRows rows;
  for (int k = 1; k <= cfg.nfix; ++k)
    if (cfg.nlev[k] >= 2) rows.effects.push_back({"fixed", k, 2, cfg.nlev[k]});
  for (int k = 1; k <= cfg.ncov; ++k) rows.effects.push_back({"covariate", k, 0, 0});
  for (int k = 1; k <= cfg.nran; ++k)
    if (cfg.nlev[cfg.nfix + k] >= 1)
      rows.effects.push_back({"random", k, 1, cfg.nlev[cfg.nfix + k]});
  for (int e = 1; e <= cfg.ntdf; ++e)
    if (cfg.ntdlev[e] >= 2) rows.timedep.push_back({"tdfixed", e, 2, cfg.ntdlev[e]});
  for (int k = 1; k <= cfg.ntdc; ++k) rows.timedep.push_back({"tdcovariate", k, 0, 0});
  for (int k = 1; k <= cfg.ntdr; ++k)
    if (cfg.ntdlev[cfg.ntdf + k] >= 1)
      rows.timedep.push_back({"tdrandom", k, 1, cfg.ntdlev[cfg.ntdf + k]});
  rows.animals = cfg.nanim;
  return rows;
}

}  // namespace

std::optional<Fault> read_run_setup(const std::vector<std::string>& folders, std::string param,
                                    RunSetup& setup, std::vector<std::string>& warnings) {
  const std::vector<std::string> run_folders =
      folders.empty() ? std::vector<std::string>{"."} : folders;
  const std::string& folder = run_folders[0];
  for (const std::string& f : run_folders)
    setup.inputs.push_back(
        {in_folder(f, "stdin"),
         "the run folder's file stdin (the parameter file's name typed to the run)", false});
  const bool named = !param.empty();
  std::string text;
  if (!named) {
    const std::string typed = in_folder(folder, "stdin");
    if (!exists(typed)) return std::nullopt;
    if (auto f = read_file(typed, text)) {
      warnings.push_back(typed + ": " + f->message +
                         "; the burn-in and the animals with a record are unknown (give --param)");
      return std::nullopt;
    }
    setup.inputs.front().read = true;
    TextSource src(typed, std::string(without_byte_order_mark(text)));
    std::string name, line;
    if (read_name(src, name, "parameter file name", &line) || trim_name(name).empty()) {
      warnings.push_back(typed +
                         ": names no parameter file; the burn-in and the animals with a record "
                         "are unknown (give --param)");
      return std::nullopt;
    }
    // pwsurv opens the 20-character name, pwsurv-adaptive the whole line:
    // both are the run's parameter file, and the page reads the one that
    // exists (pwsurv's first).
    const std::string first20 = input_path(name, line, run_folder(folder), false);
    const std::string whole = input_path(name, line, run_folder(folder), true);
    param = !exists(first20) && exists(whole) ? whole : first20;
    const std::string other = param == first20 ? whole : first20;
    if (other != param) setup.inputs.push_back({other, "the run's parameter file", false});
  }
  setup.inputs.push_back({param, "the run's parameter file", false});
  auto give_up = [&](const Fault& f) -> std::optional<Fault> {
    if (named) return f;
    warnings.push_back(fault_text(f) +
                       "; the burn-in and the animals with a record are unknown (give --param)");
    return std::nullopt;
  };
  if (auto f = read_file(param, text)) return give_up(expected(*f, "the run's parameter file"));
  setup.inputs.back().read = true;
  Model m;
  TextSource src(param, std::string(without_byte_order_mark(text)));
  // A run of pwsurv-adaptive may pass pwsurv's limits of 20,000 animals and
  // records: the page reads either program's parameter file. The names read
  // before a fault are inputs all the same.
  const std::optional<Fault> fault = read_parameters(src, m.cfg, kOpenLimits);
  add_named_inputs(m.cfg, param, run_folders, setup.inputs);
  if (fault) return give_up(*fault);
  setup.burn_in = m.cfg.nburn;
  setup.burn_in_from = param;
  setup.solution_rows = expected_rows(m.cfg);
  setup.param = param;

  // The data file as pwsurv finds it (in the run's folder) or, failing that,
  // as pwsurv-adaptive does (beside the parameter file, which --param may
  // name anywhere).
  std::string data = input_paths(m.cfg, param, false, run_folder(folder)).data;
  if (!exists(data)) {
    const std::string beside = input_paths(m.cfg, param, true).data;
    if (exists(beside)) data = beside;
  }
  TextSource data_src;
  if (auto f = load_text_file(data, data_src)) {
    warnings.push_back(fault_text(*f) + "; the animals with a record are unknown");
    return std::nullopt;
  }
  for (Guarded& g : setup.inputs)
    if (g.path == data) g.read = true;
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

}  // namespace pwsurv::report_run
