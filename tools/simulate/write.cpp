// The files of a simulated data set: their texts, and writing them whole.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "simulate_parts.h"
#include "summary/result_names.h"
#include "textio/run_lock.h"

namespace pwsurv::simulate {

std::string param_text(const Dataset& d) {
  const Options& o = d.options;
  auto counted = [](const std::vector<int>& levels) {
    std::string s = std::to_string(levels.size());
    for (int l : levels) s += " " + std::to_string(l);
    return s + "\n";
  };
  std::string s;
  s += "ped.txt\n";
  s += std::to_string(o.animals) + "\n";
  s += "data.txt\n";
  s += std::to_string(o.records) + "\n";
  s += counted(o.fixed_levels);
  s += std::to_string(o.covariates) + "\n";
  s += counted(o.random_levels);
  s += counted(o.td_fixed);
  s += std::to_string(o.td_covariates) + "\n";
  s += counted(o.td_random);
  if (has_timedep(o)) {
    s += "tdep.txt\n";
    s += std::to_string(d.timedep.size()) + "\n";
  }
  s += std::to_string(o.change_points) + "\n";
  s += std::to_string(o.burn_in) + "\n";
  s += std::to_string(o.iterations) + "\n";
  return s;
}

std::string pedigree_text(const Dataset& d) {
  std::string s;
  for (const PedigreeRow& p : d.pedigree)
    s += std::to_string(p.animal) + " " + std::to_string(p.sire) + " " + std::to_string(p.dam) +
         "\n";
  return s;
}

std::string data_text(const Dataset& d) {
  std::string s;
  for (const Record& r : d.records) {
    s += std::to_string(r.time) + " " + std::to_string(r.event);
    for (int l : r.fixed) s += " " + std::to_string(l);
    for (double x : r.cov) s += " " + format_cov(x);
    for (int l : r.random) s += " " + std::to_string(l);
    s += " " + std::to_string(r.animal) + "\n";
  }
  return s;
}

std::string timedep_text(const Dataset& d) {
  const Options& o = d.options;
  const int ntdf = static_cast<int>(o.td_fixed.size());
  std::string s;
  for (const TimedepRow& t : d.timedep) {
    const bool covariate = t.effect > ntdf && t.effect <= ntdf + o.td_covariates;
    s += std::to_string(t.record) + " " + std::to_string(t.effect) + " " + std::to_string(t.from) +
         " " + (covariate ? format_cov(t.value) : std::to_string(static_cast<int>(t.value))) + "\n";
  }
  return s;
}

std::string truth_text(const Dataset& d) {
  const Truth& t = d.truth;
  std::string s;
  auto line = [&s](const std::string& name, double v) { s += name + " " + format_g17(v) + "\n"; };
  auto at = [](const char* name, size_t k) {
    return std::string(name) + "[" + std::to_string(k) + "]";
  };
  line("rho", t.base.rho);
  line("lambda", t.base.lambda);
  for (int k = 2; k <= t.base.pieces(); ++k) line(at("tau", k), t.base.tau[k]);
  for (int k = 2; k <= t.base.pieces(); ++k) line(at("rhop", k), t.base.rhop[k]);
  for (size_t e = 1; e < t.fixed.size(); ++e)
    for (size_t l = 2; l < t.fixed[e].size(); ++l)
      line(at("fixed", e) + "[" + std::to_string(l) + "]", t.fixed[e][l]);
  for (size_t c = 1; c < t.cov.size(); ++c) line(at("cov", c), t.cov[c]);
  for (size_t k = 1; k < t.varr.size(); ++k) line(at("varr", k), t.varr[k]);
  for (size_t k = 1; k < t.random.size(); ++k)
    for (size_t l = 1; l < t.random[k].size(); ++l)
      line(at("random", k) + "[" + std::to_string(l) + "]", t.random[k][l]);
  for (size_t e = 1; e < t.td_fixed.size(); ++e)
    for (size_t l = 2; l < t.td_fixed[e].size(); ++l)
      line(at("tdfixed", e) + "[" + std::to_string(l) + "]", t.td_fixed[e][l]);
  for (size_t c = 1; c < t.td_cov.size(); ++c) line(at("tdcov", c), t.td_cov[c]);
  for (size_t k = 1; k < t.td_varr.size(); ++k) line(at("tdvarr", k), t.td_varr[k]);
  for (size_t k = 1; k < t.td_random.size(); ++k)
    for (size_t l = 1; l < t.td_random[k].size(); ++l)
      line(at("tdrandom", k) + "[" + std::to_string(l) + "]", t.td_random[k][l]);
  line("vara", t.vara);
  auto whole = [&s](const std::string& name, auto v) {
    s += name + " " + std::to_string(v) + "\n";
  };
  whole("seed", d.options.seed);
  whole("records", d.records.size());
  whole("events", d.events);
  line("censored_fraction", d.censored_fraction);
  line("censoring_rate", d.censoring_rate);
  if (has_timedep(d.options)) line("td_change_chance", d.td_change_chance);
  line("follow_up", d.options.follow_up);
  whole("max_time", d.max_time);
  for (size_t k = 0; k < d.start_change.size(); ++k)
    whole(at("start_tau", k + 2), d.start_change[k]);
  return s;
}

std::string animals_text(const Dataset& d) {
  std::string s;
  for (size_t a = 1; a < d.truth.genetic.size(); ++a)
    s += std::to_string(a) + " " + format_g17(d.truth.genetic[a]) + "\n";
  return s;
}

namespace {

// The fault of a file that cannot be written: the reason of the last failed
// call, or a stand-in when the call set none.
Fault cannot_write(const std::string& file, int error) {
  return Fault{file, 0,
               std::string("cannot write: ") + (error != 0 ? std::strerror(error) : "write error"),
               FaultKind::write};
}

// `text` into a new file at `path`, every step checked; a fault naming
// `file` (the name the file is renamed to) on failure.
std::optional<Fault> write_new_file(const std::string& path, const std::string& text,
                                    const std::string& file) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return cannot_write(file, errno);
  errno = 0;
  std::optional<Fault> failed;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size())
    failed = cannot_write(file, errno);
  if (!failed && (std::fflush(f) != 0 || std::ferror(f))) failed = cannot_write(file, errno);
  errno = 0;
  if (std::fclose(f) != 0 && !failed) failed = cannot_write(file, errno);
  return failed;
}

// The files pwsurv-simulate writes, whatever the options.
constexpr const char* kSimulatedFiles[] = {"param.txt", "ped.txt",   "data.txt",         "tdep.txt",
                                           "stdin",     "truth.txt", "truth_animals.txt"};

// "a", "a, b", "a, b, c", "a, b, c, ...": sorted, the first three.
std::string listed(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (size_t k = 0; k < names.size() && k < 3; ++k) text += (k ? ", " : "") + names[k];
  if (names.size() > 3) text += ", ...";
  return text;
}

// An empty sortida is what a run refused before it began leaves: no result.
bool is_result(const std::filesystem::directory_entry& e) {
  const std::string name = e.path().filename().string();
  if (!is_result_file_name(name)) return false;
  std::error_code ec;
  return !(name == "sortida" && e.is_regular_file(ec) && e.file_size(ec) == 0 && !ec);
}

}  // namespace

std::optional<Fault> check_out_folder(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  if (auto who = run_in_progress((fs::path(dir) / "sortida").string()))
    return Fault{dir, 0,
                 *who +
                     " is using this folder (its sortida is locked); expected a folder in "
                     "which no run is going: wait for the run to end, or give another --out",
                 FaultKind::busy};
  std::vector<std::string> results, ours;
  bool earlier_set = false;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (is_result(e)) results.push_back(name);
    if (std::find(std::begin(kSimulatedFiles), std::end(kSimulatedFiles), name) !=
        std::end(kSimulatedFiles))
      ours.push_back(name);
    if (name == "truth.txt") earlier_set = true;
  }
  if (!results.empty())
    return Fault{dir, 0,
                 "holds the results of a run (" + listed(results) +
                     "), which new data written here would be paired with; expected a folder "
                     "without a run's results: give another --out, or move the results away",
                 FaultKind::busy};
  // Files of the names this program writes, but not of an earlier simulated
  // set (which always has truth.txt): someone's own data, never replaced.
  if (!earlier_set && !ours.empty()) {
    const bool one = ours.size() == 1;
    return Fault{dir, 0,
                 "holds " + listed(ours) + ", which a new set would replace, and " +
                     (one ? "it is" : "they are") +
                     " not of an earlier simulated set (the folder holds no truth.txt, which "
                     "every set has); expected a folder holding an earlier set or none of the "
                     "files pwsurv-simulate writes: give another --out, or move " +
                     (one ? "it" : "them") + " away",
                 FaultKind::busy};
  }
  return std::nullopt;
}

namespace {

// What write_files() has put on disk, undone unless the set is complete: the
// temporaries, and when this run created the folder, the files renamed into
// it and the folder itself. The paths are made beforehand, so that undoing
// allocates nothing (it may run while memory has run out).
struct Undo {
  std::vector<std::string> temporaries, renamed;
  std::string created;  // the folder, when this run created it
  size_t written = 0;   // temporaries[0..written) exist
  size_t moved = 0;     // renamed[0..moved) were renamed
  bool done = false;
  ~Undo() {
    if (done) return;
    for (size_t k = moved; k < written; ++k) ::unlink(temporaries[k].c_str());
    if (created.empty()) return;
    for (size_t k = 0; k < moved; ++k) ::unlink(renamed[k].c_str());
    ::rmdir(created.c_str());  // only when it is empty
  }
};

}  // namespace

std::optional<Fault> write_files(const Dataset& d, const std::string& dir) {
  namespace fs = std::filesystem;
  if (auto p = check_out_folder(dir)) return p;
  // Declared first, so that it runs last: the texts below are freed first.
  Undo undo;
  // The texts first: memory that runs out does so before the folder is made.
  std::vector<std::pair<std::string, std::string>> files = {
      {"param.txt", param_text(d)}, {"ped.txt", pedigree_text(d)},
      {"data.txt", data_text(d)},   {"stdin", "param.txt\n"},
      {"truth.txt", truth_text(d)}, {"truth_animals.txt", animals_text(d)},
  };
  if (has_timedep(d.options)) files.push_back({"tdep.txt", timedep_text(d)});
  const std::string suffix = ".tmp." + std::to_string(::getpid());
  for (const auto& [name, text] : files) {
    undo.renamed.push_back((fs::path(dir) / name).string());
    undo.temporaries.push_back(undo.renamed.back() + suffix);
  }
  std::error_code ec;
  const bool existed = fs::is_directory(dir, ec);
  fs::create_directories(dir, ec);
  if (ec)
    return Fault{dir, 0, "cannot write: cannot create the folder: " + ec.message(),
                 FaultKind::write};
  if (!existed) undo.created = dir;

  // Every file complete under a temporary name first, so that a failure
  // leaves the folder as it was; then the renames.
  for (size_t k = 0; k < files.size(); ++k) {
    undo.written = k + 1;
    if (auto f = write_new_file(undo.temporaries[k], files[k].second, undo.renamed[k])) return f;
  }
  for (size_t k = 0; k < files.size(); ++k) {
    if (std::rename(undo.temporaries[k].c_str(), undo.renamed[k].c_str()) != 0)
      return cannot_write(undo.renamed[k], errno);
    undo.moved = k + 1;
  }
  undo.done = true;
  return std::nullopt;
}

}  // namespace pwsurv::simulate
