// The end-of-run summaries: the deviance information criterion, then the
// predicted times with their mean squared error and correlation. pwsurv's
// arithmetic (predict_times, predicted_time, score_predictions) is fixed to
// the byte; pwsurv-adaptive's (predict_times_over_range and what follows it)
// covers the data's whole time range and never gives 0/0.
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

// pwsurv-adaptive's times over which a record's time is predicted: the data's
// times 1..T cut into min(T, 500) bins of consecutive integers, of nearly
// equal numbers (one integer each when T <= 500); a bin's midpoint stands for
// its integers.
struct TimeGrid {
  std::vector<double> point;  // each bin's midpoint, increasing
  std::vector<double> count;  // the number of integers in the bin
  std::vector<double> sum;    // their sum (count x midpoint)
};
inline constexpr int kMostPredictionBins = 500;
TimeGrid time_grid(int32_t largest, int bins = kMostPredictionBins);

// The baseline at the posterior means: H(t) over the pieces of `tau` (with
// H(0) = 0), and on the grid.
struct BaselineAtMeans {
  double rho = 0.0, lambda = 0.0;
  std::vector<int32_t> tau;  // 1..nchg+2
  std::vector<double> rhop;  // 1..nchg+1
  double cumulative(double t) const;
};

// The survival-weighted mean time of a record over the grid, in log space:
// with h(b) its cumulative hazard at grid point b (relative risk rr > 0
// apart), log w(b) = -rr h(b), and the weights are exp(-rr (h(b) - min h)),
// so that the largest is 1 and the result is never 0/0:
// sum(grid.sum w) / sum(grid.count w). NaN when some h is NaN, or the
// smallest is infinite.
double predicted_time_over(const TimeGrid& grid, const double* h, double rr);

// The cumulative hazard, without the relative risk, of a record with
// stretches at every grid point, into h: over stretch k, (start[k],
// start[k + 1]], it grows as exp(eta[k]) times the baseline's, the last
// stretch's terms holding on past the record's time. `on_grid` holds the
// baseline's H at the grid points.
void stretched_hazard_on_grid(const TimeGrid& grid, const std::vector<double>& on_grid,
                              const BaselineAtMeans& base, const std::vector<int32_t>& start,
                              const std::vector<double>& eta, std::vector<double>& h);

// pwsurv-adaptive's predictions: every record's time as above over the
// grid of 1..T (T the largest data time), from the baseline and relative
// risks of `at` and, for a record with stretches, their terms at their
// means; then score_predictions_centred. In blocks on `workers` (null: on
// this thread), the same either way.
FitSummary predict_times_over_range(const Model& m, const Chain& c, const PosteriorFit& at,
                                    Workers* workers = nullptr);

// Mean squared error and correlation from centred sums (means first, then
// the sums of products of the deviations from them), so that times on any
// scale give a finite correlation, clamped to [-1, 1]. The correlation is NaN
// for fewer than two records, or when every observed or every predicted time
// is the same; the mean squared error is NaN without records.
void score_predictions_centred(const std::vector<int32_t>& time,
                               const std::vector<double>& predicted, int ndat, FitSummary& out);

}  // namespace pwsurv
