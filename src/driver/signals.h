// The signals that stop a run. While a StopSignals is alive, the first
// SIGINT (Ctrl-C), SIGTERM or SIGHUP (the terminal closed) asks the run to
// stop after the iteration in
// progress (every chain at the same one), and the run then writes the
// summaries of what it has and ends with 128 + the signal; a signal that
// comes after the last iteration, while the summaries are written, still
// gives that status. A second signal ends the process at once: the
// temporaries of the files being written are removed, one line says that
// the results are incomplete, and the signal ends the process as it would
// by default. A signal the process was started to ignore stays ignored. The
// handlers before it come back when it ends.
#pragma once

#include <array>
#include <csignal>
#include <string>

namespace pwsurv {

class StopSignals {
 public:
  // `program` starts the line written on the second signal.
  explicit StopSignals(const std::string& program);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked the run to stop, 0 while none has.
  static int received();
  // "an interrupt", "SIGTERM" or "SIGHUP", for a message.
  static const char* name(int sig);

 private:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> old_{};
};

}  // namespace pwsurv
