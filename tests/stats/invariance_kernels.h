// The invariance test's kernels: the sweep with the joint moves under test,
// the reference's exact draw of the change points, their chains and the
// values tracked along them, and the moves made alone from the reference's
// states.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "adaptive/schedule.h"
#include "adaptive/sweep/tables.h"
#include "model/model.h"
#include "sampler/chain.h"

namespace pwsurv::invariance {

struct Kernel {
  std::string name;
  bool joint = false;                // the sweep alone when false
  unsigned moves = 0;                // bits of JointMove
  bool exact_change_points = false;  // with ExactChangePoints besides (the reference)
  // The animals by their Newton steps, as pwsurv-adaptive updates them; the
  // reference keeps pwsurv's random-walk steps, which share nothing with them.
  bool newton_animals = true;
};

// The sweep with each move of kAllMoves alone (but the relocation, which
// makes no draw with one change point, as these models have: the change
// point checks (adaptive/moves/change_point_relocation_test.cpp) hold it to its mass,
// and the modes test to its purpose), and with all. A kernel whose
// moves do not draw the change points gets the reference's exact draw of them
// besides: the sweep's whole-number steps alone leave a chain of this length
// in one change-point mode, and its means then differ from the reference's
// by far more than their errors, which are formed as if it mixed. Kernels
// whose moves draw the change points do it alone, so that a fault there
// shows in the whole chain as well as in the moves from the reference's
// states.
std::vector<Kernel> kernels_under_test(const Model& m);

struct Tracked {
  std::string name;
  std::function<double(const Chain&)> value;
};

// The scalars, on the log scale where positive; the non-reference levels of
// the fixed effect, the covariate, two levels of the random effect; an
// animal with a record and a founder without one; with time-dependent
// effects, a non-reference level of the fixed one, the random one's
// variance (log) and a level of it.
std::vector<Tracked> tracked_values(const Model& m);

// Every tracked value's draws after burn-in, one series each. Every
// kRecordEvery-th draw is kept: neighbouring draws are nearly the same, so
// this loses next to nothing in effective samples and saves memory.
using Series = std::vector<std::vector<double>>;

struct KernelRun {
  Series draws;
  JointMoves joint;  // the moves as burn-in left them: tuned, then frozen
  Widths widths;
  double largest_rho = 0.0;
};

// Runs the kernel's chain; `visit` sees the state after every iteration
// after burn-in.
KernelRun run_kernel(const Model& m, const Kernel& k, int64_t iterations, uint64_t seed,
                     double rho_ceiling, const std::vector<Tracked>& tracked,
                     const std::function<void(const Chain&)>& visit = {});

// The joint moves of each kernel alone, made `repeats` times from states of
// the reference chain: how far each tracked value went, per state. A move
// that keeps the posterior keeps the distribution of states drawn from it,
// so the differences average 0; a wrong ratio drifts them toward the
// distribution that the move keeps instead, along the move's own path. The
// differences spread over that path only, often far narrower than the
// posterior, and a start costs a few moves where a chain needs whole sweeps:
// this check sees a fault that shifts the posterior by a small part of its
// spread, which the comparison of whole chains cannot afford to. The same
// holds for the spread: the squared distances from the posterior mean
// average the same before and after the moves, and a move that adds noise
// where it should draw (or draws too narrowly) changes them.
class MovedFrom {
 public:
  MovedFrom(const Model& m, const std::vector<Tracked>& tracked, int repeats, uint64_t seed,
            double rho_ceiling)
      : m_(m), tracked_(tracked), repeats_(repeats), seed_(seed), rho_ceiling_(rho_ceiling) {}

  // The moves `moves` of a kernel's run, tuned and frozen in its burn-in.
  void add(const KernelRun& run, unsigned moves);

  // Moves every kernel's moves from `start`, each from its own stream.
  void from(const Chain& start);

  size_t starts() const { return starts_; }
  // Kernel k's differences of tracked value v, one per start.
  const std::vector<double>& differences(size_t k, size_t v) const { return kernels_[k].diff[v]; }
  // Tracked value v at each start.
  const std::vector<double>& start_values(size_t v) const { return starts_at_[v]; }

 private:
  struct Moves {
    JointMoves joint;
    const Widths* widths;
    Series diff;
  };
  const Model& m_;
  const std::vector<Tracked>& tracked_;
  int repeats_;
  uint64_t seed_;
  double rho_ceiling_;
  std::vector<Moves> kernels_;
  size_t starts_ = 0;
  SweepTables start_fast_, fast_;
  std::vector<double> before_;
  Series starts_at_;
};

}  // namespace pwsurv::invariance
