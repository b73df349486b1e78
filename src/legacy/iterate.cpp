/*
 * Binds the table-based updates to one chain's tables and hands them to the sweep. The tables are
 * built at the first call only; after that the updates keep them in step with the chain, so code
 * that changes the chain elsewhere must clear t.ready.
 */
#include "legacy/iterate.h"

#include "legacy/sweep.h"
#include "legacy/updates.h"

namespace pwsurv::legacy {

namespace {

// The fast updates as the sweep takes them.
struct FastUpdates {
  // References only: the object lives for a single sweep call.
  const Model& m;
  Tables& t;
  const Widths& w;
  bool rho(Chain& c) const { return update_rho(m, c, t, w); }
  bool lambda(Chain& c) const { return update_lambda(m, c, t, w); }
  bool rhop(Chain& c, int k) const { return update_rhop(m, c, t, w, k); }
  bool tau(Chain& c, int k) const { return update_tau(m, c, t, w, k); }
  bool effect(Chain& c, int j) const { return update_effect(m, c, t, w, j); }
  bool animal(Chain& c, int a) const { return update_animal(m, c, t, w, a); }
  double data_loglik(const Chain& c) const { return legacy::data_loglik(m, c, t); }
};

}  // namespace

std::optional<Fault> iterate(const Model& m, Chain& c, Tables& t, KissState& kiss, const Widths& w,
                             Acceptance& taken) {
  if (!t.ready) prepare(m, c, t);
  return sweep(m, c, kiss, FastUpdates{m, t, w}, taken);
}

}  // namespace pwsurv::legacy
