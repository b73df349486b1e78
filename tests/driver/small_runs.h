// The small data sets and the long run of the tests of whole runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/binaries.h"

namespace pwsurv::testing {

// Six unrelated animals, five records, a fixed effect of two levels and a
// covariate, no change point, 2 + 3 iterations.
inline std::map<std::string, std::string> small_model() {
  return {
      {"param.txt", "ped.txt\n6\ndata.txt\n5\n1 2\n1\n0\n0\n0\n0\n0\n2\n3\n"},
      {"ped.txt", "1 0 0\n2 0 0\n3 0 0\n4 0 0\n5 0 0\n6 0 0\n"},
      {"data.txt", "100 1 2 0.5 1\n150 0 1 -0.2 2\n200 1 2 0.1 3\n120 1 1 0.3 4\n90 0 2 -1 5\n"},
  };
}

// Starts `binary` with `args` in `dir`, its typed name from the file stdin
// there, standard output and error into stdout and stderr beside `dir`.
inline pid_t start_program(const fs::path& dir, const char* binary,
                           const std::vector<std::string>& args = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(99);
    int in = open("stdin", O_RDONLY), out = open("../stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644),
        err = open("../stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(98);
  }
  return pid;
}

// Waits (a minute at most) until `ready` says so, polling.
template <class Ready>
void wait_until(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && !ready())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The exit status of a started program, or 128 + the signal that ended it.
inline int exit_status_of(pid_t pid) {
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The demo's data set, run for many iterations so that a signal finds it busy.
struct LongRun {
  ScratchFolder scratch;
  fs::path dir = scratch.path() / "work";
  LongRun() {
    fs::create_directory(dir);
    for (const char* name : {"ped.txt", "data.txt", "stdin"})
      fs::copy_file(fs::path(PWSURV_EXAMPLES_DIR) / name, dir / name);
    std::string param = slurp(fs::path(PWSURV_EXAMPLES_DIR) / "param.txt");
    std::vector<std::string> lines = lines_of(param);
    lines[lines.size() - 2] = "20";        // burn-in
    lines[lines.size() - 1] = "10000000";  // far more than the test waits for
    param.clear();
    for (const std::string& l : lines) param += l + "\n";
    write_file(dir / "param.txt", param);
  }

  pid_t start(const char* binary, const std::vector<std::string>& args = {}) const {
    return start_program(dir, binary, args);
  }
  static int status_of(pid_t pid) { return exit_status_of(pid); }

  // Starts the program, sends `sig` once sortida holds `lines_before` lines,
  // and returns its exit status.
  int interrupt(const char* binary, int sig, size_t lines_before,
                const std::vector<std::string>& args = {}) {
    const pid_t pid = start(binary, args);
    pwsurv::testing::wait_until([&] {
      // sortida is written in blocks; its size says the run is under way.
      std::error_code ec;
      return fs::exists(dir / "sortida") &&
             fs::file_size(dir / "sortida", ec) >= 131 * lines_before;
    });
    kill(pid, sig);
    return status_of(pid);
  }
  std::string out() const { return slurp(scratch.path() / "stdout"); }
  std::string err() const { return slurp(scratch.path() / "stderr"); }
};

}  // namespace pwsurv::testing
