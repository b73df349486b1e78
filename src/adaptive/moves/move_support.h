// What the joint moves share: the records' totals that several of them read,
// the blocked sums over records, and the step that takes a proposed shape.
//
// The moves' sums over records and store rows run in blocks on the chain's
// threads (f.workers), their partial sums added in block order
// (parallel/blocks.h): the same on any number of threads.
#pragma once

#include <cstdint>

#include "adaptive/sweep/sweep.h"
#include "model/model.h"
#include "parallel/blocks.h"
#include "sampler/chain.h"

namespace pwsurv {

// Fixed by the records: set once per chain (start_record_totals).
struct RecordTotals {
  double log_tref = 0.0;      // log of the reference time: the mean log event time
  double events = 0.0;        // sum of the event codes
  double events_log_t = 0.0;  // sum of event code times log(time)
};

void start_record_totals(const Model& m, RecordTotals& t);

// The animals whose relatives' values are fetched into cache ahead of a sum
// over their rows of A^-1 (on a large pedigree the relatives lie anywhere).
inline constexpr int64_t kAnimalsAhead = 8;

template <int N, class Part>
Lanes<N> over_records(const Model& m, const SweepTables& f, Part&& part) {
  return blocked_sum<Lanes<N>>(f.workers, 1, m.cfg.ndat + 1, part);
}
template <class Body>
void each_record(const Model& m, const SweepTables& f, Body&& body) {
  blocked_for(f.workers, 1, m.cfg.ndat + 1, body);
}

// t^rho' for every distinct time, into f.tpow_new (as e^(rho' log t)).
void proposed_time_powers(SweepTables& f, double rho_new);

// lambda' that keeps the baseline cumulative hazard at the reference time
// when rho goes to rho': (lambda' t_ref)^rho' = (lambda t_ref)^rho.
double lambda_following(const RecordTotals& t, double rho, double lambda, double rho_new);

// Takes a proposed rho and lambda whose baseline (with t^rho) the fast tables
// hold as their proposal.
void adopt_shape(Chain& c, SweepTables& f, double rho_new, double lambda_new);

// The fast tables' baseline from the chain's rho, lambda, change points and
// multipliers (after a move that changed lambda or a change point).
void refresh_baseline(const Model& m, const Chain& c, SweepTables& f);

}  // namespace pwsurv
