// The model as loaded from the input files: configuration, record arrays and
// the sparse store.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/config.h"
#include "model/priors.h"
#include "model/store.h"
#include "textio/fault.h"
#include "textio/text_source.h"

namespace pwsurv {

struct Records {
  // 1-based, ndat + 1 entries.
  std::vector<int32_t> time;   // dat(i,1)
  std::vector<int32_t> event;  // dat(i,2): 1 observed, 0 censored
  std::vector<int32_t> iden;   // animal of record i
  std::vector<int32_t> loc;    // record of animal a (0 if none), nanim + 1 entries
  int32_t largest_time = 0;    // the largest time of all records
  // Time-dependent records, 1-based.
  std::vector<std::array<int32_t, 3>> tdep;
  std::vector<double> tdepn;
};

// pwsurv-adaptive's reading of the time-dependent file: each line gives a
// record the value of one time-dependent effect from a time on, until the
// record's next line for that effect or the end of the record's time.
struct TimedepEntry {
  int32_t effect = 0;  // 1..ntdf (fixed), ntdf+1..ntdf+ntdc (covariates), then random
  int32_t from = 0;    // the time from which it holds; 0 from the start
  double value = 0.0;  // a class effect's level, or a covariate's value
  int line = 0;        // the file's line, for messages
};
struct Timedep {
  // By record, then effect, then time: record i's entries are
  // entries[first[i]] .. entries[first[i + 1] - 1] (first has ndat + 2 entries).
  std::vector<TimedepEntry> entries;
  std::vector<int64_t> first;
};

// The stretches of a record's time over which its time-dependent values stay
// the same: stretch k runs over (start[k], start[k + 1]] with start[0] = 0
// and the last ending at the record's time; value[k][e - 1] is effect e's
// value on it (a covariate without an entry yet counts as 0).
struct Stretches {
  std::vector<int32_t> start;
  int32_t end = 0;  // the record's time
  std::vector<std::vector<double>> value;
};
Stretches stretches_of(const Config& cfg, const Records& rec, const Timedep& td, int32_t record);

// The time-dependent parameters fitted by pwsurv-adaptive, 1-based: the
// fixed effects' levels (effect e's level L at the sum of ntdlev(1..e-1) + L),
// the covariates' coefficients, then the random effects' levels.
int32_t timedep_parameter_count(const Config& cfg);
// The parameter of effect e (numbered as in the file) at level `level`; a
// covariate's coefficient whatever `level` is.
int32_t timedep_parameter(const Config& cfg, int32_t effect, int32_t level);
// The names of the parameters (tdfixed[e][L], tdcov[c], tdrandom[k][L], with
// e, c and k counted within each kind), 1-based ("" at 0).
std::vector<std::string> timedep_parameter_names(const Config& cfg);
// The random effect (1..ntdr) of parameter p, 0 for a fixed level or a
// covariate.
int32_t timedep_random_of(const Config& cfg, int32_t p);

struct Model {
  Config cfg;
  Records rec;
  Store a;
  Timedep td;  // pwsurv-adaptive's reading of the time-dependent file
  // The priors (model/priors.h): flat, as pwsurv's, unless pwsurv-adaptive's
  // driver sets its own; pwsurv's sampler reads none of them.
  Priors priors;
  // What the readers noticed and let pass: one line each, without the
  // program's name, which the driver puts in front.
  std::vector<std::string> warnings;
};

// What ends loading early: a fault in the input (status 2), or the store's
// capacity overflowing (the capacity stop, status 0).
struct LoadStop {
  bool capacity = false;
  Fault fault;        // when !capacity
  int64_t count = 0;  // when capacity: the element count that overflowed
};

// Clears the record bookkeeping for the derived counts (run this after
// derive_counts()).
void prepare_records(Model& m);

// How a reader treats values left over on the line where a record ends (a
// decimal comma, a field too many, a short line that the record fills from
// the next): pwsurv warns once per file, its recorded runs may hold such
// lines; pwsurv-adaptive refuses the record. Everything else is read alike:
// a parent given in both roles (as sire and dam of one animal, or the sire
// of one and the dam of another) is warned about and its relationship terms
// formed as read, since A^-1 does not depend on the sexes.
enum class Strictness { warn, refuse };

// Each reader reads its whole file from `src` and links its records; what it
// lets pass goes to m.warnings.
std::optional<LoadStop> read_data(Model& m, TextSource& src, Strictness rules = Strictness::warn);
std::optional<LoadStop> read_pedigree(Model& m, TextSource& src,
                                      Strictness rules = Strictness::warn);
std::optional<LoadStop> read_timedep(Model& m, TextSource& src,
                                     Strictness rules = Strictness::warn);

// The warnings about the data once every file is read (read_data leaves
// them to this, since time-dependent levels count too): a level of a class
// effect that no record carries, a fixed level whose records have no event,
// a covariate that is the same on every record, and covariate values so
// large that a coefficient of 0.01 moves a risk by more than a factor e^10.
// `data_file` and `timedep_file` name the files for the warnings.
void warn_about_levels(Model& m, const std::string& data_file, const std::string& timedep_file);

// pwsurv-adaptive's reading of the same file into m.td: the third value is
// the time from which the entry holds (0 or 1: from the start), the fourth a
// class effect's level (a whole number; level 1 of a fixed effect is its
// reference) or a covariate's value. Refused: a record, effect, level or
// time out of range; a covariate's value that is not a finite
// single-precision number; values left over on a line; an entry at or after
// its record's time; two entries of a record and effect from the same time;
// a record without an entry for a class effect from its start.
std::optional<LoadStop> read_timedep_stretches(Model& m, TextSource& src);

}  // namespace pwsurv
