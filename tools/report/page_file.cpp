// Writing the page whole, and telling whether an output is one of the files
// read: a regular file is replaced by renaming a complete temporary over it;
// a device or a pipe is written directly, a FIFO only when something reads it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "report.h"

namespace pwsurv {

namespace {

// The reason of the last failed call, or a stand-in when the call set none.
std::string reason(int error) { return error != 0 ? std::strerror(error) : "write error"; }

// All of `text` to `fd`, every write checked.
std::optional<std::string> write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::write(fd, text.data() + done, std::min<size_t>(text.size() - done, 1 << 20));
    if (n < 0) {
      if (errno == EINTR) continue;
      return reason(errno);
    }
    if (n == 0) return reason(0);
    done += static_cast<size_t>(n);
  }
  return std::nullopt;
}

// Removes the temporary unless it was renamed: whatever ends the write (a
// failure, or memory that runs out and throws), none is left behind.
struct Temporary {
  std::string path;
  bool kept = false;
  ~Temporary() {
    if (!kept) ::unlink(path.c_str());
  }
};

// A device or a pipe cannot be replaced by renaming: it is written directly.
// A FIFO is opened without waiting, so that one that no process reads is a
// failure at once instead of a wait without end.
std::optional<std::string> write_in_place(const std::string& path, std::string_view text,
                                          bool fifo) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENXIO && fifo ? std::string("no process reads the FIFO") : reason(errno);
  // From here on a write waits for a slow reader, as any write does.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    const std::string why = reason(errno);
    ::close(fd);
    return why;
  }
  std::optional<std::string> failed = write_all(fd, text);
  if (::close(fd) != 0 && !failed && errno != EINTR) failed = reason(errno);
  return failed;
}

}  // namespace

std::optional<std::string> write_whole_file(const std::string& path, std::string_view text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);  // follows a symlink
  if (fs::exists(status) && !fs::is_regular_file(status))
    return write_in_place(path, text, fs::is_fifo(status));
  // Through a symlink, the file it points to is replaced, not the link.
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  Temporary temporary{target.string() + ".tmp." + std::to_string(::getpid())};
  const int fd =
      ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    temporary.kept = true;  // not created
    return reason(errno);
  }
  std::optional<std::string> failed = write_all(fd, text);
  if (!failed && ::fsync(fd) != 0 && errno != EINVAL) failed = reason(errno);
  if (::close(fd) != 0 && !failed && errno != EINTR) failed = reason(errno);
  if (!failed && fs::exists(status))  // keep the permissions of the file replaced
    fs::permissions(temporary.path, status.permissions(), ec);
  if (!failed && std::rename(temporary.path.c_str(), target.c_str()) != 0) failed = reason(errno);
  temporary.kept = !failed;
  return failed;
}

bool same_file(const std::string& output, const std::string& input) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(output, ec) && fs::exists(input, ec)) {
    const bool same = fs::equivalent(output, input, ec);
    return same && !ec;
  }
  std::error_code ec_out, ec_in;
  fs::path a = fs::weakly_canonical(fs::absolute(output, ec_out), ec_out);
  fs::path b = fs::weakly_canonical(fs::absolute(input, ec_in), ec_in);
  if (ec_out || ec_in) {  // a folder on the way cannot be searched: compare the paths as written
    a = fs::absolute(output, ec).lexically_normal();
    b = fs::absolute(input, ec).lexically_normal();
  }
  return a == b;
}

}  // namespace pwsurv
