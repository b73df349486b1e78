// Standard output as the run writes it: buffered in memory and written out
// in large blocks. The first write that fails is kept, and nothing is written
// after it.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "textio/fault.h"

namespace pwsurv {

struct Screen {
  std::FILE* f;
  std::string buf;
  std::optional<Fault> fault;
  void write(std::string_view s) {
    buf.append(s);
    if (buf.size() >= (1u << 16)) flush();
  }
  bool flush() {
    if (!fault && !buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size())
      fault = Fault{"standard output", 0, std::string("cannot write: ") + std::strerror(errno),
                    FaultKind::write};
    if (!fault && std::fflush(f) != 0)
      fault = Fault{"standard output", 0, std::string("cannot write: ") + std::strerror(errno),
                    FaultKind::write};
    buf.clear();
    return !fault;
  }
};

}  // namespace pwsurv
