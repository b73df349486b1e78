// The fast updates must give the same chain as the straightforward ones, to
// the byte of every output line. A mid-size model with every kind of effect,
// several change points, tied and censored times, censoring and all three
// kinds of pedigree record runs through both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "driver/run.h"
#include "reference/reference.h"

namespace pwsurv {
namespace {

namespace fs = std::filesystem;

void write_model(const fs::path& dir, int nburn, int niter) {
  std::mt19937 gen(20261215);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  const int nanim = 220, ndat = 180;
  std::ofstream(dir / "param.txt") << "ped.txt\n"
                                   << nanim << "\ndata.txt\n"
                                   << ndat << "\n2 3 4\n2\n2 6 4\n0\n0\n0\n3\n"
                                   << nburn << "\n"
                                   << niter << "\n";
  std::ofstream ped(dir / "ped.txt");
  for (int a = 1; a <= nanim; ++a) {
    if (a <= 40)
      ped << a << " 0 " << (a % 3 == 0 ? pick(1, 40) : 0) << "\n";
    else if (a % 17 == 0)
      ped << a << " " << pick(1, 20) << " 0\n";
    else
      ped << a << " " << pick(1, 20) << " " << pick(21, a - 1) << "\n";
  }
  std::ofstream dat(dir / "data.txt");
  for (int i = 1; i <= ndat; ++i) {
    int time = pick(1, 60) * 25;  // many ties, some on change points
    int event = i % 5 == 0 || i % 41 == 0 ? 0 : 1;
    double c1 = i % 7 == 0 ? 0.0 : std::normal_distribution<double>(0, 1)(gen);
    double c2 = pick(0, 100) / 10.0;
    dat << time << " " << event << " " << pick(1, 3) << " " << pick(1, 4) << " " << c1 << " " << c2
        << " " << pick(1, 6) << " " << pick(1, 4) << " " << (nanim - ndat + i) << "\n";
  }
}

struct Output {
  int status;
  std::string out, err, trace;
};

std::string slurp(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

Output run_in(const fs::path& dir, bool reference) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fputs("param.txt\n", in);
  std::rewind(in);
  RunOptions options;
  if (reference) options.iterate = reference::iterate_for_run;
  Output r;
  r.status = run_program(in, out, err, options);
  r.out = slurp(out);
  r.err = slurp(err);
  std::ifstream t("sortida");
  std::stringstream ss;
  ss << t.rdbuf();
  r.trace = ss.str();
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  fs::current_path(cwd);
  return r;
}

TEST(FastSampler, SameOutputAsStraightforwardUpdates) {
  const fs::path base = fs::temp_directory_path() / ("pwsurv_fast_" + std::to_string(getpid()));
  fs::create_directories(base / "fast");
  fs::create_directories(base / "reference");
  write_model(base / "fast", 500, 1500);
  write_model(base / "reference", 500, 1500);

  Output fast = run_in(base / "fast", false);
  Output ref = run_in(base / "reference", true);
  fs::remove_all(base);

  ASSERT_EQ(ref.status, 0) << ref.err;
  EXPECT_EQ(fast.status, ref.status);
  EXPECT_EQ(fast.err, ref.err);
  EXPECT_EQ(fast.trace.size(), 2000u * 131u);
  EXPECT_TRUE(fast.trace == ref.trace) << "sortida differs";
  EXPECT_TRUE(fast.out == ref.out) << "standard output differs";
  // The chain moved: change points and multipliers did not stay at their starts.
  EXPECT_NE(fast.trace.substr(30, 50), fast.trace.substr(fast.trace.size() - 131 + 30, 50));
}

}  // namespace
}  // namespace pwsurv
