// For the tests of pwsurv-simulate: a fresh folder, a request from a command
// line, and a data set drawn or the fault that refused it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "simulate.h"
#include "support/binaries.h"

namespace pwsurv::simulate_testing {

namespace sim = pwsurv::simulate;
namespace fs = std::filesystem;

inline std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

using pwsurv::testing::lines_of;
using pwsurv::testing::slurp;

// A fresh folder for one test, removed at the end.
class TempDir {
 public:
  fs::path operator/(const std::string& name) const { return scratch_.path() / name; }

 private:
  pwsurv::testing::ScratchFolder scratch_;
};

inline sim::Options options_from(const std::string& args) {
  auto parsed = sim::parse_command_line(words(args + " --out unused"));
  if (auto* p = std::get_if<pwsurv::Fault>(&parsed)) {
    ADD_FAILURE() << pwsurv::describe(*p, "pwsurv-simulate");
    return {};
  }
  return std::get<sim::Options>(parsed);
}

inline sim::Dataset simulate_ok(const sim::Options& o) {
  auto drawn = sim::simulate(o);
  if (auto* p = std::get_if<pwsurv::Fault>(&drawn)) {
    ADD_FAILURE() << pwsurv::describe(*p, "pwsurv-simulate");
    return {};
  }
  return std::get<sim::Dataset>(drawn);
}

// Parse, check and simulate; the problem, if any.
inline std::optional<pwsurv::Fault> problem_of(const std::vector<std::string>& args) {
  auto parsed = sim::parse_command_line(args);
  if (auto* p = std::get_if<pwsurv::Fault>(&parsed)) return *p;
  auto drawn = sim::simulate(std::get<sim::Options>(parsed));
  if (auto* p = std::get_if<pwsurv::Fault>(&drawn)) return *p;
  return std::nullopt;
}

inline const char* const kFiles[] = {"param.txt", "ped.txt",           "data.txt", "tdep.txt",
                                     "stdin",     "truth_animals.txt", "truth.txt"};

// The names in `dir`, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pwsurv::simulate_testing
