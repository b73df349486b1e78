// How far a run has come, on standard error: the percentage, the speed and
// the time left, and the end of burn-in. On a terminal the line refreshes in
// place twice a second; otherwise a line is written every 10 seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pwsurv {

class Progress {
 public:
  Progress(const std::string& program, int64_t total, int64_t burn_in);
  void at(int64_t iter);
  void done();

 private:
  std::string program_;
  int64_t total_, burn_in_, from_ = 0;
  bool tty_, started_ = false, shown_ = false;
  std::chrono::steady_clock::time_point start_{}, last_{};
};

}  // namespace pwsurv
