// The reader of an index base (pwsurv-adaptive's --index-base): the animals
// whose mean is 100 on the breeders' index (summary/breeders_index.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "textio/fault.h"
#include "textio/text_source.h"

namespace pwsurv {

// The animals of an index base from a file's text: animal codes separated by
// blanks, tabs, commas or line ends, each in 1..nanim and given once; a file
// that lists none is refused.
std::optional<Fault> read_index_base(const TextSource& src, int32_t nanim,
                                     std::vector<int32_t>& animals);

}  // namespace pwsurv
