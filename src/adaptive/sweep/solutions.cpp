// pwsurv-adaptive's updates of one effect level and of one animal (random-walk
// steps, and the animals' Newton steps with their curvatures).
#include <cmath>

#include "adaptive/prior_terms.h"
#include "adaptive/sweep/draws.h"
#include "adaptive/sweep/updates.h"
#include "parallel/blocks.h"
#include "random/portable.h"
#include "sampler/paired_sums.h"

namespace pwsurv {

namespace {

// The current value's and the proposal's log-likelihood accumulate side by
// side: lane 0 llold, lane 1 llnew (sampler/paired_sums.h).
using paired::both;
using paired::new_of;
using paired::old_of;
using paired::pair;
using Pair = paired::Pair;
// Two sums carried apart (the current value's and the proposal's).
using Sums = Lanes<2>;

}  // namespace

namespace {

// Elements fetched into cache ahead of their use in the passes over a row.
constexpr int64_t kRowElementsAhead = 8;

}  // namespace

bool update_effect(const Model& m, Chain& c, SweepTables& f, const Widths& w, int j, Stream& draws,
                   double* rr_new, Workers* workers) {
  const Config& cfg = m.cfg;
  const Records& rec = m.rec;
  const double prop = w.b[j] * (draws.uniform() - 0.5) + c.b[j];
  const double bj = c.b[j], step = prop - bj;
  const RowView row = row_of(m.a, cfg.nanim + j);
  const Pair values = pair(bj, prop);
  // A record whose x is 1 (every record of a class effect's level) has its
  // risk times e^step, one exp for all of them.
  const double unit_factor = std::exp(step);
  const Pair ll = blocked_sum<Pair>(workers, 0, row.size, [&](int64_t lo, int64_t hi) {
    Pair part = both(0.0);
    for (int64_t e = lo; e < hi; ++e) {
      // A random effect's records lie anywhere: fetched a few ahead.
      if (e + kRowElementsAhead < hi) {
        const int ahead = row.col[e + kRowElementsAhead];
        __builtin_prefetch(&f.log_rr[ahead]);
        __builtin_prefetch(&c.rr[ahead]);
        __builtin_prefetch(&f.tix[ahead]);
        __builtin_prefetch(&rec.event[ahead]);
      }
      const int i = row.col[e];
      const double x = row.val[e];
      const double h = f.cur.h[f.tix[i]];
      part = (both(x) * values) * both(rec.event[i]) + part;
      if (x == 1.0)
        rr_new[e] = c.rr[i] * unit_factor;
      else
        rr_new[e] = std::exp(f.log_rr[i] + x * step);
      part = part - both(h) * pair(c.rr[i], rr_new[e]);
    }
    return part;
  });
  double llold = old_of(ll), llnew = new_of(ll);
  if (j > cfg.nfixeq + cfg.ncov) {
    const int k = random_effect_of(cfg, j);
    llold = llold - (bj * bj) / (c.varr[k] + c.varr[k]);
    llnew = llnew - (prop * prop) / (c.varr[k] + c.varr[k]);
  } else if (!coefficient_group(m, j).flat) {
    llold += coefficient_prior(m, j, bj);
    llnew += coefficient_prior(m, j, prop);
  }
  decide(llold, llnew, c.b[j], prop, draws);
  if (c.b[j] != bj) {
    // The exponent each new risk was made from is kept: no log per record.
    blocked_for(workers, 0, row.size, [&](int64_t lo, int64_t hi) {
      for (int64_t e = lo; e < hi; ++e) {
        const int i = row.col[e];
        c.rr[i] = rr_new[e];
        f.log_rr[i] = f.log_rr[i] + row.val[e] * step;
      }
    });
  }
  return c.b[j] == prop;
}

bool update_animal(const Model& m, Chain& c, SweepTables& f, const Widths& w, int a,
                   Stream& draws) {
  const Config& cfg = m.cfg;
  const Records& rec = m.rec;
  const int g = cfg.neff + a;
  const double prop = w.b[g] * (draws.uniform() - 0.5) + c.b[g];
  const double bg = c.b[g];
  double llold = 0.0, llnew = 0.0, rr_new = 0.0;
  const int i = rec.loc[a];
  if (i > 0) {
    const double d = rec.event[i], rr = c.rr[i], h = f.cur.h[f.tix[i]];
    llold = bg * d + llold;
    llold = llold - h * rr;
    llnew = prop * d + llnew;
    rr_new = std::exp((f.log_rr[i] - bg) + prop);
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
      const Pair y = both(row.val[e]) * values * both(b_animal[row.col[e]]);
      ll = ll - (y + y) / v;
    }
  };
  const int64_t diag = f.diagonal[a];
  if (diag >= 0) {
    relatives(0, diag);
    const Pair xv = both(row.val[diag]) * values;
    ll = ll - (xv * values) / v;
    relatives(diag + 1, row.size);
  } else {
    relatives(0, row.size);
  }
  decide(old_of(ll), new_of(ll), c.b[g], prop, draws);
  const bool taken = c.b[g] == prop;
  if (taken && i > 0) {
    c.rr[i] = rr_new;
    f.log_rr[i] = (f.log_rr[i] - bg) + prop;
  }
  return taken;
}

bool newton_update_animal(const Model& m, Chain& c, SweepTables& f, const Widths& w, int a,
                          Stream& draws, double& quad_change) {
  const Config& cfg = m.cfg;
  const int g = cfg.neff + a;
  const double x = c.b[g];
  const RowView row = row_of(m.a, a);
  const int64_t diag = f.diagonal[a];
  const double* values = c.b.data() + cfg.neff;
  // The relatives' part of the prior: sum over k != a of A^ak x_k.
  double relatives = 0.0;
  for (int64_t e = 0; e < diag; ++e) relatives += row.val[e] * values[row.col[e]];
  for (int64_t e = diag + 1; e < row.size; ++e) relatives += row.val[e] * values[row.col[e]];
  const double own = row.val[diag];
  const double precision = own / c.vara, mean = -relatives / own;
  const int i = m.rec.loc[a];
  if (i == 0) {
    const double next = mean + portable::ziggurat_normal(draws) * std::sqrt(c.vara / own);
    quad_change = (next - x) * (own * (next + x) + 2.0 * relatives);
    c.b[g] = next;
    return true;
  }
  const double d = m.rec.event[i], rr = c.rr[i], h = f.cur.h[f.tix[i]];
  const double curvature = w.animal_curvature[a] + precision;
  const double slope = d - h * rr - precision * (x - mean);
  const double prop =
      x + slope / curvature + portable::ziggurat_normal(draws) / std::sqrt(curvature);
  const double rr_new = std::exp((f.log_rr[i] - x) + prop);
  const double slope_new = d - h * rr_new - precision * (prop - mean);
  const double there = prop - x - slope / curvature, back = x - prop - slope_new / curvature;
  const double ratio = d * (prop - x) - h * (rr_new - rr) -
                       0.5 * precision * ((prop - mean) * (prop - mean) - (x - mean) * (x - mean)) -
                       0.5 * curvature * (back * back - there * there);
  quad_change = 0.0;
  if (!(ratio > 0.0) && !(std::exp(ratio) > draws.uniform())) return false;
  quad_change = (prop - x) * (own * (prop + x) + 2.0 * relatives);
  c.b[g] = prop;
  c.rr[i] = rr_new;
  f.log_rr[i] = (f.log_rr[i] - x) + prop;
  return true;
}

void set_animal_curvatures(const Model& m, const Chain& c, const SweepTables& f, Widths& w) {
  w.animal_curvature.assign(m.cfg.nanim + 1, 0.0);
  for (int a = 1; a <= m.cfg.nanim; ++a) {
    const int i = m.rec.loc[a];
    if (i > 0) w.animal_curvature[a] = f.cur.h[f.tix[i]] * c.rr[i];
  }
}

}  // namespace pwsurv
