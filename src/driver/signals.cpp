#include "driver/signals.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "textio/files.h"
#include "textio/whole_files.h"

namespace pwsurv {

namespace {

// A signal handler can reach only process-wide state: the signal received,
// and the line it writes on a second signal, made before any signal can come.
std::atomic<int> stop_signal{0};
char at_once_line[256];
size_t at_once_length = 0;

extern "C" void on_stop_signal(int sig) {
  if (stop_signal.exchange(sig) != 0) {
    remove_pending_temporaries();
    if (at_once_length > 0) {
      const ssize_t ignored = ::write(2, at_once_line, at_once_length);
      (void)ignored;
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
}

}  // namespace

StopSignals::StopSignals(const std::string& program) {
  stop_signal = 0;
  const std::string line = program +
                           ": stopped at once by a second signal; the results of this run are "
                           "incomplete\n";
  at_once_length = std::min(line.size(), sizeof at_once_line);
  std::memcpy(at_once_line, line.data(), at_once_length);
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t k = 0; k < kSignals.size(); ++k) {
    // A signal the process was started to ignore (nohup, a background job
    // of a script) stays ignored.
    sigaction(kSignals[k], nullptr, &old_[k]);
    if (old_[k].sa_handler != SIG_IGN) sigaction(kSignals[k], &sa, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (size_t k = 0; k < kSignals.size(); ++k) sigaction(kSignals[k], &old_[k], nullptr);
}

const char* StopSignals::name(int sig) {
  return sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "an interrupt";
}

int StopSignals::received() { return stop_signal.load(); }

}  // namespace pwsurv
