// pwsurv's fast updates: the same draws, the same operations and the same
// results to the bit as the straightforward ones (bench/reference), each
// sum over the records in record order, the cumulative hazards read from
// the tables (legacy/tables.h).
#pragma once

#include "legacy/tables.h"
#include "model/model.h"
#include "sampler/chain.h"

namespace pwsurv::legacy {

// Each returns true when the proposal was taken.
bool update_rho(const Model& m, Chain& c, Tables& t, const Widths& w);
bool update_lambda(const Model& m, Chain& c, Tables& t, const Widths& w);
bool update_rhop(const Model& m, Chain& c, Tables& t, const Widths& w, int k);
bool update_tau(const Model& m, Chain& c, Tables& t, const Widths& w, int k);
bool update_effect(const Model& m, Chain& c, Tables& t, const Widths& w, int j);
bool update_animal(const Model& m, Chain& c, Tables& t, const Widths& w, int a);

// The data log-likelihood at the chain's values.
double data_loglik(const Model& m, const Chain& c, Tables& t);

}  // namespace pwsurv::legacy
