// The fast updates must give the same chain as the straightforward ones: every
// value of the state bit for bit after every iteration, and the same output
// to the byte through the whole program. A table of models covers every kind
// of effect with tied and censored times and all three kinds of pedigree
// record, no change point, four change points, no random effect, and
// declared time-dependent effects (whose rows sit among the equations).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver/loading.h"
#include "driver/run.h"
#include "legacy/iterate.h"
#include "legacy/start.h"
#include "reference/reference.h"
#include "support/binaries.h"
#include "support/random_models.h"

namespace pwsurv {
namespace {

using namespace pwsurv::testing;

struct Shape {
  int nchg = 3;
  bool random = true;  // two random effects, or none
  int nburn = 500, niter = 1500;
};

// A generated model: two fixed effects, two covariates, the random effects
// of `shape`; many tied times, some on change points; censored records; base
// animals, sire-only records and records with both parents.
void write_model(const fs::path& dir, const Shape& shape) {
  RandomPlan plan;
  plan.animals = 220;
  plan.records = 180;
  plan.fixed = {3, 4};
  plan.covariates = 2;
  if (shape.random) plan.random = {6, 4};
  plan.parents = [](int a, Draws& d) {
    if (a <= 40) return std::pair{0, a % 3 == 0 ? pick(d, 1, 40) : 0};
    const int sire = pick(d, 1, 20);
    return std::pair{sire, a % 17 == 0 ? 0 : pick(d, 21, a - 1)};
  };
  plan.time = [](int, Draws& d) { return pick(d, 1, 60) * 25; };
  plan.censored = [](int i) { return i % 5 == 0 || i % 41 == 0; };
  plan.covariate = [](int i, int k, Draws& d) {
    if (k == 2) return pick(d, 0, 100) / 10.0;
    return i % 7 == 0 ? 0.0 : normal(d);
  };
  plan.animal = [&plan](int i) { return plan.animals - plan.records + i; };
  std::ofstream(dir / "param.txt") << "ped.txt\n"
                                   << plan.animals << "\ndata.txt\n"
                                   << plan.records << "\n2 3 4\n2\n"
                                   << (shape.random ? "2 6 4" : "0") << "\n0\n0\n0\n"
                                   << shape.nchg << "\n"
                                   << shape.nburn << "\n"
                                   << shape.niter << "\n";
  Draws d(20261215);
  std::ofstream(dir / "ped.txt") << pedigree_text(plan, d);
  std::ofstream(dir / "data.txt") << data_text(plan, d);
}

// The recorded run with time-dependent effects declared (items 8 to 12) and
// their file: fixed and random effects, two change points.
void copy_timedep_case(const fs::path& dir) {
  const fs::path from = fs::path(PWSURV_GOLDEN_DIR) / "f_timedep";
  for (const char* name : {"param.txt", "data.txt", "ped.txt", "tdep.txt"})
    fs::copy_file(from / name, dir / name);
}

struct Case {
  const char* name;
  std::function<void(const fs::path&)> write;
};

const Case kCases[] = {
    {"every kind of effect, three change points", [](auto& d) { write_model(d, {}); }},
    {"no change point", [](auto& d) { write_model(d, {.nchg = 0, .nburn = 100, .niter = 400}); }},
    {"four change points",
     [](auto& d) { write_model(d, {.nchg = 4, .nburn = 100, .niter = 400}); }},
    {"no random effect",
     [](auto& d) { write_model(d, {.nchg = 2, .random = false, .nburn = 100, .niter = 400}); }},
    {"time-dependent rows", copy_timedep_case},
};

// Runs `body` with the working directory set to `dir` and standard input
// holding the parameter file's name.
void in_folder(const fs::path& dir, const std::function<void(std::FILE* in)>& body) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  std::FILE* in = std::tmpfile();
  std::fputs("param.txt\n", in);
  std::rewind(in);
  body(in);
  std::fclose(in);
  fs::current_path(cwd);
}

bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The name of the first value in which the two chains differ, "" if none.
std::string first_difference(const Chain& f, const Chain& r, const Acceptance& fa,
                             const Acceptance& ra, const KissState& fk, const KissState& rk) {
  const std::pair<const char*, bool> checks[] = {
      {"seed", same_bits(f.seed, r.seed)},
      {"secondary generator", std::memcmp(&fk, &rk, sizeof fk) == 0},
      {"rho", same_bits(f.rho, r.rho)},
      {"lambda", same_bits(f.lambda, r.lambda)},
      {"vara", same_bits(f.vara, r.vara)},
      {"rhop", same_bits(f.rhop, r.rhop)},
      {"tau", same_bits(f.tau, r.tau)},
      {"b", same_bits(f.b, r.b)},
      {"rr", same_bits(f.rr, r.rr)},
      {"varr", same_bits(f.varr, r.varr)},
      {"rhom", same_bits(f.rhom, r.rhom)},
      {"lambdam", same_bits(f.lambdam, r.lambdam)},
      {"llm", same_bits(f.llm, r.llm)},
      {"loglik", same_bits(f.loglik, r.loglik)},
      {"rhopm", same_bits(f.rhopm, r.rhopm)},
      {"taum", same_bits(f.taum, r.taum)},
      {"b_mean", same_bits(f.b_mean, r.b_mean)},
      {"warnings", f.warnings == r.warnings},
      {"accepted rho, lambda", fa.rho == ra.rho && fa.lambda == ra.lambda},
      {"accepted rhop, tau, b", fa.rhop == ra.rhop && fa.tau == ra.tau && fa.b == ra.b},
  };
  for (const auto& [name, same] : checks)
    if (!same) return name;
  return "";
}

TEST(FastSampler, SameStateAsStraightforwardUpdatesAfterEveryIteration) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    c.write(dir.path());
    Model m;
    in_folder(dir.path(), [&](std::FILE* in) {
      auto stop = load(m, in, RunOptions{});
      ASSERT_FALSE(stop) << describe(stop->fault);
    });
    if (HasFatalFailure()) return;
    Chain fast, ref;
    ASSERT_FALSE(legacy::start_chain(m, fast));
    ASSERT_FALSE(legacy::start_chain(m, ref));
    const Widths w = fixed_widths(m.cfg);
    legacy::Tables tables;
    KissState fast_kiss, ref_kiss;
    Acceptance fast_taken, ref_taken;
    const double rho0 = fast.rho;
    int64_t moves = 0;
    const int64_t total = int64_t{m.cfg.nburn} + m.cfg.niter;
    for (int64_t iter = 1; iter <= total; ++iter) {
      fast.iter = ref.iter = iter;
      ASSERT_FALSE(legacy::iterate(m, fast, tables, fast_kiss, w, fast_taken));
      ASSERT_FALSE(reference::iterate(m, ref, ref_kiss, w, ref_taken));
      const std::string diff =
          first_difference(fast, ref, fast_taken, ref_taken, fast_kiss, ref_kiss);
      ASSERT_EQ(diff, "") << "after iteration " << iter;
      for (int k = 2; k <= m.cfg.nchg + 1; ++k) moves += fast_taken.tau[k];
    }
    // The chain moved, its change points too.
    EXPECT_NE(fast.rho, rho0);
    EXPECT_EQ(moves > 0, m.cfg.nchg > 0);
  }
}

struct Output {
  int status;
  std::string out, err, trace;
};

// Everything written to `f`.
std::string read_back(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

Output run_with(const Case& c, bool reference) {
  ScratchFolder dir;
  c.write(dir.path());
  Output r;
  in_folder(dir.path(), [&](std::FILE* in) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunOptions options;
    if (reference) options.iterate = reference::iterate_for_run;
    r.status = run_program(in, out, err, options);
    r.out = read_back(out);
    r.err = read_back(err);
    std::fclose(out);
    std::fclose(err);
    r.trace = slurp("sortida");
  });
  return r;
}

TEST(FastSampler, SameOutputAsStraightforwardUpdates) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Output fast = run_with(c, false);
    const Output ref = run_with(c, true);
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(fast.status, ref.status);
    EXPECT_EQ(fast.err, ref.err);
    EXPECT_FALSE(fast.trace.empty());
    EXPECT_TRUE(fast.trace == ref.trace) << "sortida differs";
    EXPECT_TRUE(fast.out == ref.out) << "standard output differs";
  }
}

}  // namespace
}  // namespace pwsurv
