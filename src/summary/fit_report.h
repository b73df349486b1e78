// The end of a whole run: the deviance information criterion and the
// predicted times at chain 1's posterior means, as the three screen lines,
// with the warnings that say why a summary cannot be given, or the numerical
// stop when the model at the means cannot be evaluated.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "model/model.h"
#include "parallel/workers.h"
#include "sampler/chain.h"
#include "summary/summary.h"
#include "textio/fault.h"

namespace pwsurv {

struct FitReport {
  double dic = 0.0;  // NaN where pwsurv-adaptive cannot give it
  FitSummary fit;    // one prediction per record (1..ndat), MSE, correlation
  // The screen's three lines, each ending in LF: the DIC alone, " MSE:" and
  // " Correlacio: ", free-format.
  std::string screen;
  std::vector<std::string> warnings;  // without the program's name
};

// Why a chain lies far out in rho and vara, from the colon on: the tail
// without end that flat priors on rho and vara leave, or far into the tail
// that only proper priors hold; " and its means lie there" when `means` (the
// check of the posterior means), and the records and events that fail to
// hold it. The numerical stop after an iteration and the end of a run's fit
// name it alike.
std::string tail_reason(const Model& m, bool means);

// Both programs stop (FaultKind::numerical) when the relative risk of some
// record at the posterior means is 0 or not finite, naming the record, the
// value and a likely cause.
//
// pwsurv (adaptive false): deviance_information, predict_times and
// score_predictions, the lines as they have always been, NaN and Infinity
// included; a warning says why a summary is not finite, and one that the
// predictions cover only the times 1..500 when the data's times run further.
//
// pwsurv-adaptive: deviance_information and predict_times_over_range. With
// iterations after burn-in, a DIC or a prediction that is not finite stops
// the run too, and so do posterior means that lie far from every draw (the
// data log-likelihood there far below its mean over the draws: a few draws
// in a tail of the posterior outweigh the others), of which pwsurv warns. A
// summary that cannot be computed (no iterations after burn-in: none of the
// three; one record, or every observed or every predicted time the same: the
// correlation) shows as NA, with a warning that says why. The predictions
// run on `workers` (null: this thread).
std::variant<FitReport, Fault> end_of_run_fit(const Model& m, const Chain& c, bool adaptive,
                                              Workers* workers = nullptr);

}  // namespace pwsurv
