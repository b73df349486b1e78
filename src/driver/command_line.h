// The command lines of pwsurv and pwsurv-adaptive.
//
//   pwsurv [PARAMFILE] [--index-base FILE] [--help] [--version]
//   pwsurv-adaptive [PARAMFILE] [--chains N] [--threads N] [--seed S] [--chain-id K]
//                   [--burn-in N] [--iterations N] [--thin K] [--out DIR]
//                   [--quiet] [--index-base FILE] [--help] [--version]
//
// Without PARAMFILE the program asks for it at its prompt, as it always has.
// Options take their value as the next argument or after "=". A bad argument
// is a fault of the input kind (status 2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "textio/fault.h"

namespace pwsurv {

enum class Program { pwsurv, adaptive };

struct CommandLine {
  bool help = false;
  bool version = false;
  std::optional<std::string> parfile;  // given instead of typed
  // pwsurv-adaptive only.
  int chains = 2;
  int threads = 0;    // 0: one per core (std::thread::hardware_concurrency)
  uint64_t seed = 0;  // 0: the fixed default, so that runs repeat
  int chain_id = 0;   // 0: chains 1..chains; K: this process runs chain K alone
  std::optional<int32_t> burn_in, iterations;  // over the parameter file's
  int thin = 1;     // samples, the CODA files and the screen keep every thin-th iteration
  std::string out;  // the folder of every output ("" the working directory)
  bool quiet = false;
  std::string index_base;  // the animals at 100 on the breeders' index (both programs)
  std::string priors;      // pwsurv-adaptive: "" the defaults, "flat", or a prior file
};

std::variant<CommandLine, Fault> parse_command_line(Program program,
                                                    const std::vector<std::string>& args);

// The text of --help and of --version.
std::string usage(Program program);
std::string version_text(Program program);

}  // namespace pwsurv
