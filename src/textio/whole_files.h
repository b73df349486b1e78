// Files written whole: never seen half-written, a set of them all or none,
// and the temporaries on the way removable from a signal handler.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "textio/fault.h"

namespace pwsurv {

// How a whole file is written over what stands at its path, and how its
// faults say so.
struct WholeFileRules {
  // The words before the reason in a fault's message.
  std::string_view cannot = "cannot write the file: ";
  // What stands at the path and is not a regular file (a device, a pipe, a
  // folder, or a link to one) is written directly, as a shell's redirection
  // writes it, instead of being refused; a FIFO only when a process reads it
  // (else the reason is "no process reads the FIFO"), so that the write never
  // waits for a reader. For write_whole_file alone.
  bool in_place = false;
  // Through a link, the file the link reaches is replaced, not the link; and
  // a file that is replaced keeps its permissions.
  bool through_links = false;
};

// Writes a whole file so that it is never seen half-written: `write` fills a
// temporary file beside it (created new, never an existing file, nor one
// reached through a link), which replaces the file only when every write,
// its flush to the disk and the close succeeded. `write` returns false when a write failed (errno
// says why). A fault of the write kind names the file and the reason; a file of that name that is
// not a regular file (a folder, a pipe, a device, or a link to one) is such a fault, and is neither
// opened nor replaced (unless `rules` writes it in place). An exception thrown by `write`
// (std::bad_alloc, say) removes the temporary and goes on up.
std::optional<Fault> write_whole_file(const std::string& path,
                                      const std::function<bool(std::FILE*)>& write,
                                      const WholeFileRules& rules = {});

// One file of a set written whole: where it goes and what fills it (as
// write_whole_file's `write`).
struct WholeFile {
  std::string path;
  std::function<bool(std::FILE*)> write;
};

// Writes a set of files all or none: each is filled under a temporary name
// as write_whole_file does, one after the other, and only once all of them
// are complete are they renamed into place. When any write fails, or a
// `write` throws, every temporary is removed and none of the files appears
// (a rename that fails takes back the ones done before it); the fault comes
// back, the exception goes on up.
std::optional<Fault> write_whole_files(std::span<const WholeFile> files,
                                       const WholeFileRules& rules = {});

// A `write` for write_whole_file that writes `text` (which outlives it).
std::function<bool(std::FILE*)> writes_text(std::string_view text);

// Removes every temporary file that write_whole_file (or the summary set) is writing: for a signal
// handler that ends the process at once. Async-signal-safe: only unlink(2).
void remove_pending_temporaries() noexcept;

}  // namespace pwsurv
