// Whether a run is going in a folder, as seen from another program: a run of
// pwsurv or pwsurv-adaptive holds a write lock over the whole of its folder's
// trace file `sortida` from its start to its end (TraceFile::lock), and the
// system drops the lock when the run's process ends, however it ends.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace pwsurv {

// The process that holds a lock, for a message: "process 1234,
// pwsurv-adaptive" (the program's name from /proc/PID/comm), or "process
// 1234" when its name cannot be read; "another process" when the lock names
// none.
std::string lock_holder(pid_t pid);

// "a run (process 1234, pwsurv-adaptive)" when another process holds a write
// lock on the file `sortida_path`; nullopt when none does, when the file does
// not exist, or when it cannot be opened for reading. No lock is taken: the
// file is opened read-only, asked, and closed. Closing a file drops every
// fcntl lock the calling process holds on it, so a process that holds the
// lock itself must not ask (it would learn nothing: a process never
// conflicts with its own lock).
std::optional<std::string> run_in_progress(const std::string& sortida_path);

}  // namespace pwsurv
