// pwsurv's tables for its fast updates: every quantity that depends on a
// time value only (powers, cumulative hazards, logarithms) computed once per
// distinct record time, and the cumulative hazards kept while the baseline
// is fixed.
#pragma once

#include <cstdint>
#include <vector>

#include "model/model.h"
#include "sampler/baseline.h"
#include "sampler/chain.h"

namespace pwsurv::legacy {

struct Tables {
  bool ready = false;
  std::vector<double> times;      // distinct record times, ascending
  std::vector<int32_t> tix;       // record -> index into times
  std::vector<double> tpow;       // t^rho at the current rho
  std::vector<double> tpow_new;   // t^rho at a proposed rho
  Baseline cur, prop;             // the current baseline, and a proposed one
  std::vector<double> log_rr;     // log of each record's relative risk
  std::vector<double> rr_new;     // relative risks at a proposal, per row element
  std::vector<double> scratch;    // per distinct time
  std::vector<int64_t> diagonal;  // position of (a, a) in animal row a, -1 if absent
  std::vector<double> log_tl;     // log(t * lambda) per distinct time ...
  double log_tl_lambda = -1.0;    // ... for this lambda (-1: not yet formed)
};

// Builds the tables and the current baseline from the chain's state.
void prepare(const Model& m, const Chain& c, Tables& t);

// The baseline at the chain's current values into t.cur.
void current_baseline(const Model& m, const Chain& c, Tables& t);

}  // namespace pwsurv::legacy
