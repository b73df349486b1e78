//
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"
#include "xml_check.h"

namespace pwsurv::report_testing {

inline ScalarDraws draws(const std::string& name, size_t n, double center, double wobble) {
  ScalarDraws s;
  s.name = name;
  for (size_t t = 0; t < n; ++t) {
    s.iteration.push_back(static_cast<int64_t>(t + 1));
    s.value.push_back(center + wobble * std::sin(0.37 * static_cast<double>(t)) +
                      0.3 * wobble * std::cos(1.91 * static_cast<double>(t * t % 101)));
  }
  return s;
}

inline ReportSources sources(const std::string& index, const std::string& chain,
                             const std::string& posterior = "") {
  ReportSources s;
  s.index_file = index;
  s.chain_file = chain;
  s.posterior_file = posterior;
  return s;
}

inline size_t count_elements(const XmlCheck& x, const std::string& name, const std::string& cls,
                             const std::string& section = "*") {
  size_t k = 0;
  for (const Element& e : x.elements) {
    if (e.name != name) continue;
    auto c = e.attrs.find("class");
    if (!cls.empty() && (c == e.attrs.end() || c->second != cls)) continue;
    if (section != "*" && e.section != section) continue;
    ++k;
  }
  return k;
}

// Any word that printf writes for a number that is not finite, with what
// stands around it; empty when there is none. "infinite" and the like are
// words of the text, not numbers.
inline std::vector<std::string> non_finite_words(const std::string& text) {
  static const std::regex kWord(
      "(^|[^A-Za-z])(nan|NaN|NAN|inf|Inf|INF|infinity|Infinity)($|[^A-Za-z])");
  std::vector<std::string> found;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), kWord); m != std::sregex_iterator();
       ++m) {
    const size_t at = static_cast<size_t>(m->position(0));
    found.push_back(text.substr(at < 40 ? 0 : at - 40, 100));
  }
  return found;
}

// Two chains of draws for one scalar: chain 2 shifted by `shift`.
inline ScalarChains two_chains(const std::string& name, size_t n, double center, double shift) {
  ScalarDraws a = draws(name, n, center, 1.0), b = draws(name, n, center + shift, 1.0);
  std::reverse(b.value.begin(), b.value.end());
  return ScalarChains{name, {a, b}};
}

// The text of the first <svg> of class `cls` in the section `id`.
inline std::string svg_of(const std::string& page, const std::string& cls, const std::string& id) {
  const size_t section = page.find("<section class=\"scalar\" id=\"" + id + "\"");
  const size_t at = page.find("class=\"" + cls + "\"", section);
  if (section == std::string::npos || at == std::string::npos) return "";
  return page.substr(at, page.find("</svg>", at) - at);
}

// A small solutions file: two fixed levels, a covariate, a random effect of
// 5 levels and 45 animals whose means rise with their number.
inline std::vector<SolutionRow> small_solutions() {
  std::vector<SolutionRow> rows = {{"fixed", 1, 2, 0.3, 0.1, NAN, NAN},
                                   {"fixed", 1, 3, -0.2, 0.12, NAN, NAN},
                                   {"covariate", 1, 0, 0.05, 0.01, NAN, NAN}};
  for (int l = 1; l <= 5; ++l) rows.push_back({"random", 1, l, 0.1 * (3 - l), 0.2, NAN, NAN});
  for (int a = 1; a <= 45; ++a) {
    const double mean = 0.01 * (a - 23) * (a % 2 == 0 ? 1 : 1.5);
    rows.push_back({"animal", 1, a, mean, 0.3, std::exp(mean), a <= 10 ? 0.5 : 0.2});
  }
  return rows;
}

// Independent draws of N(center, 1), the same on every platform.
inline ScalarDraws independent(const std::string& name, size_t n, double center, uint64_t seed) {
  std::mt19937_64 g(seed);
  auto uniform = [&] { return (static_cast<double>(g() >> 11) + 0.5) * 0x1.0p-53; };
  ScalarDraws s;
  s.name = name;
  for (size_t t = 0; t < n; ++t) {
    s.iteration.push_back(static_cast<int64_t>(t + 1));
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    s.value.push_back(center + r * std::cos(6.283185307179586 * uniform()));
  }
  return s;
}

// `v` with its k-th value replaced by `x`.
inline std::vector<double> with_one(std::vector<double> v, size_t k, double x) {
  v[k] = x;
  return v;
}

class ReportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("pwsurv_report_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The fixture's run; report.html unless `extra` gives --out.
  int run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--index", path("coda_index.txt"), "--chain",
                                     path("coda_chain.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    if (std::find(extra.begin(), extra.end(), "--out") == extra.end())
      args.push_back("--out=" + path("report.html"));
    out_.str("");
    err_.str("");
    return run_report(args, out_, err_);
  }

  std::filesystem::path dir_;
  std::ostringstream out_, err_;
};

}  // namespace pwsurv::report_testing
