// pwsurv-adaptive's tables of a chain: every quantity that depends on a time
// value only (powers, cumulative hazards, logarithms) once per distinct
// time, the cumulative hazards kept while the baseline is fixed, the
// records' log risks, the time-dependent stretches, the sweep's plan and
// what the joint moves and the sweep hand each other within an iteration.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "adaptive/sweep/plan.h"
#include "model/model.h"
#include "sampler/baseline.h"
#include "sampler/chain.h"

namespace pwsurv {

class Workers;

// pwsurv-adaptive's time-dependent effects. A record with entries in the
// time-dependent file is cut into stretches on which its time-dependent
// terms hold still; its cumulative hazard is its relative risk times
//   sum over its stretches s of exp(eta_s) (H(end_s) - H(start_s)),
// eta_s the time-dependent terms of stretch s. The ends of every stretch are
// distinct times of the table (times[0 .. sorted)); each such record has a
// slot of its own after them (times[sorted + r] its time, tix its record's
// index), whose cumulative hazard in a Baseline is that sum: every sum over
// records that reads h[tix[i]] reads the record's whole cumulative hazard.
// Without time-dependent effects there are no slots (sorted = times.size()).
struct TimedepTable {
  size_t sorted = 0;            // distinct times in ascending order; slots after them
  std::vector<int32_t> record;  // slot r -> its data record
  std::vector<int64_t> first;   // slot r -> its stretches first[r] .. first[r + 1] - 1
  // Per stretch: the distinct times of its start (-1: the record's start)
  // and end, its slot, its terms eta and exp(eta).
  std::vector<int32_t> from, to, slot;
  std::vector<double> eta, risk;
  // Per stretch, the parameters in its terms and their multipliers (1 for a
  // level, the covariate's value): terms[term_first[s] .. term_first[s + 1]).
  std::vector<int64_t> term_first;
  std::vector<int32_t> term_par;
  std::vector<double> term_x;
  // Per parameter p, the stretches it enters: uses[use_first[p] ..
  // use_first[p + 1]), with the multiplier there; in stretch order.
  std::vector<int64_t> use_first;
  std::vector<int32_t> use_stretch;
  std::vector<double> use_x;
  bool any() const { return !record.empty(); }
};

struct SweepTables {
  bool ready = false;
  std::vector<double> times;  // distinct record times, ascending
  std::vector<int32_t> tix;   // record -> index into times
  std::vector<double> tpow;   // t^rho at the current rho
  std::vector<double>
      log_times;  // log t per distinct time: pwsurv-adaptive's t^rho = e^(rho log t)
  std::vector<double> tpow_new;
  Baseline cur, prop;             // the current baseline, and a proposed one
  std::vector<double> log_rr;     // log of each record's relative risk
  std::vector<double> rr_new;     // relative risks at a proposal, per row element
  std::vector<double> scratch;    // per distinct time
  std::vector<int64_t> diagonal;  // position of (a, a) in animal row a, -1 if absent
  std::vector<double> log_tl;     // log(t * lambda) per distinct time ...
  double log_tl_lambda = -1.0;    // ... for this lambda (-1: not yet formed)
  // The chain's threads for the blocks of its sums (null: this thread
  // alone), and the side-by-side plan.
  Workers* workers = nullptr;
  SideBySide side;
  // Per fixed level and covariate (1..nfixeq+ncov), whether the joint moves
  // drew it this iteration from (nearly) its conditional (adaptive/schedule.h):
  // the iteration's random-walk steps leave those, as a step after such a
  // draw adds little.
  std::vector<char> drawn_elsewhere;
  TimedepTable td;  // pwsurv-adaptive's time-dependent stretches
  // pwsurv-adaptive: the animals' quadratic form x'A^-1 x, while it is known
  // (animal_quad_known). vara's draw sums it over A^-1 when it is not known,
  // and every so often besides; the moves that change the animals (the
  // frailty move forms it anew at the values it proposes) and the animals'
  // Newton steps carry it along by the change they make, so that neither
  // vara's draw nor the frailty move sums it again. Anything else that
  // changes the animals sets it unknown.
  double animal_quad = 0.0;
  bool animal_quad_known = false;
  // A bound on rho, the prior's support cut at rho_ceiling: every move
  // refuses a rho above it. Unbounded in the programs
  // (RunOptions::rho_ceiling); the invariance tests bound it, a guard should
  // a kernel under test leave for a tail in rho.
  double rho_ceiling = std::numeric_limits<double>::infinity();
};
// Builds the time tables and the current baseline from the chain's state.
void prepare_tables(const Model& m, const Chain& c, SweepTables& f);
// The current baseline (f.cur) from the chain's state, at f.tpow.
void current_baseline(const Model& m, const Chain& c, SweepTables& f);

// The baseline's cumulative hazard (sampler/baseline.h) for the chain's
// table: the distinct times, then the slots of the records with
// time-dependent stretches (TimedepTable).
void baseline_with_slots(const SweepTables& f, double rho, double lambda, const int32_t* tau,
                         const double* rhop, int nchg, const std::vector<double>& tpow,
                         Baseline& out);

// The time-dependent terms of a record's stretch at its time: the last one's
// eta (0 for a record without stretches).
double timedep_at_time(const SweepTables& f, int record);

}  // namespace pwsurv
