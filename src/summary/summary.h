// The end-of-run summaries: the deviance information criterion, then the
// predicted times with their mean squared error and correlation.
#pragma once

#include <vector>

#include "model/model.h"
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
// and change points are those of `at`.
FitSummary predict_times(const Model& m, const Chain& c, const PosteriorFit& at);

// The predicted time of a record with relative risk rr from the survival
// curve surv(1..500) (entries past the largest time are 0).
double predicted_time(const std::vector<double>& surv, double rr);

// Mean squared error and correlation from observed times and predictions.
void score_predictions(const std::vector<int32_t>& time, const std::vector<double>& predicted,
                       int ndat, FitSummary& out);

}  // namespace pwsurv
