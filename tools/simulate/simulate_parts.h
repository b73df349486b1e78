// The pieces of pwsurv-simulate that its files share: pwsurv's limits, the
// generator, number formats, and the truth each option stands for.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/config.h"
#include "random/portable.h"
#include "simulate.h"

namespace pwsurv::simulate {

// pwsurv reads times up to the largest 32-bit integer.
inline constexpr int64_t kMaxTime = std::numeric_limits<int32_t>::max();

// pwsurv's change-point update keeps more than 50 units between neighbours;
// we ask for a little more so that its first moves have room.
inline constexpr int64_t kChangePointRoom = 60;

inline constexpr double kFounderShare = 0.25;  // first block of the pedigree
inline constexpr double kSireShare = 0.2;      // males that become sire candidates

using Rng = PortableRng;

// Number formats: %.17g; as the user would have typed it (%.6g); covariate
// values with three decimals (the truth uses the value as written).
std::string format_g17(double x);
std::string format_short(double x);
double round3(double x);
std::string format_cov(double x);

// Counts and the truth's values for each option, defaults filled in.
int64_t fixed_equations(const Options& o);
int64_t random_equations(const Options& o);
bool has_timedep(const Options& o);
int timedep_effects(const Options& o);
int changing_effects(const Options& o);
// The levels after the first of each class effect: the equations of a fixed
// effect, whose first level is the reference.
int64_t reference_free_levels(const std::vector<int>& levels);
// The mean number of random changes per record and effect asked for, directly
// or through --td-records.
double td_changes_of(const Options& o);
std::vector<double> multipliers_of(const Options& o);
std::vector<double> covariate_effects_of(const Options& o);
std::vector<double> varr_of(const Options& o);
// fixed[e][L] for L = 1..levels, level 1 being the reference (0).
std::vector<std::vector<double>> fixed_effects_of(const Options& o);
// The same for the time-dependent effects.
std::vector<std::vector<double>> td_fixed_effects_of(const Options& o);
std::vector<double> td_covariate_effects_of(const Options& o);
std::vector<double> td_varr_of(const Options& o);

// The baseline hazard the options describe, default change times and
// multipliers filled in.
TrueBaseline baseline_of(const Options& o);

// A data set whose change points pwsurv's sampler could not start or move:
// what was found, and the general advice (with the punctuation that joins it
// on).
struct NoRoom {
  std::string finding, hint;
  std::string text() const { return finding + hint; }
};

// Draws a whole data set as simulate() does; a failed change-point check
// comes back as the fault "change points" with `no_room` set, not yet
// blamed on an option.
std::variant<Dataset, Fault> draw_dataset(const Options& o, std::optional<NoRoom>& no_room);

// The fault of a failed change-point check, named after the options the
// user gave (of the truth, the censoring and the follow-up) that alone, put
// back to their defaults, let the set be drawn, each with what was expected;
// when no single one does, "change points" with the general advice.
Fault blame_no_room(const Options& o, const NoRoom& no_room);

}  // namespace pwsurv::simulate
