/*
 * Turns the names in a parameter file into paths to open, by one rule for each program; only the
 * pwsurv-adaptive rule looks at the disk, to choose between two readings of a line.
 */
#include "driver/input_paths.h"

#include <filesystem>
#include <system_error>

#include "textio/text_source.h"

namespace pwsurv {

std::string input_path(const std::string& name20, const std::string& line,
                       const std::string& folder, bool open_limits) {
  namespace fs = std::filesystem;
  // An empty name stays empty; joined to the folder it would name the folder itself.
  auto placed = [&](const std::string& n) {
    return n.empty() || fs::path(n).is_absolute() || folder.empty()
               ? n
               : (fs::path(folder) / n).string();
  };
  const std::string first20 = trim_name(name20);
  if (!open_limits) return placed(first20);
  std::string whole = line;
  while (!whole.empty() && (whole.back() == ' ' || whole.back() == '\t')) whole.pop_back();
  std::error_code ec;
  // The whole line wins if it exists, and also if neither reading does.
  if (!fs::exists(placed(whole), ec) && first20 != whole && fs::exists(placed(first20), ec))
    return placed(first20);
  return placed(whole);
}

InputPaths input_paths(const Config& cfg, const std::string& parfile, bool open_limits,
                       const std::string& run_folder) {
  // For "runs/a.par" this is "runs"; for a bare "a.par" it is empty, the current folder.
  const std::string folder =
      open_limits ? std::filesystem::path(parfile).parent_path().string() : run_folder;
  return {input_path(cfg.pedfile, cfg.pedfile_line.text, folder, open_limits),
          input_path(cfg.datfile, cfg.datfile_line.text, folder, open_limits),
          input_path(cfg.tdfile, cfg.tdfile_line.text, folder, open_limits)};
}

}  // namespace pwsurv
