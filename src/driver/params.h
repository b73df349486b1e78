// The parameter file: its 15 items, read in order, and the checks of the
// configuration against the limits of the model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/config.h"
#include "model/model.h"
#include "textio/fault.h"
#include "textio/text_source.h"

namespace pwsurv {

// Reads items 1..15 (11 and 12 only when time-dependent effects are
// declared) into cfg, checking each count as soon as it is read; then derives
// the equation counts and checks the totals. Values left over on an item's
// line (before a comment) are refused or, by `rules`, warned about in
// `warnings` (when given).
std::optional<Fault> read_parameters(TextSource& src, Config& cfg,
                                     const ModelLimits& limits = kLegacyLimits,
                                     Strictness rules = Strictness::warn,
                                     std::vector<std::string>* warnings = nullptr);

}  // namespace pwsurv
