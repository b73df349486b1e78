// Files opened by name, the trace file, and the capacity pause.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "textio/fault.h"
#include "textio/text_source.h"

namespace pwsurv {

// Reads a whole input file by its (trimmed) name. An input is opened
// read-only and never created: a missing file is a fault that says so (and
// `error`, when given, receives the system's error number). A UTF-8
// byte-order mark at the start of the text is dropped.
std::optional<Fault> load_text_file(const std::string& name, TextSource& out, int* error = nullptr);

// The text without a UTF-8 byte-order mark at its start.
std::string_view without_byte_order_mark(std::string_view text);

// An output file that holds exactly the lines of the current run: it is
// opened (and created) at once, read/write, else read-only, else write-only,
// but cut to nothing only when the first line is written, so a run that
// writes no line leaves an existing file unchanged.
class TraceFile {
 public:
  TraceFile() = default;
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  std::optional<Fault> open(const std::string& name);
  // Takes the file's write lock for the whole run, so that a second run in
  // the same folder is refused (a busy fault naming the process that holds
  // it). The system releases the lock when the process ends, however it ends.
  std::optional<Fault> lock();
  void write(std::string_view line) {
    buffer_.append(line);
    if (buffer_.size() >= (1u << 16)) flush();
  }
  std::optional<Fault> flush();

 private:
  std::string name_;
  int fd_ = -1;
  bool written_ = false;
  int read_only_ = 0;  // why the file could be opened for reading only
  std::string buffer_;
  std::optional<Fault> error_;
};

// The pause after a capacity overflow: "PAUSE <text>" and the resume prompt on
// `err`, then one answer of at most 3 characters from `in`; "go" LF gives
// "RESUMED". The caller then ends the run normally.
void capacity_pause(std::string_view text, std::FILE* in, std::FILE* err);

}  // namespace pwsurv
