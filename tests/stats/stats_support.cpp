/*
 * Runs the simulator and the sampling programs through the shell in a temporary directory, reads
 * back the text files found there, and turns draws into summaries and a pass-or-fail table. A test
 * simulates first, may then rewrite the run lengths, runs a program, and only then reads the draws
 * and solutions. Trouble is recorded with ADD_FAILURE, since GoogleTest's fatal assertions cannot
 * return from functions that yield a value, so the caller carries on with whatever comes back.
 */
#include "stats_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "summary/posterior_stats.h"
#include "support/binaries.h"

namespace pwsurv::stats {

ScratchDir::ScratchDir(const std::string& stem) {
  // mkdtemp needs the six trailing X's and overwrites them in place, so the pattern itself holds
  // the real name afterwards.
  std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create " << pattern;
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (keep_) {
    std::printf("files kept in %s\n", path_.c_str());
    return;
  }
  // With an error code, remove_all reports file system errors there instead of throwing, which a
  // destructor must not do.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

using pwsurv::testing::lines_of;
using pwsurv::testing::slurp;

namespace {

// Inside single quotes the shell takes everything literally, so the text must hold no single quote
// itself.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

bool run_command(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  if (status != 0) {
    ADD_FAILURE() << "command failed (status " << status << "): " << cmd;
    return false;
  }
  return true;
}

}  // namespace

bool simulate(const fs::path& dir, const std::string& options) {
  // The options stay unquoted so that the shell splits them into separate arguments.
  return run_command(quoted(PWSURV_SIMULATE_BINARY) + " --out " + quoted(dir.string()) + " " +
                     options + " > " + quoted((dir / "simulate.log").string()) + " 2>&1");
}

bool set_lengths(const fs::path& dir, int64_t burn_in, int64_t iterations) {
  std::vector<std::string> lines = lines_of(slurp(dir / "param.txt"));
  if (lines.size() < 2) {
    ADD_FAILURE() << (dir / "param.txt") << " is too short";
    return false;
  }
  // The burn-in must be the second-last line and the iterations the last: lengths 3000 and 5000
  // leave a file ending in those two lines.
  lines[lines.size() - 2] = std::to_string(burn_in);
  lines[lines.size() - 1] = std::to_string(iterations);
  std::ofstream out(dir / "param.txt", std::ios::trunc);
  for (const std::string& l : lines) out << l << '\n';
  return static_cast<bool>(out);
}

bool run_program(const std::string& program, const fs::path& dir, const std::string& options) {
  // The cd comes first because stdin, screen and errors are relative names.
  return run_command("cd " + quoted(dir.string()) + " && " + quoted(program) +
                     (options.empty() ? "" : " " + options) + " < stdin > screen 2> errors");
}

std::map<std::string, double> read_truth(const fs::path& dir) {
  std::map<std::string, double> truth;
  std::ifstream in(dir / "truth.txt");
  std::string name;
  double value;
  while (in >> name >> value) truth[name] = value;
  if (truth.empty()) ADD_FAILURE() << "no truth in " << (dir / "truth.txt");
  return truth;
}

std::vector<double> read_truth_animals(const fs::path& dir) {
  // Slot 0 is a filler that lets animal k sit at index k; read_solutions does the same, so the two
  // vectors can be compared directly.
  std::vector<double> values(1, 0.0);
  std::ifstream in(dir / "truth_animals.txt");
  int64_t animal;
  double value;
  while (in >> animal >> value) {
    // The size is the next number due: after animals 1 and 2 it is 3.
    if (animal != static_cast<int64_t>(values.size())) {
      ADD_FAILURE() << "truth_animals.txt: animal " << animal << " out of order";
      break;
    }
    values.push_back(value);
  }
  return values;
}

Draws read_coda(const fs::path& dir, int chains) {
  Draws draws;
  struct Span {
    std::string name;
    int64_t first, last;
  };
  std::vector<Span> index;
  {
    std::ifstream in(dir / "coda_index.txt");
    Span s;
    while (in >> s.name >> s.first >> s.last) index.push_back(s);
  }
  if (index.empty()) ADD_FAILURE() << "no CODA index in " << dir;
  for (int c = 1; c <= chains; ++c) {
    const fs::path file =
        dir / (chains == 1 ? "coda_chain.txt" : "coda_chain" + std::to_string(c) + ".txt");
    std::vector<double> values;
    std::ifstream in(file);
    int64_t it;
    double v;
    while (in >> it >> v) values.push_back(v);
    for (const Span& s : index) {
      // A span counts values from 1 with both ends included, whatever iteration numbers the chain
      // file shows: 5001 to 10000 takes values[5000] to values[9999]. The check keeps the
      // iterators below in range.
      if (s.last > static_cast<int64_t>(values.size()) || s.first < 1 || s.last < s.first) {
        ADD_FAILURE() << file << " does not hold the draws of " << s.name;
        return {};
      }
      draws[s.name].emplace_back(values.begin() + (s.first - 1), values.begin() + s.last);
    }
  }
  return draws;
}

Solutions read_solutions(const fs::path& dir) {
  Solutions out;
  out.animals.assign(1, 0.0);
  std::vector<std::string> lines = lines_of(slurp(dir / "solutions"));
  if (lines.empty()) ADD_FAILURE() << "no solutions in " << dir;
  // Starts at 1 to pass over the heading line.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string kind, effect, level, mean, sd;
    if (!(in >> kind >> effect >> level >> mean >> sd)) continue;
    Estimate e{std::stod(mean), std::stod(sd)};
    if (kind == "fixed" || kind == "random") {
      // The key must be spelled as in truth.txt: effect 1, level 2 of a fixed effect becomes
      // fixed[1][2].
      out.effects[kind + "[" + effect + "][" + level + "]"] = e;
    } else if (kind == "covariate") {
      out.effects["cov[" + effect + "]"] = e;
    } else if (kind == "animal") {
      if (std::stol(level) != static_cast<long>(out.animals.size())) {
        ADD_FAILURE() << "solutions: animal " << level << " out of order";
        break;
      }
      out.animals.push_back(e.mean);
    }
  }
  return out;
}

double correlation(const std::vector<double>& x, const std::vector<double>& y) {
  // NAN fails every greater-than check, so an undefined correlation cannot pass a test.
  if (x.size() != y.size() || x.size() < 2) return NAN;
  const double n = static_cast<double>(x.size());
  double mx = 0.0, my = 0.0;
  for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
  mx /= n;
  my /= n;
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  if (sxx == 0.0 || syy == 0.0) return NAN;
  return sxy / std::sqrt(sxx * syy);
}

Summary summarize_draws(const std::vector<std::vector<double>>& chains) {
  Summary s;
  std::vector<double> pooled;
  for (const auto& c : chains) {
    pooled.insert(pooled.end(), c.begin(), c.end());
    // Taken chain by chain, so that the joins in the pooled draws do not count as autocorrelation.
    s.ess += effective_sample_size(c);
    s.chain_means.push_back(sample_mean(c));
  }
  s.mean = sample_mean(pooled);
  s.sd = sample_sd(pooled);
  s.rhat = chains.size() > 1 ? split_rhat(chains) : NAN;
  return s;
}

// The limit itself passes, and a NAN on either side fails.
bool Row::ok() const { return std::abs(mean - truth) <= allowed; }

std::string format_table(const std::vector<Row>& rows) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%-14s %12s %12s %11s %8s %7s %10s %s\n", "parameter", "truth",
                "mean", "sd", "ess", "z", "allowed", "");
  out += line;
  for (const Row& r : rows) {
    // With 3 sd allowed a row passes up to |z| = 3; a wider allowance, as for tau[2], can pass a
    // larger z.
    const double z = (r.mean - r.truth) / r.sd;
    std::snprintf(line, sizeof line, "%-14s %12.6g %12.6g %11.4g %8s %7.2f %10.4g %s\n",
                  r.name.c_str(), r.truth, r.mean, r.sd,
                  std::isnan(r.ess) ? "-" : std::to_string(std::lround(r.ess)).c_str(), z,
                  r.allowed, r.ok() ? "ok" : "FAILS");
    out += line;
  }
  return out;
}

}  // namespace pwsurv::stats
