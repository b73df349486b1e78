// The priors in force in words, one row per group: its name, its prior as a
// prior file states it, and what it means on the hazard's scale, the same
// sentences in the report's page and in the manual. With the defaults:
//   rho         95 % of the prior mass puts rho, the shape of the baseline,
//               between 0.482 and 3.44
//   vara        95 % of the prior mass puts the genetic SD of log hazard
//               (the square root of vara) between 0.189 and 0.909 (vara
//               between 0.0359 and 0.826)
// and a flat group "flat (improper): no information of its own; the data
// alone inform it".
#pragma once

#include <string>
#include <vector>

#include "model/priors.h"

namespace pwsurv {

struct PriorMeaning {
  std::string group;    // rho, lambda, multiplier, fixed, ... (priors_text's order)
  std::string prior;    // "lognormal 0.25 0.5", "flat"
  std::string meaning;  // one sentence, no closing full stop
};

std::vector<PriorMeaning> prior_meanings(const Priors& p);

// A value in a sentence: whole above 100, else 3 significant digits.
std::string readable_number(double x);

}  // namespace pwsurv
