// What the readers of the input files share: a fault or the store's
// capacity as the stop of loading, and the names of a record's fields.
#pragma once

#include <string>

#include "model/model.h"

namespace pwsurv {

inline LoadStop fault_stop(Fault f) { return LoadStop{false, std::move(f), 0}; }
inline LoadStop capacity_stop(const Store& a) { return LoadStop{true, Fault{}, a.nnz}; }

inline std::string rec_field(const char* what, int i) {
  return std::string(what) + " of record " + std::to_string(i);
}
inline std::string rec_field(const char* what, int k, int i) {
  return std::string(what) + " " + std::to_string(k) + " of record " + std::to_string(i);
}

}  // namespace pwsurv
