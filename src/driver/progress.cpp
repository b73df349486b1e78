/*
 * Prints a throttled progress line on standard error: at() measures speed from its first call, and
 * done() ends the line left open on a terminal.
 */
#include "driver/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pwsurv {

namespace {

// The floors keep units from rounding up: 119 s gives 1 min 59 s, and 3725 s gives 1 h 02 min.
std::string duration(double s) {
  char buf[32];
  if (s < 60)
    std::snprintf(buf, sizeof buf, "%.0f s", s);
  else if (s < 3600)
    std::snprintf(buf, sizeof buf, "%.0f min %02.0f s", std::floor(s / 60), std::fmod(s, 60));
  else
    std::snprintf(buf, sizeof buf, "%.0f h %02.0f min", std::floor(s / 3600),
                  std::floor(std::fmod(s, 3600) / 60));
  return buf;
}

}  // namespace

Progress::Progress(const std::string& program, int64_t total, int64_t burn_in)
    : program_(program), total_(total), burn_in_(burn_in), tty_(::isatty(2) != 0) {}

void Progress::at(int64_t iter) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < (tty_ ? std::chrono::milliseconds(500) : std::chrono::seconds(10))) return;
  if (!started_) {  // the first call only starts the clock
    started_ = true;
    start_ = last_ = now;
    from_ = iter;
    return;
  }
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // From iteration 1 to 501 in 10 s is 50 per second, so a total of 2001 leaves 30 s.
  const double rate = seconds > 0 ? static_cast<double>(iter - from_) / seconds : 0.0;
  const double left = rate > 0 ? static_cast<double>(total_ - iter) / rate : 0.0;
  // On a terminal, the trailing blanks cover up to three characters of a longer earlier line.
  std::fprintf(stderr, "%s%s: %3.0f%% (%lld of %lld iterations), %.0f per second, %s left%s%s",
               tty_ ? "\r" : "", program_.c_str(), 100.0 * iter / std::max<int64_t>(total_, 1),
               static_cast<long long>(iter), static_cast<long long>(total_), rate,
               duration(left).c_str(), iter > burn_in_ ? "; burn-in done" : "; in burn-in",
               tty_ ? "   " : "\n");
  std::fflush(stderr);
  shown_ = true;
}

void Progress::done() {
  // Without this newline, later messages would continue on the progress line.
  if (tty_ && shown_) std::fputc('\n', stderr);
}

}  // namespace pwsurv
