// The updates of one iteration, written step for step: every cumulative
// hazard is recomputed from scratch. The fast sampler must agree with these
// to the bit.
#include "reference/reference.h"

#include <cmath>

#include "legacy/proposals.h"
#include "legacy/sweep.h"
#include "likelihood/likelihood.h"

namespace pwsurv::reference {

using legacy::propose_lambda;
using legacy::propose_rho;
using legacy::propose_rhop;
using legacy::propose_solution;
using legacy::propose_tau;

// Sums the log-likelihood at the current and the proposed rho over all records, then lets metro
// decide and overwrite c.rho. Terms free of rho, such as the log of the multiplier rhop, cancel
// between the two sums and are left out.
bool update_rho(const Model& m, Chain& c, const Widths& w) {
  const Records& rec = m.rec;
  const double prop = propose_rho(c, w);
  double llold = 0.0, llnew = 0.0;
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    double t = rec.time[i], d = rec.event[i], rr = c.rr[i];
    // Floating-point addition is not associative, so regrouping these terms or changing their
    // order could alter the last bits and with them a decision of metro.
    llold = std::log(c.rho) * d + llold;
    llold = std::log(t * c.lambda) * ((c.rho - 1.0) * d) + llold;
    llold = llold - alfa(c.rho, c.lambda, t, c.tau.data(), c.rhop.data()) * rr;
    llnew = std::log(prop) * d + llnew;
    llnew = std::log(t * c.lambda) * ((prop - 1.0) * d) + llnew;
    llnew = llnew - alfa(prop, c.lambda, t, c.tau.data(), c.rhop.data()) * rr;
  }
  metro(llold, llnew, c.rho, prop, c.seed);
  return c.rho == prop;
}

// An event contributes log(lambda) + (rho - 1) log(lambda), which is rho log(lambda); the part in
// log(t) is the same on both sides and is omitted.
bool update_lambda(const Model& m, Chain& c, const Widths& w) {
  const Records& rec = m.rec;
  const double prop = propose_lambda(c, w);
  double llold = 0.0, llnew = 0.0;
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    double t = rec.time[i], d = rec.event[i], rr = c.rr[i];
    llold = std::log(c.lambda) * d + llold;
    llold = std::log(c.lambda) * ((c.rho - 1.0) * d) + llold;
    llold = llold - alfa(c.rho, c.lambda, t, c.tau.data(), c.rhop.data()) * rr;
    llnew = std::log(prop) * d + llnew;
    llnew = std::log(prop) * ((c.rho - 1.0) * d) + llnew;
    llnew = llnew - alfa(c.rho, prop, t, c.tau.data(), c.rhop.data()) * rr;
  }
  metro(llold, llnew, c.lambda, prop, c.seed);
  return c.lambda == prop;
}

// Multiplier k acts only between tau[k] and tau[k + 1], so each record enters with just the part
// of its time inside that interval. With rho = 1 and bounds 100 and 200, t = 150 contributes a
// length of 50 and t = 250 the full 100.
bool update_rhop(const Model& m, Chain& c, const Widths& w, int k) {
  const Records& rec = m.rec;
  const double prop = propose_rhop(c, w, k);
  const double lo = c.tau[k], hi = c.tau[k + 1];
  double llold = 0.0, llnew = 0.0;
  for (int i = 1; i <= m.cfg.ndat; ++i) {
    double t = rec.time[i], d = rec.event[i], rr = c.rr[i];
    double l = std::pow(c.lambda, c.rho);
    if (t <= lo) continue;
    // A record past the interval has its event, if any, under a later multiplier, so only the
    // hazard accumulated here counts and no log term is added.
    if (t > hi) {
      double width = std::pow(hi, c.rho) - std::pow(lo, c.rho);
      llold = llold - (l * (width * c.rhop[k])) * rr;
      llnew = llnew - (l * (width * prop)) * rr;
    } else {
      llold = std::log(c.rhop[k]) * d + llold;
      llnew = std::log(prop) * d + llnew;
      double part = std::pow(t, c.rho) - std::pow(lo, c.rho);
      llold = llold - (l * (part * c.rhop[k])) * rr;
      llnew = llnew - (l * (part * prop)) * rr;
    }
  }
  metro(llold, llnew, c.rhop[k], prop, c.seed);
  return c.rhop[k] == prop;
}

bool update_tau(const Model& m, Chain& c, const Widths& w, int k) {
  const Records& rec = m.rec;
  bool taken = false;
  // When the point cannot move, neither propose_tau nor metro is called and the step counts as not
  // taken.
  if (tau_can_move(c, w, k)) {
    const double prop = propose_tau(c, w, k);

    const int32_t current = c.tau[k];
    // Up to the smaller of the two positions the old and new hazards coincide, so those records
    // are skipped below.
    const int32_t lo = std::min<int32_t>(current, static_cast<int32_t>(prop));
    const double below = c.tau[k - 1], at = current, above = c.tau[k + 1];
    double llold = 0.0, llnew = 0.0;
    for (int i = 1; i <= m.cfg.ndat; ++i) {
      double t = rec.time[i], d = rec.event[i], rr = c.rr[i];
      if (rec.time[i] <= lo) continue;
      // The next four tests pick the multiplier in force at the event under each position. With
      // tau[k] going from 100 to 120, an event at t = 110 uses rhop[k] in the old sum and rhop[k -
      // 1] in the new one. Beyond tau[k + 1] no log term changes, but the cumulative hazard still
      // does.
      if (at < t && t <= above) llold = std::log(c.rhop[k]) * d + llold;
      if (below < t && t <= at) llold = std::log(c.rhop[k - 1]) * d + llold;
      if (prop < t && t <= above) llnew = std::log(c.rhop[k]) * d + llnew;
      if (below < t && t <= prop) llnew = std::log(c.rhop[k - 1]) * d + llnew;
      llold = llold - alfa(c.rho, c.lambda, t, c.tau.data(), c.rhop.data()) * rr;
      // alfa reads the change points from the chain, so the proposal is put there for one call and
      // taken out again before the next record needs the old hazard.
      c.tau[k] = static_cast<int32_t>(prop);
      llnew = llnew - alfa(c.rho, c.lambda, t, c.tau.data(), c.rhop.data()) * rr;
      c.tau[k] = current;
    }
    // The change point is stored as an integer while metro works on a double, so the decision is
    // made on a copy and written back.
    double copy = current;
    metro(llold, llnew, copy, prop, c.seed);
    c.tau[k] = static_cast<int32_t>(copy);
    taken = copy == prop;
  }
  return taken;
}

bool update_effect(const Model& m, Chain& c, const Widths& w, int j) {
  const Config& cfg = m.cfg;
  const Records& rec = m.rec;
  const double prop = propose_solution(c, w, j);
  double llold = 0.0, llnew = 0.0;
  // Only the records linked to effect j depend on b[j]; this row lists them with their
  // coefficients x, and all others cancel.
  RowView row = row_of(m.a, cfg.nanim + j);
  for (int64_t e = 0; e < row.size; ++e) {
    int i = row.col[e];
    double x = row.val[e];
    double t = rec.time[i], d = rec.event[i], rr = c.rr[i];
    llold = (x * c.b[j]) * d + llold;
    double h = alfa(c.rho, c.lambda, t, c.tau.data(), c.rhop.data());
    llold = llold - h * rr;
    llnew = (x * prop) * d + llnew;
    llnew = llnew - std::exp(std::log(rr) + x * (prop - c.b[j])) * h;
  }
  // Levels of a random effect have a normal prior with variance varr[k], adding -b^2 / (2
  // varr[k]); with b = 0.5 and variance 0.25 that is -0.5. Fixed effects and covariates get no
  // prior term.
  if (j > cfg.nfixeq + cfg.ncov) {
    const int k = random_effect_of(cfg, j);
    llold = llold - (c.b[j] * c.b[j]) / (c.varr[k] + c.varr[k]);
    llnew = llnew - (prop * prop) / (c.varr[k] + c.varr[k]);
  }
  // metro may overwrite c.b[j], and the step prop - old is still needed to update the records.
  const double old = c.b[j];
  metro(llold, llnew, c.b[j], prop, c.seed);
  // Keeps rr in line with the effects, as later updates read it instead of summing the effects
  // again. With x = 1 and a step of 0.1, rr grows by the factor e^0.1, about 1.105.
  if (c.b[j] != old) {
    for (int64_t e = 0; e < row.size; ++e) {
      int i = row.col[e];
      double x = row.val[e];
      c.rr[i] = std::exp(std::log(c.rr[i]) + x * (prop - old));
    }
  }
  return c.b[j] == prop;
}

bool update_animal(const Model& m, Chain& c, const Widths& w, int a) {
  const Config& cfg = m.cfg;
  const Records& rec = m.rec;
  const int g = cfg.neff + a;
  const double prop = propose_solution(c, w, g);
  double llold = 0.0, llnew = 0.0, rr_new = 0.0;
  const int i = rec.loc[a];
  // An animal whose loc is 0 has no record; its value is then decided by the relationship terms
  // alone.
  if (i > 0) {
    double t = rec.time[i], d = rec.event[i], rr = c.rr[i];
    llold = c.b[g] * d + llold;
    double h = alfa(c.rho, c.lambda, t, c.tau.data(), c.rhop.data());
    llold = llold - h * rr;
    llnew = prop * d + llnew;
    rr_new = std::exp((std::log(rr) - c.b[g]) + prop);
    llnew = llnew - rr_new * h;
  }
  const double v = c.vara + c.vara;
  RowView row = row_of(m.a, a);
  for (int64_t e = 0; e < row.size; ++e) {
    int col = row.col[e];
    double x = row.val[e];
    // These are the parts of the quadratic form over the animals that involve animal a, divided by
    // 2 vara. The diagonal occurs once; an off-diagonal element stands in both row and column,
    // hence y + y. Pairs without animal a cancel.
    if (col == a) {
      llold = llold - ((x * c.b[g]) * c.b[g]) / v;
      llnew = llnew - ((x * prop) * prop) / v;
    } else {
      double other = c.b[cfg.neff + col];
      double y = (x * c.b[g]) * other;
      double y_new = (x * prop) * other;
      llold = llold - (y + y) / v;
      llnew = llnew - (y_new + y_new) / v;
    }
  }
  metro(llold, llnew, c.b[g], prop, c.seed);
  const bool taken = c.b[g] == prop;
  // rr_new was computed for the decision and is stored only on acceptance; without a record there
  // is no rr to change.
  if (taken && i > 0) c.rr[i] = rr_new;
  return taken;
}

// Uses each record's stored rr, so it matches the current effects only if every accepted move has
// updated rr.
double data_loglik(const Model& m, const Chain& c) {
  double l = 0.0;
  for (int i = 1; i <= m.cfg.ndat; ++i)
    l = add_record_loglik(l, c.rho, c.lambda, m.rec.time[i], m.rec.event[i], c.rr[i], c.tau.data(),
                          c.rhop.data(), m.cfg.nchg);
  return l;
}

namespace {

// The straightforward updates as the sweep takes them.
struct ReferenceUpdates {
  // Both members are references, so the model and widths must outlive this object.
  const Model& m;
  const Widths& w;
  bool rho(Chain& c) const { return update_rho(m, c, w); }
  bool lambda(Chain& c) const { return update_lambda(m, c, w); }
  bool rhop(Chain& c, int k) const { return update_rhop(m, c, w, k); }
  bool tau(Chain& c, int k) const { return update_tau(m, c, w, k); }
  bool effect(Chain& c, int j) const { return update_effect(m, c, w, j); }
  bool animal(Chain& c, int a) const { return update_animal(m, c, w, a); }
  // The qualifier is needed: inside the struct the plain name finds this member, which hides the
  // namespace function.
  double data_loglik(const Chain& c) const { return reference::data_loglik(m, c); }
};

}  // namespace

std::optional<Fault> iterate(const Model& m, Chain& c, KissState& kiss, const Widths& w,
                             Acceptance& taken) {
  // The temporary lives until sweep returns, and a fault from sweep goes to the caller unchanged.
  return legacy::sweep(m, c, kiss, ReferenceUpdates{m, w}, taken);
}

std::optional<Fault> iterate_for_run(const Model& m, Chain& c, legacy::Tables&, KissState& kiss,
                                     const Widths& w, Acceptance& taken) {
  return iterate(m, c, kiss, w, taken);
}

}  // namespace pwsurv::reference
