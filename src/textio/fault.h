// A fault in the input: carried up as a value to the driver, which prints it
// once and ends the run.
#pragma once

#include <string>

namespace pwsurv {

struct Fault {
  std::string file;     // the file (or "standard input") the fault was found in
  int line = 0;         // 1-based line number; 0 when not tied to a line
  std::string message;  // what was wrong and what was expected
};

// "pwsurv: data.txt, line 12: ..." -- the one line written to standard error.
std::string describe(const Fault& fault);

}  // namespace pwsurv
