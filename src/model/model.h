// The model as loaded from the input files: configuration, record arrays and
// the sparse store.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/config.h"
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

struct Model {
  Config cfg;
  Records rec;
  Store a;
  // What the readers noticed and let pass: one line each, without the
  // program's name, which the driver puts in front.
  std::vector<std::string> warnings;
};

// What ends loading early: a fault in the input (status 2), or the store's
// capacity overflowing (the capacity stop, status 0).
struct LoadStop {
  bool capacity = false;
  Fault fault;           // when !capacity
  int64_t count = 0;     // when capacity: the element count that overflowed
};

// Clears the record bookkeeping for the derived counts (run this after
// derive_counts()).
void prepare_records(Model& m);

// Each reader reads its whole file from `src` and links its records.
std::optional<LoadStop> read_data(Model& m, TextSource& src);

// How the pedigree reader treats a parent given in both roles (as sire and
// dam of one animal, or the sire of one and the dam of another): a warning,
// keeping the terms as read (pwsurv, whose recorded runs hold such
// pedigrees), or a fault.
enum class ParentRoles { warn, refuse };
std::optional<LoadStop> read_pedigree(Model& m, TextSource& src,
                                      ParentRoles roles = ParentRoles::warn);
std::optional<LoadStop> read_timedep(Model& m, TextSource& src);

}  // namespace pwsurv
