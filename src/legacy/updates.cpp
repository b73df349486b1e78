/*
 * Carries out the Metropolis steps of the sweep: a value is proposed, the log-likelihood is summed
 * at the current and at the proposed value, and metro chooses between them. Terms equal on both
 * sides are mostly left out, since only the difference matters. Between steps t.cur, t.tpow, c.rr
 * and t.log_rr must describe the chain's current values, because the next step reads them without
 * checking; an accepted step therefore updates those it affects before it returns. The order of
 * the additions fixes the rounding, on which a close decision can turn.
 */
#include "legacy/updates.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "legacy/proposals.h"
#include "random/random.h"
#include "sampler/paired_sums.h"

namespace pwsurv::legacy {

namespace {

// The current value's and the proposal's log-likelihood accumulate side by
// side: lane 0 llold, lane 1 llnew (sampler/paired_sums.h).
using paired::both;
using paired::new_of;
using paired::old_of;
using paired::pair;
using Pair = paired::Pair;

// Writes to t.prop and leaves t.cur alone, so a rejected proposal needs nothing undone.
void proposed_baseline(const Model& m, double rho, double lambda, const Chain& c, Tables& t,
                       const std::vector<double>& tpow) {
  compute_baseline(rho, lambda, c.tau.data(), c.rhop.data(), m.cfg.nchg, t.times, tpow, t.prop);
}

}  // namespace

bool update_rho(const Model& m, Chain& c, Tables& t, const Widths& w) {
  const Records& rec = m.rec;
  const double prop = propose_rho(c, w);
  // log(t lambda) changes only with lambda: formed again only when it moved.
  std::vector<double>& log_tl = t.log_tl;
  if (t.log_tl_lambda != c.lambda || !(c.lambda > 0)) {
    const double lambda = c.lambda;
    for (size_t u = 0; u < t.times.size(); ++u) log_tl[u] = std::log(t.times[u] * lambda);
    t.log_tl_lambda = c.lambda;
  }
  for (size_t u = 0; u < t.times.size(); ++u) t.tpow_new[u] = std::pow(t.times[u], prop);
  proposed_baseline(m, prop, c.lambda, c, t, t.tpow_new);
  const Pair logs = pair(std::log(c.rho), std::log(prop));
  const Pair shape_less_one = pair(c.rho - 1.0, prop - 1.0);
  Pair ll = both(0.0);
  for (int64_t i = 1; i <= m.cfg.ndat; ++i) {
    const int32_t u = t.tix[i];
    const Pair d = both(rec.event[i]);
    // An event adds log rho + (rho - 1) log(t lambda); a record without one (d = 0) adds only its
    // cumulative hazard times its relative risk, taken off below.
    ll = logs * d + ll;
    ll = both(log_tl[u]) * (shape_less_one * d) + ll;
    ll = ll - pair(t.cur.h[u], t.prop.h[u]) * both(c.rr[i]);
  }
  metro(old_of(ll), new_of(ll), c.rho, prop, c.seed);
  // The decision is read back from the chain's value, which equals the proposal once accepted.
  const bool taken = c.rho == prop;
  if (taken) {
    // Swapped, not copied: the old vectors become work space that the next proposal overwrites.
    // The powers must move with rho, since the lambda and change point steps reuse t.tpow.
    std::swap(t.tpow, t.tpow_new);
    std::swap(t.cur, t.prop);
  }
  return taken;
}

bool update_lambda(const Model& m, Chain& c, Tables& t, const Widths& w) {
  const Records& rec = m.rec;
  const double prop = propose_lambda(c, w);
  proposed_baseline(m, c.rho, prop, c, t, t.tpow);
  const Pair logs = pair(std::log(c.lambda), std::log(prop));
  const Pair shape_less_one = both(c.rho - 1.0);
  Pair ll = both(0.0);
  for (int64_t i = 1; i <= m.cfg.ndat; ++i) {
    const int32_t u = t.tix[i];
    const Pair d = both(rec.event[i]);
    ll = logs * d + ll;
    // log(t lambda) is log t + log lambda, and log t is the same on both sides, so log lambda
    // alone stands here.
    ll = logs * (shape_less_one * d) + ll;
    ll = ll - pair(t.cur.h[u], t.prop.h[u]) * both(c.rr[i]);
  }
  metro(old_of(ll), new_of(ll), c.lambda, prop, c.seed);
  const bool taken = c.lambda == prop;
  if (taken) std::swap(t.cur, t.prop);
  return taken;
}

bool update_rhop(const Model& m, Chain& c, Tables& t, const Widths& w, int k) {
  const Records& rec = m.rec;
  const double prop = propose_rhop(c, w, k);
  const int32_t lo = c.tau[k], hi = c.tau[k + 1];
  const double l = std::pow(c.lambda, c.rho);
  const double width = t.cur.taupow[k + 1] - t.cur.taupow[k];
  // The cumulative hazard a record gathers by living through the whole of piece k, before its
  // relative risk.
  const double whole_old = l * (width * c.rhop[k]), whole_new = l * (width * prop);
  const double log_old = std::log(c.rhop[k]), log_new = std::log(prop);
  double llold = 0.0, llnew = 0.0;
  for (int64_t i = 1; i <= m.cfg.ndat; ++i) {
    const int32_t time = rec.time[i];
    // With a piece from 100 to 200, a record at 80 is skipped, one at 150 counts its event and the
    // part of the piece from 100 to 150, and one at 250 counts the whole piece but no event term.
    if (time <= lo) continue;
    const double d = rec.event[i], rr = c.rr[i];
    if (time > hi) {
      llold = llold - whole_old * rr;
      llnew = llnew - whole_new * rr;
    } else {
      llold = log_old * d + llold;
      llnew = log_new * d + llnew;
      const double part = t.tpow[t.tix[i]] - t.cur.taupow[k];
      llold = llold - (l * (part * c.rhop[k])) * rr;
      llnew = llnew - (l * (part * prop)) * rr;
    }
  }
  const double old = c.rhop[k];
  metro(llold, llnew, c.rhop[k], prop, c.seed);
  // No proposed baseline was formed here, so there is none to swap in; t.cur is computed afresh,
  // as a new multiplier alters the cumulative hazard of later times too.
  if (c.rhop[k] != old) current_baseline(m, c, t);
  return c.rhop[k] == prop;
}

bool update_tau(const Model& m, Chain& c, Tables& t, const Widths& w, int k) {
  const Records& rec = m.rec;
  if (!tau_can_move(c, w, k)) return false;
  const double prop = propose_tau(c, w, k);
  const int32_t current = c.tau[k];
  // Up to the earlier of the two positions both baselines agree, so those records are skipped in
  // the loop.
  const int32_t lo = std::min<int32_t>(current, static_cast<int32_t>(prop));
  // The baseline reads the change points from the chain, so the proposal stands there just for
  // this call and is taken out again before the decision.
  c.tau[k] = static_cast<int32_t>(prop);
  proposed_baseline(m, c.rho, c.lambda, c, t, t.tpow);
  c.tau[k] = current;
  const double below = c.tau[k - 1], at = current, above = c.tau[k + 1];
  const double log_k = std::log(c.rhop[k]), log_k1 = std::log(c.rhop[k - 1]);
  double llold = 0.0, llnew = 0.0;
  for (int64_t i = 1; i <= m.cfg.ndat; ++i) {
    if (rec.time[i] <= lo) continue;
    const int32_t u = t.tix[i];
    const double time = rec.time[i], d = rec.event[i], rr = c.rr[i];
    // When the change point would move from 300 to 340, an event at 320 counts the multiplier of
    // piece k now and that of piece k - 1 under the proposal. Events beyond 340 keep their piece,
    // but their cumulative hazard still differs.
    if (at < time && time <= above) llold = log_k * d + llold;
    if (below < time && time <= at) llold = log_k1 * d + llold;
    if (prop < time && time <= above) llnew = log_k * d + llnew;
    if (below < time && time <= prop) llnew = log_k1 * d + llnew;
    llold = llold - t.cur.h[u] * rr;
    llnew = llnew - t.prop.h[u] * rr;
  }
  // metro works on doubles while change points are integers, hence the copy. A step of zero counts
  // as taken but swaps nothing.
  double copy = current;
  metro(llold, llnew, copy, prop, c.seed);
  c.tau[k] = static_cast<int32_t>(copy);
  if (c.tau[k] != current) std::swap(t.cur, t.prop);
  return copy == prop;
}

bool update_effect(const Model& m, Chain& c, Tables& t, const Widths& w, int j) {
  const Config& cfg = m.cfg;
  const Records& rec = m.rec;
  const double prop = propose_solution(c, w, j);
  const double bj = c.b[j], step = prop - bj;
  // The rows of m.a hold the animals first and then the effects, the reverse of the order in c.b.
  const RowView row = row_of(m.a, cfg.nanim + j);
  const Pair values = pair(bj, prop);
  double* rr_new = t.rr_new.data();
  Pair ll = both(0.0);
  for (int64_t e = 0; e < row.size; ++e) {
    const int i = row.col[e];
    const double x = row.val[e];
    const double h = t.cur.h[t.tix[i]];
    ll = (both(x) * values) * both(rec.event[i]) + ll;
    // Only this effect changes, so the log risk moves by x times the step: x = 2 and a step of 0.1
    // add 0.2. The results are kept by place in the row until the decision.
    rr_new[e] = std::exp(t.log_rr[i] + x * step);
    ll = ll - both(h) * pair(c.rr[i], rr_new[e]);
  }
  double llold = old_of(ll), llnew = new_of(ll);
  // Only random effects get a normal prior term, the square over twice their variance; the
  // positions before them rest on the data alone.
  if (j > cfg.nfixeq + cfg.ncov) {
    const int k = random_effect_of(cfg, j);
    llold = llold - (bj * bj) / (c.varr[k] + c.varr[k]);
    llnew = llnew - (prop * prop) / (c.varr[k] + c.varr[k]);
  }
  metro(llold, llnew, c.b[j], prop, c.seed);
  if (c.b[j] != bj) {
    for (int64_t e = 0; e < row.size; ++e) {
      const int i = row.col[e];
      c.rr[i] = rr_new[e];
      // Taken from the stored risk, not from the sum above, so that log_rr matches the rounded
      // c.rr.
      t.log_rr[i] = std::log(rr_new[e]);
    }
  }
  return c.b[j] == prop;
}

bool update_animal(const Model& m, Chain& c, Tables& t, const Widths& w, int a) {
  const Config& cfg = m.cfg;
  const Records& rec = m.rec;
  const int g = cfg.neff + a;
  const double prop = propose_solution(c, w, g);
  const double bg = c.b[g];
  double llold = 0.0, llnew = 0.0, rr_new = 0.0;
  const int i = rec.loc[a];
  // An animal without a record has position 0 here and is decided by the relatives' terms alone.
  if (i > 0) {
    const double d = rec.event[i], rr = c.rr[i], h = t.cur.h[t.tix[i]];
    llold = bg * d + llold;
    llold = llold - h * rr;
    llnew = prop * d + llnew;
    rr_new = std::exp((t.log_rr[i] - bg) + prop);
    llnew = llnew - rr_new * h;
  }
  const Pair v = both(c.vara + c.vara);
  const Pair values = pair(bg, prop);
  const RowView row = row_of(m.a, a);
  const double* b_animal = c.b.data() + cfg.neff;
  Pair ll = pair(llold, llnew);
  // The relatives' terms in list order, with the animal's own (diagonal)
  // term where it stands in the list.
  auto relatives = [&](int64_t from, int64_t to) {
    for (int64_t e = from; e < to; ++e) {
      // An off-diagonal element occurs twice in the quadratic form, hence y + y, and the diagonal
      // one once. With an element of -0.5, an animal's value of 2 and a relative's of 1, y is -1
      // and the log density gains 2 / v.
      const Pair y = both(row.val[e]) * values * both(b_animal[row.col[e]]);
      ll = ll - (y + y) / v;
    }
  };
  const int64_t diag = t.diagonal[a];
  if (diag >= 0) {
    relatives(0, diag);
    const Pair xv = both(row.val[diag]) * values;
    ll = ll - (xv * values) / v;
    relatives(diag + 1, row.size);
  } else {
    relatives(0, row.size);
  }
  metro(old_of(ll), new_of(ll), c.b[g], prop, c.seed);
  const bool taken = c.b[g] == prop;
  if (taken && i > 0) {
    c.rr[i] = rr_new;
    t.log_rr[i] = std::log(rr_new);
  }
  return taken;
}

double data_loglik(const Model& m, const Chain& c, Tables& t) {
  const Records& rec = m.rec;
  std::vector<double>& hazard_pow = t.scratch;
  for (size_t u = 0; u < t.times.size(); ++u) {
    // Single precision holds whole times exactly up to 16777216; larger ones may be rounded.
    const double ts = static_cast<float>(t.times[u]);
    hazard_pow[u] = std::pow(ts * c.lambda, c.rho - 1.0);
  }
  const double lr = c.lambda * c.rho;
  double l = 0.0;
  for (int64_t i = 1; i <= m.cfg.ndat; ++i) {
    const int32_t u = t.tix[i];
    const double d = rec.event[i], rr = c.rr[i];
    // The hazard at the record's time: with rho 1, lambda 0.001, a multiplier of 2 and a relative
    // risk of 1.5 it is 0.003. Unlike the sums in the updates, this one keeps the factors that
    // would cancel in a comparison.
    const double v = hazard_pow[u] * lr * c.rhop[t.cur.piece[u]] * rr;
    l = d * std::log(v) + l;
    l = l - t.cur.h[u] * rr;
  }
  return l;
}

}  // namespace pwsurv::legacy
