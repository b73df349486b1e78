// The files a run writes, as the driver checks them before touching any:
// the result files of a run of so many chains, whether an input's name is
// one of them, and the outputs a run refuses to start with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "textio/fault.h"

namespace pwsurv {

// The result files a run of `chains` chains writes in `folder`.
std::vector<std::string> result_files(const std::string& folder, size_t chains);

// Whether `name` is, or would be, one of the files that a run writes in the
// output folder `out`: by its name there, or as another name (a link) of one
// that exists.
bool names_a_result_file(const std::string& name, const std::string& out);

// A result file that exists but is not a regular file (a folder, a FIFO, a
// device, or a link to one): a run would block on it, write into it, or fail
// late, so it is refused before anything is touched.
std::optional<Fault> refuse_irregular_outputs(const std::vector<std::string>& paths);

// Standard output or error that is itself one of the result files (`pwsurv
// > sortida`): the screen's lines would be mixed into the file, or go to one
// the run removes.
std::optional<Fault> refuse_screen_into_results(const std::vector<std::string>& paths);

}  // namespace pwsurv
