#include "textio/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace pwsurv {

std::string lock_holder(pid_t pid) {
  if (pid <= 0) return "another process";  // a lock of no process (an open file's own)
  std::string who = "process " + std::to_string(pid);
  std::string program;
  if (std::FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, comm)) program = buf;
    std::fclose(comm);
    while (!program.empty() && program.back() == '\n') program.pop_back();
  }
  return program.empty() ? who : who + ", " + program;
}

std::optional<std::string> run_in_progress(const std::string& sortida_path) {
  // Non-blocking, so that a pipe of that name does not wait for a writer;
  // no controlling terminal from a terminal device of that name.
  const int fd = ::open(sortida_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct flock held {};
  held.l_type = F_WRLCK;  // asks for any lock that would stand in the way of a run's
  held.l_whence = SEEK_SET;
  held.l_start = 0;
  held.l_len = 0;  // the whole file
  const bool asked = ::fcntl(fd, F_GETLK, &held) == 0;
  ::close(fd);
  if (!asked || held.l_type != F_WRLCK) return std::nullopt;
  return "a run (" + lock_holder(held.l_pid) + ")";
}

}  // namespace pwsurv
