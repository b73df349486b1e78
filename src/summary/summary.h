// The end-of-run summaries: the deviance information criterion, then the
// predicted times with their mean squared error and correlation.
#pragma once

#include <vector>

#include "model/model.h"
#include "sampler/chain.h"

namespace pwsurv {

// Sets the relative risks and the change points to the posterior means (the
// change points truncated toward zero) and returns DIC = 2 L* - 4 llm, L*
// being the data log-likelihood at the posterior means.
double deviance_information(const Model& m, Chain& c);

struct FitSummary {
  double mse = 0.0;
  double correlation = 0.0;
  std::vector<double> predicted;  // 1..ndat
};

// The baseline survival curve at the posterior means and, for every record,
// the survival-weighted mean of the times 1..500; then the mean squared error
// and the correlation of observed and predicted times. Runs after
// deviance_information(), whose relative risks and change points it uses.
FitSummary predict_times(const Model& m, const Chain& c);

// The predicted time of a record with relative risk rr from the survival
// curve surv(1..500) (entries past the largest time are 0).
double predicted_time(const std::vector<double>& surv, double rr);

// Mean squared error and correlation from observed times and predictions.
void score_predictions(const std::vector<int32_t>& time, const std::vector<double>& predicted,
                       int ndat, FitSummary& out);

}  // namespace pwsurv
