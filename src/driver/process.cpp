#include "driver/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace pwsurv {

namespace {

// Puts /dev/null on descriptor `fd` when it is closed; true when it was.
bool reopen_if_closed(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0 && null != fd) {
    ::dup2(null, fd);
    ::close(null);
  }
  return true;
}

}  // namespace

StandardStreams prepare_process() {
  StandardStreams s;
  // In order: /dev/null opened for descriptor 0 lands on 0, and so on.
  s.in_closed = reopen_if_closed(0);
  s.out_closed = reopen_if_closed(1);
  s.err_closed = reopen_if_closed(2);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // Under an address-space limit, each thread's own malloc arena (64 MB of
  // address space reserved apiece) would take the room the run needs: the
  // threads share two instead.
  struct rlimit as {};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
    ::mallopt(M_ARENA_MAX, kArenasUnderLimit);
  return s;
}

}  // namespace pwsurv
