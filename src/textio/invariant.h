// What the program guarantees of its own structures, as against what it
// checks of its input: a broken invariant is a bug in the program, not a
// fault of the user's files, and is carried up as a Fault of kind internal
// (exit status 70), which the place that reports the run's faults prints as
// an internal error naming the source line that found it (textio/fault.h).
//
//   if (auto f = invariant(begin <= end, "a block ends before it starts")) return f;
//   if (!sorted) return internal_fault("row " + std::to_string(r) + " is out of order");
//
// The checks run where a structure is built, once, never per iteration.
#pragma once

#include <optional>
#include <source_location>
#include <string>

#include "textio/fault.h"

namespace pwsurv {

// The fault of a broken invariant: `what` says which, `where` (the caller's
// line by default) where it was found.
Fault internal_fault(std::string what,
                     std::source_location where = std::source_location::current());

// None when `holds`; otherwise internal_fault(what, where).
inline std::optional<Fault> invariant(
    bool holds, const char* what, std::source_location where = std::source_location::current()) {
  if (holds) return std::nullopt;
  return internal_fault(what, where);
}

}  // namespace pwsurv
