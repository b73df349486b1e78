// pwsurv-adaptive's updates: every quantity that depends on a time value
// only (powers, cumulative hazards, logarithms) computed once per distinct
// time, the cumulative hazards kept while the baseline is fixed, and every
// sum over records in blocks on the chain's threads. Uniforms come from the
// chain's Philox stream (Chain::stream) or a substream of it; rho, lambda
// and the multipliers move by random walks on the log scale with the
// Jacobian in the acceptance ratio; a change point whose step leaves its
// window stays where it is; the variances are drawn exactly from their
// scaled inverse chi-square.
#pragma once

#include <limits>
#include <optional>
#include <vector>

#include "model/model.h"
#include "random/random.h"
#include "random/stream.h"
#include "sampler/baseline.h"
#include "sampler/chain.h"
#include "textio/fault.h"

namespace pwsurv {

class Workers;

// pwsurv-adaptive's plan for updating effect levels and animals side by side
// (sampler/exact_sweep.cpp). Levels of one class effect share no record, so
// given everything else they are independent and may be updated together;
// animals are updated in stretches coloured so that no two stretches of a
// colour hold relatives, a colour's stretches side by side.
struct EffectClass {
  int first = 0, count = 0;   // equations first .. first + count - 1
  int64_t offset = 0;         // the store position of its first row's first element
  bool side_by_side = false;  // levels updated together (short rows), or one by one in blocks
  // A class effect (each record at most one level, with x = 1) updated side
  // by side is summed record by record rather than level by level: its
  // levels' records lie anywhere, and a pass over them in order reads each
  // record's data once, in the order memory holds it. Per record its level
  // (0 .. count - 1; -1 none), and per level its events.
  bool by_records = false;
  std::vector<int32_t> level_of;
  std::vector<double> level_events;
};
// pwsurv-adaptive updates the animals in stretches of this many (stretch k:
// animals 1 + 32 k .. 32 k + 32), a stretch's animals one after another:
// they, their values and (in most data files) their records lie side by side
// in memory.
inline constexpr int kAnimalStretch = 32;

struct SideBySide {
  bool ready = false;
  std::vector<EffectClass> classes;
  // Scratch of a class summed record by record: per block of records its
  // levels' sums, and per level the sum, the proposal's step and factor.
  std::vector<double> level_parts, level_hazard, level_step, level_factor;
  std::vector<char> level_moved;
  // The stretches of kAnimalStretch consecutive animals by colour (no two
  // stretches of a colour hold animals that share a row of A^-1), each
  // colour's in their order: colour k holds stretches
  // colour_order[colour_start[k] .. colour_start[k + 1]).
  std::vector<int64_t> colour_start;
  std::vector<int32_t> colour_order;
  std::vector<double> quad_change;  // per colour and block: the change of x'A^-1 x in the sweep
};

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

struct FastState {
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
  // drew it this iteration from (nearly) its conditional (adaptive/joint.h):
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
  // The prior on rho: flat on (0, rho_ceiling], every move refusing a rho
  // above it. Unbounded in the programs (RunOptions::rho_ceiling); the
  // invariance tests bound it, since on their few hundred records the flat
  // priors leave the posterior a tail in rho without end, which chains that
  // mix well reach.
  double rho_ceiling = std::numeric_limits<double>::infinity();
};

// Builds the time tables and the current baseline from the chain's state.
void prepare_fast(const Model& m, const Chain& c, FastState& f);

// The starting values drawn from the chain's stream in pwsurv's draw order
// (legacy/start.h), with the change points spread by the chain's index (0
// for the first; see dispersed_change_points), so that chains start in
// different places, and the time-dependent parameters drawn from a
// substream of their own.
std::optional<Fault> start_chain_exact(const Model& m, Chain& c, size_t chain = 0);

// The baseline's cumulative hazard (sampler/baseline.h) for the chain's
// table: the distinct times, then the slots of the records with
// time-dependent stretches (TimedepTable).
void fast_baseline(const FastState& f, double rho, double lambda, const int32_t* tau,
                   const double* rhop, int nchg, const std::vector<double>& tpow, Baseline& out);

// The time-dependent terms of a record's stretch at its time: the last one's
// eta (0 for a record without stretches).
double timedep_at_time(const FastState& f, int record);

// pwsurv-adaptive's update of every time-dependent parameter (each level or
// coefficient one random-walk step, walking only the stretches it enters),
// then the variances of the random ones from their full conditional.
std::optional<Fault> update_timedep(const Model& m, Chain& c, FastState& f, const Widths& w,
                                    Acceptance& taken);

// Each returns true when the proposal was taken.
bool update_rho(const Model& m, Chain& c, FastState& f, const Widths& w);
bool update_lambda(const Model& m, Chain& c, FastState& f, const Widths& w);
bool update_rhop(const Model& m, Chain& c, FastState& f, const Widths& w, int k);
bool update_tau(const Model& m, Chain& c, FastState& f, const Widths& w, int k);

// The updates of effect j and of animal a, drawing from `draws` (the item's
// substream); the effect's row summed in blocks on `workers` (null: on this
// thread), its proposed relative risks kept in rr_new[0 .. row size).
// Updates of levels that share no record, and of animals that share no row
// of A^-1, may run side by side.
bool update_effect(const Model& m, Chain& c, FastState& f, const Widths& w, int j, Stream& draws,
                   double* rr_new, Workers* workers);
bool update_animal(const Model& m, Chain& c, FastState& f, const Widths& w, int a, Stream& draws);

// The data log-likelihood at the chain's values, with the time-dependent
// terms in force at each event.
double data_loglik(const Model& m, const Chain& c, FastState& f);

// The variances from their full conditionals, drawn exactly from the
// chain's stream: varr(k) of every random effect, and vara from x'A^-1 x
// (`quadratic` when given, otherwise summed over A^-1 in blocks on
// `workers`, parallel/blocks.h).
std::optional<Fault> draw_varr(const Model& m, Chain& c);
std::optional<Fault> draw_vara(const Model& m, Chain& c, Workers* workers = nullptr,
                               const double* quadratic = nullptr);

// x'A^-1 x of the animals' values, summed over A^-1 in blocks on `workers`
// (parallel/blocks.h).
double animal_quadratic_form(const Model& m, const Chain& c, Workers* workers);

// pwsurv-adaptive's update of animal a once burn-in has set the curvatures
// (Widths::animal_curvature): a draw from (nearly) its conditional. Given
// everything else, the animal's value x has the log density
//   d x - H rr(x) - P (x - m)^2 / 2,
// d its record's event code and H rr(x) = H c e^x its record's cumulative
// hazard (no record: neither term), P = A^aa / vara the precision its
// relatives give it and m = -sum_{k != a} A^ak x_k / A^aa their mean for it.
//   - Without a record the conditional is a Gaussian, drawn exactly.
//   - With one, x' = x + g(x) / C + z / sqrt(C), z standard normal: one
//     Newton step, g(x) = d - H rr(x) - P (x - m) the slope, with the
//     curvature held at C = w + P, w the record's H rr at the animal's value
//     when burn-in last set it. A Metropolis-Hastings step whose ratio holds
//     the reverse step's density; C depends on neither x nor x', so it is
//     exact, and where the record's term is close to its Gaussian (most are)
//     it is nearly an exact draw and nearly always taken.
// `quad_change` receives the change of x'A^-1 x (0 when the value stays).
bool newton_update_animal(const Model& m, Chain& c, FastState& f, const Widths& w, int a,
                          Stream& draws, double& quad_change);

// The curvatures of the animals' Newton steps from the chain's state: each
// record's H rr, 0 for an animal without a record.
void set_animal_curvatures(const Model& m, const Chain& c, const FastState& f, Widths& w);

// The sweep of one iteration (c.iter must already hold its number), in
// pwsurv's order of steps (legacy/sweep.h): every sum over records in
// blocks on f.workers, the levels of a class effect with short rows side by
// side, and the stretches of animals of one colour side by side, each level
// and block of stretches drawing from its own substream
// (sampler/exact_sweep.cpp); `taken` receives which proposals were
// accepted. `kiss` goes unused: every draw comes from the chain's stream.
std::optional<Fault> adaptive_sweep(const Model& m, Chain& c, FastState& f, KissState& kiss,
                                    const Widths& w, Acceptance& taken);

}  // namespace pwsurv
