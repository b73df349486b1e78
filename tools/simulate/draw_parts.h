// The pieces of drawing a data set that its files share: the draw itself
// (draw.cpp), the time-dependent effects (draw_timedep.cpp) and the options
// blamed for a time beyond what pwsurv reads (blame_time.cpp).
#pragma once

#include <optional>
#include <vector>

#include "simulate_parts.h"

namespace pwsurv::simulate {

// The parts of one record's linear predictor.
struct Predictor {
  double genetic = 0, fixed = 0, cov = 0, random = 0;
  double sum() const { return genetic + fixed + cov + random; }
};

// Whether a drawn time, rounded up to a whole one, is one that pwsurv reads.
bool time_fits(double t);

// The censoring rate that censors the fraction `target` on average over the
// event times `times`, with follow-up ending at `follow_up` (0: none); 0 when
// the follow-up alone censors that much already.
double solve_censoring_rate(const std::vector<double>& times, double target, double follow_up);

// The censoring time of a record from its Exp(1) draw: exponential at rate
// `rate` (none at rate 0), cut at the end of follow-up.
double censoring_time(const Options& o, double draw, double rate);

// The fault of record `r`'s event time beyond the largest that pwsurv reads
// (drawn from the exponential draw `e` with predictor `eta`): the options the
// user gave whose default alone brings it within range, or all of them.
Fault blame_long_time(const Options& o, const Truth& truth, const Record& r, const Predictor& eta,
                      double e);

// The same when the time without its time-dependent terms is within range:
// the time-dependent truth the user gave.
Fault blame_timedep(const Options& o);

// The time-dependent truth: the effects as stated, the random levels drawn.
void draw_timedep_effects(const Options& o, Rng& rng, Truth& truth);

// The chance of a random change at each whole time that gives the changes
// per record and effect asked for, from trial draws with their own generator.
double timedep_change_chance(const Options& o, const Truth& truth, const std::vector<double>& eta,
                             const std::vector<double>& exp_draw,
                             const std::vector<double>& censor_draw);

// Each record's time-dependent values and its event time drawn together
// (the first event_time.size() records); the rows of tdep.txt into `rows`
// when given.
void draw_timedep_times(const Options& o, Rng& rng, const Truth& truth, double chance,
                        const std::vector<double>& eta, const std::vector<double>& exp_draw,
                        std::vector<double>& event_time, std::vector<TimedepRow>* rows);

// Keeps the rows of tdep.txt that start before their record's time, each
// record's in the order of effect and time.
void trim_timedep(Dataset& d);

}  // namespace pwsurv::simulate
