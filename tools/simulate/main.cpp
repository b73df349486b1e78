// pwsurv-simulate: writes input files for pwsurv, and the truth they were
// drawn from, into the folder given by --out. See --help.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "simulate.h"

namespace sim = pwsurv::simulate;

namespace {

// The one place problems are reported: status 3 for files that cannot be
// written, 2 for a request that cannot be honoured.
int fail(const sim::Problem& p) {
  std::fprintf(stderr, "%s\n", sim::describe(p).c_str());
  return p.output ? 3 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = sim::parse_command_line(args);
  if (auto* p = std::get_if<sim::Problem>(&parsed)) return fail(*p);
  const sim::Options& options = std::get<sim::Options>(parsed);
  if (options.help) {
    std::fputs(sim::usage().c_str(), stdout);
    return 0;
  }
  auto drawn = sim::simulate(options);
  if (auto* p = std::get_if<sim::Problem>(&drawn)) return fail(*p);
  const sim::Dataset& data = std::get<sim::Dataset>(drawn);
  if (auto p = sim::write_files(data, options.out)) return fail(*p);
  if (auto note = sim::beyond_pwsurv(data))
    std::fprintf(stderr, "pwsurv-simulate: warning: %s\n", note->c_str());
  std::printf("%s: %zu animals, %zu records, %d events (%.1f%% censored), times 1..%lld\n",
              options.out.c_str(), data.pedigree.size(), data.records.size(), data.events,
              100.0 * data.censored_fraction, static_cast<long long>(data.max_time));
  return 0;
}
