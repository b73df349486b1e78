// pwsurv-adaptive: the model, files and outputs of pwsurv, sampled more
// efficiently. Every proposal width is tuned during burn-in toward an
// acceptance rate of 0.44 and then frozen, joint moves follow the
// posterior's ridges, and several chains (two by default) run side by side.
// sortida and the screen show the first chain; the posterior files pool them
// all and add R-hat. See --help.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "driver/command_line.h"
#include "driver/process.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  using namespace pwsurv;
  const StandardStreams streams = prepare_process();
  if (streams.out_closed) {
    std::fputs("pwsurv-adaptive: standard output: cannot write: it is closed\n", stderr);
    return 3;
  }
  auto parsed =
      parse_command_line(Program::adaptive, std::vector<std::string>(argv + 1, argv + argc));
  if (auto* f = std::get_if<Fault>(&parsed)) {
    std::fprintf(stderr, "%s\n", describe(*f, "pwsurv-adaptive").c_str());
    return exit_status(*f);
  }
  const CommandLine& c = std::get<CommandLine>(parsed);
  if (c.help || c.version) {
    std::fputs((c.help ? usage(Program::adaptive) : version_text(Program::adaptive)).c_str(),
               stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "%s: standard output: cannot write: %s\n", "pwsurv-adaptive",
                 std::strerror(errno));
    return 3;
  }
  RunOptions options;
  options.program = "pwsurv-adaptive";
  options.input = Strictness::refuse;
  options.adapt = true;
  options.joint = true;
  options.chains = c.chains;
  options.threads = c.threads;
  options.parfile = c.parfile;
  options.stdin_closed = streams.in_closed;
  options.index_base = c.index_base;
  options.priors = c.priors;
  options.burn_in = c.burn_in;
  options.iterations = c.iterations;
  options.thin = c.thin;
  options.out = c.out;
  options.quiet = c.quiet;
  options.progress = true;
  options.seed = c.seed;
  options.chain_id = c.chain_id;
  options.open_limits = true;
  try {
    return run_program(stdin, stdout, stderr, options);
  } catch (const std::bad_alloc&) {
    // The memory check before loading leaves this to a machine whose memory
    // went to other processes during the run.
    std::fputs(
        "pwsurv-adaptive: the run ran out of memory; run it on a machine with more memory, or "
        "with fewer chains\n",
        stderr);
    return 2;
  } catch (const std::system_error& e) {
    // A thread that cannot start where the run does not expect it.
    std::fprintf(stderr,
                 "pwsurv-adaptive: the run ran out of memory: a thread cannot start (%s); run it "
                 "with fewer chains or --threads, or with a larger limit (ulimit -v, ulimit -u)\n",
                 e.code().message().c_str());
    return 2;
  }
}
