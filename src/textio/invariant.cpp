#include "textio/invariant.h"

#include <string_view>
#include <utility>

namespace pwsurv {

Fault internal_fault(std::string what, std::source_location where) {
  // The path from the source tree's src/ or tools/ on (the compiler may give
  // it whole, from the machine that built the program); else its last part.
  std::string_view file = where.file_name();
  size_t from = std::string_view::npos;
  for (std::string_view top : {"/src/", "/tools/"}) {
    const size_t at = file.rfind(top);
    if (at != std::string_view::npos && (from == std::string_view::npos || at > from)) from = at;
  }
  if (from != std::string_view::npos)
    file.remove_prefix(from + 1);
  else if (const size_t slash = file.rfind('/'); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  return Fault{std::string(file), static_cast<int>(where.line()), std::move(what),
               FaultKind::internal};
}

}  // namespace pwsurv
