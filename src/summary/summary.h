// The end-of-run summaries: the deviance information criterion, then the
// predicted times with their mean squared error and correlation.
#pragma once

#include <vector>

#include "model/model.h"
#include "parallel/workers.h"
#include "sampler/chain.h"

namespace pwsurv {

// The model at the posterior means, and the deviance information criterion
// computed there.
struct PosteriorFit {
  std::vector<double> rr;    // 1..ndat: each record's relative risk at the mean solutions
  std::vector<int32_t> tau;  // 1..nchg+2: the change points' means, truncated toward zero
  double dic = 0.0;          // 2 L* - 4 llm, L* the data log-likelihood at the means
};

// The relative risks and change points at the posterior means of the chain,
// and DIC there. The chain is left as it is.
PosteriorFit deviance_information(const Model& m, const Chain& c);

struct FitSummary {
  double mse = 0.0;
  double correlation = 0.0;
  std::vector<double> predicted;  // 1..ndat
};

// The baseline survival curve at the posterior means and, for every record,
// the survival-weighted mean of the times 1..500; then the mean squared error
// and the correlation of observed and predicted times. The relative risks
// and change points are those of `at`; a record with time-dependent
// stretches takes their terms (predicted_time_stretched). The records' times
// are predicted in blocks on `workers` (null: on this thread); each is
// computed on its own, so the result is the same either way.
FitSummary predict_times(const Model& m, const Chain& c, const PosteriorFit& at,
                         Workers* workers = nullptr);

// The predicted time of a record with relative risk rr from the survival
// curve surv(1..500) (entries past the largest time are 0).
double predicted_time(const std::vector<double>& surv, double rr);

// pwsurv-adaptive's time-dependent terms of record i at their posterior
// means: its stretches' starts then its time in `start`, their terms in
// `eta`. False for a record without stretches (or a run without them).
bool stretches_at_means(const Model& m, const Chain& c, int i, std::vector<int32_t>& start,
                        std::vector<double>& eta);

// The same prediction for a record with stretches: its survival at t is
// exp(-rr sum over its stretches of exp(eta) (H(end) - H(start)) up to t),
// the last stretch's terms holding on past the record's time; `cumulative`
// holds the baseline's H(0..500), the times up to `last` counted.
double predicted_time_stretched(const std::vector<double>& cumulative, int32_t last, double rr,
                                const std::vector<int32_t>& start, const std::vector<double>& eta);

// Mean squared error and correlation from observed times and predictions.
void score_predictions(const std::vector<int32_t>& time, const std::vector<double>& predicted,
                       int ndat, FitSummary& out);

}  // namespace pwsurv
