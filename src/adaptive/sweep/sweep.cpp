// pwsurv-adaptive's sweep: the steps of pwsurv's sweep (legacy/sweep.h)
// in its order, spread over the chain's threads.
//
//   - rho, lambda, the multipliers and the change points: one proposal each
//     from the chain's stream, its log-likelihood summed over the records in
//     blocks (adaptive/sweep/updates.cpp);
//   - the effects class by class: the levels of a class with short rows side
//     by side, those of a class with long rows one by one, each summing its
//     row in blocks (the fixed levels and covariates only when the joint
//     moves do not draw them);
//   - the animals in stretches of consecutive animals, colour by colour: no
//     two stretches of a colour hold relatives (animals that share a row of
//     A^-1), so the stretches of a colour are updated side by side, in blocks
//     on the chain's threads, each stretch's animals in their order; each
//     animal drawn by its Newton step once burn-in has set the curvatures
//     (adaptive/sweep/updates.h), which also gives the change it makes to x'A^-1 x;
//   - the time-dependent parameters one by one, each walking the stretches
//     it enters, and their random effects' variances (adaptive/sweep/timedep.cpp);
//   - vara's draw, from x'A^-1 x as the joint moves and the animals' steps
//     carried it along (SweepTables::animal_quad), or summed over A^-1 in
//     blocks; the data log-likelihood in blocks.
//
// Levels of one class share no record, so each one's conditional holds none
// of the others: updating them side by side is the same Markov kernel as
// updating them one after another. An animal's conditional holds its
// relatives (its row of A^-1) and its own record: stretches of one colour
// hold no relatives of each other, so updating them side by side is the
// same kernel as updating them one after another, and the sweep is a sweep
// of the animals in the order of the colours' stretches.
// Each level, and each block of stretches, draws from its own substream of
// the chain's stream, named by the iteration and its number, so that neither
// the order in which they run nor the thread that runs them changes a draw;
// the sums add their blocks in block order (parallel/blocks.h): a chain's
// results depend on its seed and index, not on the number of threads.
#include "adaptive/sweep/sweep.h"

#include <algorithm>
#include <cmath>

#include "adaptive/prior_terms.h"
#include "adaptive/sweep/draws.h"
#include "adaptive/sweep/plan_checks.h"
#include "parallel/blocks.h"

namespace pwsurv {

namespace {

// The purposes of the substreams (random/stream.h).
constexpr uint64_t kEffectDraws = 1;
constexpr uint64_t kAnimalDraws = 2;

// A class whose rows hold on average fewer elements than this has its
// levels updated side by side (as has one of many levels): a row this short
// is not worth cutting into blocks.
constexpr int64_t kShortRow = 4 * kLeastBlock;

// The least stretches of a block of a colour: enough that its substream and
// its taking cost little against their updates.
constexpr int64_t kLeastStretches = 8;
// The animals whose relatives are fetched into cache ahead of their update.
constexpr int kUpdateAhead = 4;
// x'A^-1 x is summed in full every this many iterations (SweepTables::animal_quad).
constexpr int64_t kQuadFresh = 64;

// Marks class k to be summed record by record when every element of its
// rows is 1 and no record is in two of its levels, with each record's level
// and each level's events.
void mark_class_effect(const Model& m, EffectClass& k) {
  const Config& cfg = m.cfg;
  k.level_of.assign(static_cast<size_t>(cfg.ndat) + 1, -1);
  k.level_events.assign(k.count, 0.0);
  k.by_records = true;
  for (int l = 0; l < k.count && k.by_records; ++l) {
    const RowView row = row_of(m.a, cfg.nanim + k.first + l);
    for (int64_t e = 0; e < row.size; ++e) {
      const int i = row.col[e];
      if (row.val[e] != 1.0 || k.level_of[i] != -1) {
        k.by_records = false;
        break;
      }
      k.level_of[i] = l;
      k.level_events[l] += m.rec.event[i];
    }
  }
  if (!k.by_records) {
    k.level_of = {};
    k.level_events = {};
  }
}

// The class effects in the order of their equations: the fixed effects'
// levels (less the reference), each covariate, the random effects' levels.
std::vector<EffectClass> effect_classes(const Model& m) {
  const Config& cfg = m.cfg;
  std::vector<EffectClass> out;
  int first = 1;
  auto add = [&](int count) {
    if (count <= 0) return;
    EffectClass k;
    k.first = first;
    k.count = count;
    k.offset = m.a.start[cfg.nanim + first];
    const int64_t elements = m.a.start[cfg.nanim + first + count] - k.offset;
    k.side_by_side = count > 1 && (count >= kMostBlocks || elements / count < kShortRow);
    if (k.side_by_side) mark_class_effect(m, k);
    out.push_back(k);
    first += count;
  };
  for (int k = 1; k <= cfg.nfix; ++k) add(cfg.neq[k]);
  for (int k = 1; k <= cfg.ncov; ++k) add(1);
  for (int k = 1; k <= cfg.nran; ++k) add(cfg.nlev[cfg.nfix + k]);
  return out;
}

// The stretches' colours, greedily in their order: each stretch takes the
// first colour that no stretch holding a relative of one of its animals
// already holds. Then the stretches by colour, each colour's in their order.
void colour_stretches(const Model& m, SideBySide& s) {
  const int nanim = m.cfg.nanim;
  const int stretches = (nanim + kAnimalStretch - 1) / kAnimalStretch;
  std::vector<int32_t> colour(stretches, -1);
  std::vector<int32_t> seen_by;  // per colour, the last stretch (+ 1) that found it taken
  int32_t colours = 0;
  for (int k = 0; k < stretches; ++k) {
    const int first = 1 + k * kAnimalStretch, last = std::min(nanim, first + kAnimalStretch - 1);
    for (int a = first; a <= last; ++a) {
      const RowView row = row_of(m.a, a);
      for (int64_t e = 0; e < row.size; ++e) {
        const int32_t held = colour[(row.col[e] - 1) / kAnimalStretch];
        if (held >= 0) seen_by[held] = k + 1;
      }
    }
    int32_t c = 0;
    while (c < colours && seen_by[c] == k + 1) ++c;
    if (c == colours) {
      ++colours;
      seen_by.push_back(0);
    }
    colour[k] = c;
  }
  s.colour_start.assign(static_cast<size_t>(colours) + 1, 0);
  for (int k = 0; k < stretches; ++k) ++s.colour_start[colour[k] + 1];
  for (int32_t c = 0; c < colours; ++c) s.colour_start[c + 1] += s.colour_start[c];
  s.colour_order.assign(stretches, 0);
  std::vector<int64_t> next(s.colour_start.begin(), s.colour_start.end() - 1);
  for (int k = 0; k < stretches; ++k) s.colour_order[next[colour[k]]++] = k;
  s.quad_change.assign(static_cast<size_t>(colours) * kMostBlocks, 0.0);
}

void prepare_side_by_side(const Model& m, SweepTables& f) {
  SideBySide& s = f.side;
  s.classes = effect_classes(m);
  colour_stretches(m, s);
  // The proposed relative risks of a class's levels side by side: each
  // level at its rows' place among the class's elements.
  size_t most = f.rr_new.size();
  for (const EffectClass& k : s.classes)
    most = std::max<size_t>(most, m.a.start[m.cfg.nanim + k.first + k.count] - k.offset);
  f.rr_new.resize(most);
  s.ready = true;
}

// Class k's levels side by side, summed record by record. Level j's
// records all have x = 1, so its conditional log-likelihood at b_j + step is
//   (b_j + step) E_j - e^step S_j  (less b^2 / 2 varr for a random effect,
//                                   with a fixed level's prior for a fixed one),
// E_j its events and S_j the sum of rr H over its records: one pass over the
// records gives every S_j (in blocks, each with its levels' partial sums,
// added in block order), each level then takes its proposal and decision
// from its substream as the level-by-level update would, and a second pass
// multiplies the risks of the records of the levels that moved.
void update_class_by_records(const Model& m, Chain& c, SweepTables& f, const Widths& w,
                             const EffectClass& k, Acceptance& taken) {
  const Config& cfg = m.cfg;
  SideBySide& s = f.side;
  const size_t levels = static_cast<size_t>(k.count);
  blocked_slot_sums(f.workers, 1, int64_t{cfg.ndat} + 1,
                    std::max<int64_t>(kLeastBlock, 8 * static_cast<int64_t>(levels)), levels,
                    s.level_parts, s.level_hazard, [&](double* sums, int64_t lo, int64_t hi) {
                      for (int64_t i = lo; i < hi; ++i) {
                        const int32_t l = k.level_of[i];
                        if (l >= 0) sums[l] += c.rr[i] * f.cur.h[f.tix[i]];
                      }
                    });
  s.level_step.assign(levels, 0.0);
  s.level_factor.assign(levels, 1.0);
  s.level_moved.assign(levels, 0);
  const int random = cfg.nfixeq + cfg.ncov;
  blocked_for(
      f.workers, 0, k.count,
      [&](int64_t lo, int64_t hi) {
        for (int64_t l = lo; l < hi; ++l) {
          const int j = k.first + static_cast<int>(l);
          if (static_cast<size_t>(j) < f.drawn_elsewhere.size() && f.drawn_elsewhere[j]) continue;
          Stream draws = c.stream.substream(kEffectDraws, c.iter, j);
          const double bj = c.b[j];
          const double prop = w.b[j] * (draws.uniform() - 0.5) + bj;
          const double step = prop - bj, factor = std::exp(step);
          const double events = k.level_events[l], hazard = s.level_hazard[l];
          double llold = bj * events - hazard, llnew = prop * events - factor * hazard;
          if (j > random) {
            const double varr = c.varr[random_effect_of(cfg, j)];
            llold = llold - (bj * bj) / (varr + varr);
            llnew = llnew - (prop * prop) / (varr + varr);
          } else if (!coefficient_group(m, j).flat) {
            llold += coefficient_prior(m, j, bj);
            llnew += coefficient_prior(m, j, prop);
          }
          decide(llold, llnew, c.b[j], prop, draws);
          taken.b[j] = c.b[j] == prop;
          if (c.b[j] != bj) {
            s.level_moved[l] = 1;
            s.level_step[l] = step;
            s.level_factor[l] = factor;
          }
        }
      },
      256);
  blocked_for(f.workers, 1, int64_t{cfg.ndat} + 1, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      const int32_t l = k.level_of[i];
      if (l < 0 || !s.level_moved[l]) continue;
      c.rr[i] = c.rr[i] * s.level_factor[l];
      f.log_rr[i] = f.log_rr[i] + s.level_step[l];
    }
  });
}

void update_effects(const Model& m, Chain& c, SweepTables& f, const Widths& w, Acceptance& taken,
                    bool sample) {
  const Config& cfg = m.cfg;
  auto one = [&](int j, double* rr_new, Workers* row_workers) {
    Stream draws = c.stream.substream(kEffectDraws, c.iter, j);
    if (static_cast<size_t>(j) >= f.drawn_elsewhere.size() || !f.drawn_elsewhere[j])
      taken.b[j] = update_effect(m, c, f, w, j, draws, rr_new, row_workers);
    if (sample) c.b_mean[j] = c.b_mean[j] + c.b[j] / niter_divisor(cfg);
  };
  for (const EffectClass& k : f.side.classes) {
    if (!k.side_by_side) {
      for (int j = k.first; j < k.first + k.count; ++j) one(j, f.rr_new.data(), f.workers);
      continue;
    }
    if (k.by_records) {
      update_class_by_records(m, c, f, w, k, taken);
      if (sample)
        for (int j = k.first; j < k.first + k.count; ++j)
          c.b_mean[j] = c.b_mean[j] + c.b[j] / niter_divisor(cfg);
      continue;
    }
    const int64_t elements = m.a.start[cfg.nanim + k.first + k.count] - k.offset;
    const int64_t per_level = std::max<int64_t>(elements / k.count, 1);
    const int64_t least = std::max<int64_t>(kLeastBlock / per_level, 1);
    blocked_for(
        f.workers, k.first, k.first + k.count,
        [&](int64_t lo, int64_t hi) {
          for (int64_t j = lo; j < hi; ++j)
            one(static_cast<int>(j), f.rr_new.data() + (m.a.start[cfg.nanim + j] - k.offset),
                nullptr);
        },
        least);
  }
}

// Asks for the cache lines that the updates of stretch k read first: its
// animals' own entries and rows (`stage` 0), or their records' (`stage` 1,
// once the records' numbers are in cache). The stretches of a colour lie
// apart in memory, so the processor cannot see where the next one starts.
void prefetch_stretch(const Model& m, const Chain& c, const SweepTables& f, const Widths& w, int k,
                      int stage) {
  const int first = 1 + k * kAnimalStretch;
  const int last = std::min(m.cfg.nanim, first + kAnimalStretch - 1);
  const auto lines = [](const auto* from, const auto* to) {
    for (const char* at = reinterpret_cast<const char*>(from);
         at <= reinterpret_cast<const char*>(to); at += 64) {
      __builtin_prefetch(at);
      asm volatile("" : : "r"(at));  // keeps the loop (see prefetch_columns)
    }
  };
  if (stage == 0) {
    const int g = m.cfg.neff;
    lines(&c.b[g + first], &c.b[g + last]);
    lines(&m.rec.loc[first], &m.rec.loc[last]);
    lines(&f.diagonal[first], &f.diagonal[last]);
    lines(&m.a.start[first], &m.a.start[last + 1]);
    if (!w.animal_curvature.empty()) lines(&w.animal_curvature[first], &w.animal_curvature[last]);
    return;
  }
  lines(&m.a.col[m.a.start[first]], &m.a.col[m.a.start[last + 1] - 1]);
  lines(&m.a.val[m.a.start[first]], &m.a.val[m.a.start[last + 1] - 1]);
  for (int a = first; a <= last; ++a) {
    const int i = m.rec.loc[a];
    if (i == 0) continue;
    __builtin_prefetch(&c.rr[i]);
    __builtin_prefetch(&f.log_rr[i]);
    __builtin_prefetch(&f.tix[i]);
    __builtin_prefetch(&m.rec.event[i]);
  }
}

void update_animals(const Model& m, Chain& c, SweepTables& f, const Widths& w, Acceptance& taken,
                    bool sample) {
  const Config& cfg = m.cfg;
  SideBySide& s = f.side;
  const bool ahead = cfg.nanim >= kPrefetchFrom;
  // Newton steps once burn-in has set their curvatures (random-walk steps
  // before), each giving the change it makes to x'A^-1 x.
  const bool newton = !w.animal_curvature.empty();
  const double* values = c.b.data() + cfg.neff;
  const int colours = static_cast<int>(s.colour_start.size()) - 1;
  const bool quad_known = f.animal_quad_known;
  for (int k = 0; k < colours; ++k) {
    const Blocks blocks = blocks_of(s.colour_start[k], s.colour_start[k + 1], kLeastStretches);
    double* quad_change = s.quad_change.data() + static_cast<size_t>(k) * kMostBlocks;
    for_blocks(f.workers, blocks, [&](int b, int64_t lo, int64_t hi) {
      // Named by the block's first place in the order of the colours: unique
      // in the sweep.
      Stream draws = c.stream.substream(kAnimalDraws, c.iter, static_cast<uint64_t>(lo));
      double quad = 0.0;
      for (int64_t p = lo; p < hi; ++p) {
        if (ahead) {
          if (p + 2 < hi) prefetch_stretch(m, c, f, w, s.colour_order[p + 2], 0);
          if (p + 1 < hi) prefetch_stretch(m, c, f, w, s.colour_order[p + 1], 1);
        }
        const int first = 1 + s.colour_order[p] * kAnimalStretch;
        const int last = std::min(cfg.nanim, first + kAnimalStretch - 1);
        // The relatives' values, ahead of their animal (on a large pedigree
        // they lie anywhere in memory).
        if (ahead)
          for (int a = first; a < std::min(first + kUpdateAhead, last + 1); ++a)
            prefetch_columns(m.a, a, values);
        for (int a = first; a <= last; ++a) {
          if (ahead && a + kUpdateAhead <= last) prefetch_columns(m.a, a + kUpdateAhead, values);
          const int g = cfg.neff + a;
          if (newton && f.diagonal[a] >= 0) {
            double change;
            taken.b[g] = newton_update_animal(m, c, f, w, a, draws, change);
            quad += change;
          } else {
            // A row without its own element (which A^-1 always has) gives no
            // precision of its own to take a Newton step with.
            taken.b[g] = update_animal(m, c, f, w, a, draws);
            quad = std::nan("");
          }
          if (sample) c.b_mean[g] = c.b_mean[g] + c.b[g] / niter_divisor(cfg);
        }
      }
      quad_change[b] = quad;
    });
    // The blocks' changes of x'A^-1 x, added in their order.
    if (quad_known)
      for (int b = 0; b < blocks.count; ++b) f.animal_quad += quad_change[b];
  }
  f.animal_quad_known = quad_known && std::isfinite(f.animal_quad);
}

}  // namespace

std::optional<Fault> adaptive_sweep(const Model& m, Chain& c, SweepTables& f, const Widths& w,
                                    Acceptance& taken) {
  if (!f.ready) prepare_tables(m, c, f);
  if (!f.side.ready) {
    prepare_side_by_side(m, f);
    // Once, as the plan is built: a colour holding relatives, or blocks that
    // miss part of a range, would give a wrong chain without a sign.
    if (auto fault = check_plan(m, f.side, kLeastStretches)) return fault;
  }
  const Config& cfg = m.cfg;
  const bool sample = after_burn_in(cfg, c);
  taken.rhop.assign(cfg.nchg + 2, 0);
  taken.tau.assign(cfg.nchg + 2, 0);
  taken.b.assign(cfg.neff + cfg.nanim + 1, 0);

  taken.rho = update_rho(m, c, f, w);
  if (sample) c.rhom = c.rho / niter_divisor(cfg) + c.rhom;
  taken.lambda = update_lambda(m, c, f, w);
  if (sample) c.lambdam = c.lambda / niter_divisor(cfg) + c.lambdam;
  for (int k = 2; k <= cfg.nchg + 1; ++k) {
    taken.rhop[k] = update_rhop(m, c, f, w, k);
    if (sample) c.rhopm[k] = c.rhop[k] / niter_divisor(cfg) + c.rhopm[k];
  }
  for (int k = 2; k <= cfg.nchg + 1; ++k) {
    taken.tau[k] = update_tau(m, c, f, w, k);
    if (sample) add_tau_mean(cfg, c, k);
  }
  update_effects(m, c, f, w, taken, sample);
  if (auto fault = draw_varr(m, c)) return fault;
  if (f.td.any()) {
    if (auto fault = update_timedep(m, c, f, w, taken)) return fault;
    if (sample)
      for (int p = 1; p <= cfg.ntdpar; ++p)
        c.td_mean[p] = c.td_mean[p] + c.td[p] / niter_divisor(cfg);
  }
  update_animals(m, c, f, w, taken, sample);
  // x'A^-1 x as the moves and the sweep carried it, summed in full when it
  // is not known and every kQuadFresh-th iteration, so that the rounding of
  // the changes carried along cannot add up over a long chain.
  if (!f.animal_quad_known || c.iter % kQuadFresh == 0) {
    f.animal_quad = animal_quadratic_form(m, c, f.workers);
    f.animal_quad_known = true;
  }
  if (auto fault = draw_vara(m, c, f.workers, &f.animal_quad)) return fault;
  if (sample) {
    c.loglik = data_loglik(m, c, f);
    c.llm = c.loglik / niter_divisor(cfg) + c.llm;
  }
  return std::nullopt;
}

}  // namespace pwsurv
