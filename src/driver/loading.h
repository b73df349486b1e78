// Loading: the parameter file's name (typed, or given on the command line),
// the parameter file, and the input files it names, each checked against the
// names of the run's outputs; what the readers let pass goes to m.warnings.
// Every refusal of the input comes here, before any result file is touched.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "model/model.h"
#include "textio/fault.h"

namespace pwsurv {

// The parameter file, named by options.parfile or else by the first line of
// `in` (its first 20 characters; for pwsurv-adaptive the whole line when it
// names a file), read into m.cfg with the command line's burn-in and
// iterations over its own. `parfile` receives the file's name as the
// messages give it, which the input files' names are relative to.
std::optional<LoadStop> load_parameters(Model& m, std::FILE* in, const RunOptions& options,
                                        std::string& parfile);

// The data, pedigree and (when declared) time-dependent files of m.cfg,
// named in the parameter file `parfile`. pwsurv-adaptive (open_limits) reads
// each name whole from its line, relative to the parameter file's folder, and
// has no limit but the machine's memory (check_memory before this). The store
// is frozen at the end, and the levels warned about.
std::optional<LoadStop> load_inputs(Model& m, const RunOptions& options,
                                    const std::string& parfile);

// The whole of loading as a run does it: load_parameters, check_memory
// (driver/memory_check.h) and load_inputs, for tests and benchmarks that
// load a model as the programs do.
std::optional<LoadStop> load(Model& m, std::FILE* in, const RunOptions& options);

// The animals of --index-base (options.index_base; none when it is ""), in
// 1..nanim, read by read_index_base (model/index_base.h); a name that is one
// of the run's result files is refused.
std::optional<Fault> load_index_base(const RunOptions& options, int32_t nanim,
                                     std::vector<int32_t>& animals);

}  // namespace pwsurv
