#include "textio/invariant.h"

#include <string_view>
#include <utility>

namespace pwsurv {

namespace {

// A source file's path from the tree's src/ or tools/ on, as the compiler
// may give it whole (from the machine that built the program); a file
// outside both, by its last part.
std::string_view from_tree_top(std::string_view file) {
  if (file.starts_with("src/") || file.starts_with("tools/")) return file;
  size_t from = std::string_view::npos;
  for (std::string_view top : {"/src/", "/tools/"}) {
    const size_t at = file.rfind(top);
    if (at != std::string_view::npos && (from == std::string_view::npos || at > from)) from = at;
  }
  if (from == std::string_view::npos) from = file.rfind('/');
  return from == std::string_view::npos ? file : file.substr(from + 1);
}

}  // namespace

Fault internal_fault(std::string what, std::source_location where) {
  return Fault{std::string(from_tree_top(where.file_name())), static_cast<int>(where.line()),
               std::move(what), FaultKind::internal};
}

}  // namespace pwsurv
