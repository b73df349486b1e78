// Random models of the tests: a pedigree and records drawn from a seed, as
// the text of their files or loaded. The draws are made in a fixed order
// (animal by animal, sire before dam; then record by record, its fields in
// the order of its line), so that a seed gives the same model whatever the
// compiler.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "support/models.h"

namespace pwsurv::testing {

// The draws of a random model.
struct Draws {
  std::mt19937 gen;
  explicit Draws(uint32_t seed) : gen(seed) {}
};

// A whole number uniform on lo..hi.
inline int pick(Draws& d, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(d.gen);
}

// A standard normal.
inline double normal(Draws& d) { return std::normal_distribution<double>(0.0, 1.0)(d.gen); }

// What a random model is drawn from; what is left unset draws nothing.
struct RandomPlan {
  int animals = 0, records = 0;
  std::vector<int32_t> fixed;   // the levels of each fixed effect, each drawn uniformly
  int covariates = 0;           // each drawn by `covariate`
  std::vector<int32_t> random;  // the levels of each random effect, each drawn uniformly
  // Animal a's sire and dam (0: unknown); unset, every animal is a founder.
  std::function<std::pair<int, int>(int a, Draws&)> parents;
  // Record i's time (required), whether it is censored (unset: none is),
  // its covariate k's value (k from 1), and its animal (unset: animal i).
  std::function<int(int i, Draws&)> time;
  std::function<bool(int i)> censored;
  std::function<double(int i, int k, Draws&)> covariate;
  std::function<int(int i)> animal;
};

// The pedigree file: "animal sire dam" for every animal.
inline std::string pedigree_text(const RandomPlan& plan, Draws& d) {
  std::string out;
  for (int a = 1; a <= plan.animals; ++a) {
    const auto [sire, dam] = plan.parents ? plan.parents(a, d) : std::pair{0, 0};
    out += std::to_string(a) + " " + std::to_string(sire) + " " + std::to_string(dam) + "\n";
  }
  return out;
}

// The data file: "time event fixed.. covariates.. random.. animal" for every
// record, the covariates as std::to_string writes them.
inline std::string data_text(const RandomPlan& plan, Draws& d) {
  std::string out;
  for (int i = 1; i <= plan.records; ++i) {
    const int time = plan.time(i, d);
    out += std::to_string(time) + (plan.censored && plan.censored(i) ? " 0" : " 1");
    for (int32_t levels : plan.fixed) {
      const int level = pick(d, 1, levels);
      out += " " + std::to_string(level);
    }
    for (int k = 1; k <= plan.covariates; ++k) {
      const double x = plan.covariate(i, k, d);
      out += " " + std::to_string(x);
    }
    for (int32_t levels : plan.random) {
      const int level = pick(d, 1, levels);
      out += " " + std::to_string(level);
    }
    out += " " + std::to_string(plan.animal ? plan.animal(i) : i) + "\n";
  }
  return out;
}

// The parameter file's counts: no change point, no iterations.
inline Config counts_of(const RandomPlan& plan) {
  return counts(plan.animals, plan.records, plan.fixed, plan.covariates, plan.random);
}

// The model drawn from `seed` (its pedigree, then its records) with `nchg`
// change points and 10 iterations.
inline Model random_model(const RandomPlan& plan, uint32_t seed, int nchg = 0) {
  Draws d(seed);
  const std::string pedigree = pedigree_text(plan, d);
  const std::string data = data_text(plan, d);
  Config c = counts_of(plan);
  c.nchg = nchg;
  c.niter = 10;
  return load(c, data, pedigree);
}

}  // namespace pwsurv::testing
