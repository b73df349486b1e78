// Files opened by name, the trace file, and the capacity pause.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "textio/fault.h"
#include "textio/text_source.h"

namespace pwsurv {

// Opens a file by its (trimmed) name the way every file of the run is opened:
// read/write, else read-only, else write-only; a file that does not exist is
// created empty. Opening never shortens a file. The whole text is read.
std::optional<Fault> load_text_file(const std::string& name, TextSource& out);

// An output file that holds exactly the lines of the current run: it is
// opened (and created) at once, but cut to nothing only when the first line
// is written, so a run that writes no line leaves an existing file unchanged.
class TraceFile {
 public:
  TraceFile() = default;
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  std::optional<Fault> open(const std::string& name);
  void write(std::string_view line) {
    buffer_.append(line);
    if (buffer_.size() >= (1u << 16)) flush();
  }
  std::optional<Fault> flush();

 private:
  std::string name_;
  int fd_ = -1;
  bool written_ = false;
  std::string buffer_;
  std::optional<Fault> error_;
};

// The pause after a capacity overflow: "PAUSE <text>" and the resume prompt on
// `err`, then one answer of at most 3 characters from `in`; "go" LF gives
// "RESUMED". The caller then ends the run normally.
void capacity_pause(std::string_view text, std::FILE* in, std::FILE* err);

}  // namespace pwsurv
