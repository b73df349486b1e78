// Helpers for tests that run the built programs as a user does: a scratch
// folder, files put in it and read back, and a run of a binary there with a
// typed line on standard input.
#pragma once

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

}  // namespace pwsurv::testing
