// Helpers for tests that run the built programs as a user does: a scratch
// folder, files put in it and read back, and a run of a binary there with a
// typed line on standard input.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pwsurv::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A fresh folder under the system's temporary folder, removed at the end.
// One that cannot be made throws, failing the test, rather than leave the
// test to write in the working folder.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "pwsurv_test_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
};

// Runs `binary` with `args` in `dir` through the shell, `typed` on standard
// input; `prefix` goes before the command, after the redirections (a
// `ulimit -n 7;`, say). Standard output
// and error are kept beside `dir`.
inline Outcome run_binary(const std::string& binary, const fs::path& dir, const std::string& typed,
                          const std::string& args = "", const std::string& prefix = "",
                          const std::string& stdout_to = "") {
  const fs::path side = dir.parent_path() / (dir.filename().string() + ".io");
  fs::create_directories(side);
  write_file(side / "stdin", typed);
  const std::string out = stdout_to.empty() ? "'" + (side / "stdout").string() + "'" : stdout_to;
  const std::string cmd = "cd '" + dir.string() + "' && (" + prefix + " exec '" + binary + "' " +
                          args + ") < '" + (side / "stdin").string() + "' > " + out + " 2> '" +
                          (side / "stderr").string() + "'";
  const int raw = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = slurp(side / "stdout");
  o.err = slurp(side / "stderr");
  return o;
}

// Runs `binary` with `args` (in `dir` when given) with its standard output a
// pipe whose reader has gone before anything is written, as `binary | head`
// once head has ended; standard error goes to `err`. Returns the exit status,
// or 128 + the signal that ended it (SIGPIPE, 13, when the program does not
// ignore it).
inline int run_into_closed_pipe(const std::string& binary, const std::vector<std::string>& args,
                                const fs::path& err, const fs::path& dir = {},
                                const fs::path& in = "/dev/null") {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(99);
    const int i = open(in.c_str(), O_RDONLY),
              e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(i, 0);
    dup2(fds[1], 1);
    dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(98);
  }
  close(fds[1]);
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace pwsurv::testing
