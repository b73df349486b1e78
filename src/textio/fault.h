// A fault that ends the run: carried up as a value to the driver, which
// prints it once and ends the run with the status of its kind.
#pragma once

#include <string>
#include <string_view>

namespace pwsurv {

// What went wrong, and so the run's exit status.
enum class FaultKind {
  input,      // 2: bad input or a file that cannot be read
  write,      // 3: an output that cannot be written
  numerical,  // 4: the chain produced a value that is not finite
  busy,       // 5: another run is going in the same folder
  internal,   // 70: a broken invariant of the program itself, a bug (textio/invariant.h)
};

// The status of an internal error: EX_SOFTWARE of sysexits.h.
inline constexpr int kInternalErrorStatus = 70;

struct Fault {
  std::string file;     // the file (or "standard input") the fault was found in;
                        // of an internal error, the source file that found it
  int line = 0;         // 1-based line number; 0 when not tied to a line
  std::string message;  // what was wrong and what was expected
  FaultKind kind = FaultKind::input;
};

// The exit status of a run that ends with this fault: 2, 3, 4, 5 or 70.
int exit_status(const Fault& fault);

// "pwsurv: data.txt, line 12: ..." -- the one line written to standard error;
// `program` names the program that writes it. An internal error reads
// "pwsurv: internal error: <what> (<source file>:<line>); this is a bug in
// pwsurv, please report it with the command line and input files".
std::string describe(const Fault& fault, std::string_view program = "pwsurv");

// Text from an input file as a message quotes it: in double quotes, with
// control characters shown as \r, \t, \n or \xHH so that a terminal line is
// never broken or overwritten.
std::string quote_visibly(std::string_view text);

// The same escapes without the quotes, for a name that a message shows as it
// stands (a file's path, an argument): nothing cut, and a backslash doubled
// so that one in the text stays distinct from an escape.
std::string visible_text(std::string_view text);

}  // namespace pwsurv
