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

#include <cstddef>
#include <optional>

#include "adaptive/sweep/tables.h"
#include "model/model.h"
#include "random/stream.h"
#include "sampler/chain.h"
#include "textio/fault.h"

namespace pwsurv {

class Workers;

// The starting values drawn from the chain's stream in pwsurv's draw order
// (legacy/start.h), with the change points spread by the chain's index (0
// for the first; see dispersed_change_points), so that chains start in
// different places, and the time-dependent parameters drawn from a
// substream of their own.
std::optional<Fault> start_adaptive_chain(const Model& m, Chain& c, size_t chain = 0);
// pwsurv-adaptive's update of every time-dependent parameter (each level or
// coefficient one random-walk step, walking only the stretches it enters),
// then the variances of the random ones from their full conditional.
std::optional<Fault> update_timedep(const Model& m, Chain& c, SweepTables& f, const Widths& w,
                                    Acceptance& taken);

// Each returns true when the proposal was taken.
bool update_rho(const Model& m, Chain& c, SweepTables& f, const Widths& w);
bool update_lambda(const Model& m, Chain& c, SweepTables& f, const Widths& w);
bool update_rhop(const Model& m, Chain& c, SweepTables& f, const Widths& w, int k);
bool update_tau(const Model& m, Chain& c, SweepTables& f, const Widths& w, int k);

// The updates of effect j and of animal a, drawing from `draws` (the item's
// substream); the effect's row summed in blocks on `workers` (null: on this
// thread), its proposed relative risks kept in rr_new[0 .. row size).
// Updates of levels that share no record, and of animals that share no row
// of A^-1, may run side by side.
bool update_effect(const Model& m, Chain& c, SweepTables& f, const Widths& w, int j, Stream& draws,
                   double* rr_new, Workers* workers);
bool update_animal(const Model& m, Chain& c, SweepTables& f, const Widths& w, int a, Stream& draws);

// The data log-likelihood at the chain's values, with the time-dependent
// terms in force at each event.
double data_loglik(const Model& m, const Chain& c, SweepTables& f);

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
bool newton_update_animal(const Model& m, Chain& c, SweepTables& f, const Widths& w, int a,
                          Stream& draws, double& quad_change);

// The curvatures of the animals' Newton steps from the chain's state: each
// record's H rr, 0 for an animal without a record.
void set_animal_curvatures(const Model& m, const Chain& c, const SweepTables& f, Widths& w);

}  // namespace pwsurv
