// Helpers of the statistical checks: simulate a data set with the simulator,
// run the real programs on it, and read back what they and the simulator
// wrote (truth.txt, truth_animals.txt, the CODA files, solutions).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pwsurv::stats {

namespace fs = std::filesystem;

// A scratch folder under the system's temporary folder, removed when the
// object goes unless keep() was called (a failed check keeps its files).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& stem);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  bool keep_ = false;
};

// Runs pwsurv-simulate with `options` into `dir`; false (with a test
// failure naming the command) when it fails.
bool simulate(const fs::path& dir, const std::string& options);

// Sets the burn-in and the iterations after burn-in: the last two lines of
// the simulator's param.txt.
bool set_lengths(const fs::path& dir, int64_t burn_in, int64_t iterations);

// Runs `program` in `dir` the way a user does (`program < stdin`), standard
// output to `screen`, standard error to `errors`; false (with a test
// failure) unless it ends with status 0.
bool run_program(const std::string& program, const fs::path& dir, const std::string& options = "");

// `name value` lines of truth.txt.
std::map<std::string, double> read_truth(const fs::path& dir);

// truth_animals.txt: entry a holds animal a's true genetic value (entry 0
// unused).
std::vector<double> read_truth_animals(const fs::path& dir);

// The draws of every scalar from the CODA files: name -> one series per
// chain (coda_chain.txt for one chain, coda_chain1.txt ... for several).
using Draws = std::map<std::string, std::vector<std::vector<double>>>;
Draws read_coda(const fs::path& dir, int chains);

// Posterior mean and standard deviation of every effect level and animal,
// from the solutions file. Effects are named fixed[e][L], cov[c] and
// random[k][L] as in truth.txt; animals[a] holds animal a's mean.
struct Estimate {
  double mean = 0.0;
  double sd = 0.0;
};
struct Solutions {
  std::map<std::string, Estimate> effects;
  std::vector<double> animals;
};
Solutions read_solutions(const fs::path& dir);

// Pearson correlation; NaN when the lengths differ or a spread is zero.
double correlation(const std::vector<double>& x, const std::vector<double>& y);

// Summaries of one scalar's draws: pooled mean and sd, the effective sample
// size summed over the chains, and split R-hat (NaN for one chain).
struct Summary {
  double mean = 0.0;
  double sd = 0.0;
  double ess = 0.0;
  double rhat = 0.0;
  std::vector<double> chain_means;
};
Summary summarize_draws(const std::vector<std::vector<double>>& chains);

// One line of a recovery table. `allowed` is the largest |mean - truth|
// accepted; the z-score is (mean - truth) / sd.
struct Row {
  std::string name;
  double truth = 0.0;
  double mean = 0.0;
  double sd = 0.0;
  double ess = 0.0;  // NaN when the draws are not kept (effect levels)
  double allowed = 0.0;
  bool ok() const;
};
std::string format_table(const std::vector<Row>& rows);

}  // namespace pwsurv::stats
