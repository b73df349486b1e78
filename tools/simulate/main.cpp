// pwsurv-simulate: writes input files for pwsurv, and the truth they were
// drawn from, into the folder given by --out. See --help.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "driver/process.h"
#include "simulate.h"

namespace sim = pwsurv::simulate;

namespace {

// The one place faults are reported: status 5 for an output folder in use
// by a run, 3 for files that cannot be written, 2 for a request that cannot
// be honoured.
int fail(const pwsurv::Fault& p) {
  std::fprintf(stderr, "%s\n", pwsurv::describe(p, "pwsurv-simulate").c_str());
  return pwsurv::exit_status(p);
}

// `text` on standard output (the usage, or the line saying what was
// written): 0 when it took it, else 3 with one line on standard error.
int print(const std::string& text) {
  errno = 0;  // the reason of the first write that fails
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  const int error = errno;
  std::fprintf(stderr, "pwsurv-simulate: standard output cannot be written: %s\n",
               error != 0 ? std::strerror(error) : "write error");
  return 3;
}

// The program; `doing` says what it is at, for a message when memory runs out.
int simulate_program(const std::vector<std::string>& args, std::string& doing) {
  auto parsed = sim::parse_command_line(args);
  if (auto* p = std::get_if<pwsurv::Fault>(&parsed)) return fail(*p);
  const sim::Options& options = std::get<sim::Options>(parsed);
  if (options.help) {
    return print(sim::usage());
  }
  // A folder a run is using, or holding a run's results or someone's data,
  // is refused before anything is drawn or written.
  if (!options.out.empty())
    if (auto p = sim::check_out_folder(options.out)) return fail(*p);
  doing = "drawing the data set (" + std::to_string(options.animals) + " animals, " +
          std::to_string(options.records) + " records)";
  auto drawn = sim::simulate(options);
  if (auto* p = std::get_if<pwsurv::Fault>(&drawn)) return fail(*p);
  const sim::Dataset& data = std::get<sim::Dataset>(drawn);
  // write_files leaves nothing of a set it could not finish.
  doing = "writing the data set into " + options.out;
  if (auto p = sim::write_files(data, options.out)) return fail(*p);
  if (auto note = sim::beyond_pwsurv(data))
    std::fprintf(stderr, "pwsurv-simulate: warning: %s\n", note->c_str());
  char summary[128];
  std::snprintf(summary, sizeof summary,
                ": %zu animals, %zu records, %d events (%.1f%% censored), times 1..%lld\n",
                data.pedigree.size(), data.records.size(), data.events,
                100.0 * data.censored_fraction, static_cast<long long>(data.max_time));
  return print(options.out + summary);
}

}  // namespace

int main(int argc, char** argv) {
  if (pwsurv::prepare_process().out_closed) {
    std::fputs("pwsurv-simulate: standard output cannot be written: it is closed\n", stderr);
    return 3;
  }
  std::string doing = "reading the command line";
  try {
    return simulate_program(std::vector<std::string>(argv + 1, argv + argc), doing);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // What was built is freed by now: the line can be written.
  std::fprintf(stderr,
               "pwsurv-simulate: ran out of memory while %s; ask for a smaller set, or let the "
               "program use more memory (ulimit -v)\n",
               doing.c_str());
  return 2;
}
