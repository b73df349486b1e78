// pwsurv: Bayesian analysis of survival data with a piecewise Weibull
// proportional-hazards animal model. Reads the parameter file name from
// standard input, or takes it as its one argument; see --help.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "driver/command_line.h"
#include "driver/process.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  using namespace pwsurv;
  const StandardStreams streams = prepare_process();
  if (streams.out_closed) {
    std::fputs("pwsurv: standard output: cannot write: it is closed\n", stderr);
    return 3;
  }
  auto parsed =
      parse_command_line(Program::pwsurv, std::vector<std::string>(argv + 1, argv + argc));
  if (auto* f = std::get_if<Fault>(&parsed)) {
    std::fprintf(stderr, "%s\n", describe(*f).c_str());
    return exit_status(*f);
  }
  const CommandLine& c = std::get<CommandLine>(parsed);
  if (c.help || c.version) {
    std::fputs((c.help ? usage(Program::pwsurv) : version_text(Program::pwsurv)).c_str(), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "%s: standard output: cannot write: %s\n", "pwsurv", std::strerror(errno));
    return 3;
  }
  RunOptions options;
  options.parfile = c.parfile;
  options.stdin_closed = streams.in_closed;
  options.index_base = c.index_base;
  return run_program(stdin, stdout, stderr, options);
}
