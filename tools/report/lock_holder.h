// For the tests of the companion programs: another process that holds a
// run's lock on a file, as a run of pwsurv or pwsurv-adaptive holds it on its
// folder's sortida (a write lock over the whole file), under a program name
// of the test's choosing.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace pwsurv::testing {

// A child process that creates `path` if need be, takes the lock and holds
// it until the holder is destroyed; its /proc/PID/comm reads `program`.
class LockHolder {
 public:
  LockHolder(const std::string& path, const char* program) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ < 0) {
      for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
      return;
    }
    if (pid_ == 0) {  // only calls that are safe after fork
      ::close(ready[0]);
      ::close(hold[1]);  // the holder's end: its close is the signal to end
      ::prctl(PR_SET_NAME, program);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
      struct flock want {};
      want.l_type = F_WRLCK;
      want.l_whence = SEEK_SET;
      const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &want) == 0 ? '1' : '0';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      char c;
      while (::read(hold[0], &c, 1) > 0) {  // until the holder closes its end
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char ok = '0';
    holding_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // The child ends, and with it the lock.
  void release() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool holding_ = false;
};

}  // namespace pwsurv::testing
