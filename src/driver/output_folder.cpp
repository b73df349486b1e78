/*
 * Takes hold of the output folder in three steps that share one OutputFolder and one TraceFile.
 * start_outputs records what it found and did, take_outputs does only what those flags say was
 * left, and open_records deletes and opens files, so it comes last, with sortida already locked.
 */
#include "driver/output_folder.h"

#include <filesystem>
#include <system_error>

#include "driver/output_names.h"
#include "summary/result_names.h"
#include "summary/sample_record.h"

namespace pwsurv {

std::optional<Fault> start_outputs(const RunOptions& options, size_t chains, TraceFile& trace,
                                   OutputFolder& out) {
  const std::string& folder = options.out;
  out.path = folder;
  std::error_code ec;
  // An exists() that fails gives false, so the folder counts as new and is left to
  // create_directories.
  out.existed = folder.empty() || std::filesystem::exists(folder, ec);
  if (!folder.empty() && out.existed && !std::filesystem::is_directory(folder, ec))
    return Fault{folder, 0, "cannot create the output folder: Not a directory", FaultKind::write};
  out.sortida = in_folder(folder, "sortida");
  // symlink_status looks at the name itself, so a link whose target is gone still counts as there.
  out.trace_open =
      out.existed &&
      (!options.adapt || std::filesystem::exists(std::filesystem::symlink_status(out.sortida)));
  if (out.existed) {
    // Both checks come before trace.open, so that a FIFO or device under sortida's name is refused
    // unopened.
    if (auto f = refuse_screen_into_results(result_files(folder, chains))) return f;
    if (auto f = refuse_irregular_outputs(result_files(folder, chains))) return f;
  }
  if (out.trace_open) {
    if (auto f = trace.open(out.sortida)) return f;
    if (auto f = trace.lock()) return f;
  }
  return std::nullopt;
}

std::optional<Fault> take_outputs(const OutputFolder& out, TraceFile& trace) {
  if (!out.existed) {
    std::error_code ec;
    std::filesystem::create_directories(out.path, ec);
    if (ec)
      return Fault{out.path, 0, "cannot create the output folder: " + ec.message(),
                   FaultKind::write};
  }
  if (!out.trace_open) {
    if (auto f = trace.open(out.sortida)) return f;
    if (auto f = trace.lock()) return f;
  }
  return std::nullopt;
}

std::optional<Fault> open_records(Run& run, const OutputFolder& out) {
  remove_earlier_results(out.path);
  const size_t nchains = run.chains.size();
  for (size_t i = 0; i < nchains; ++i) {
    // One chain gets no number; three get 1, 2 and 3, as in result_files.
    const std::string suffix = nchains > 1 ? std::to_string(i + 1) : "";
    if (auto f = open_chain_record(run.model.cfg, out.path, suffix, run.chains[i]->record))
      return f;
  }
  return std::nullopt;
}

}  // namespace pwsurv
