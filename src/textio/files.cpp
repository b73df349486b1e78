#include "textio/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pwsurv {

namespace {

// Read/write first; on a permission or read-only refusal, read-only, then
// write-only. Creates the file when it does not exist.
int open_by_name(const std::string& name, int& error) {
  if (name.empty()) {
    error = ENOENT;
    return -1;
  }
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  }
  error = fd < 0 ? errno : 0;
  return fd;
}

Fault open_fault(const std::string& name, int error) {
  if (name.empty()) return Fault{"(blank name)", 0, "cannot open a file whose name is blank"};
  return Fault{name, 0, std::string("cannot open the file: ") + std::strerror(error)};
}

}  // namespace

std::optional<Fault> load_text_file(const std::string& name, TextSource& out) {
  int error = 0;
  int fd = open_by_name(name, error);
  if (fd < 0) return open_fault(name, error);
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fault{name, 0, std::string("cannot read the file: ") + std::strerror(e)};
    }
    if (n == 0) break;
    text.append(buf, n);
  }
  ::close(fd);
  out = TextSource(name, std::move(text));
  return std::nullopt;
}

TraceFile::~TraceFile() {
  flush();
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Fault> TraceFile::open(const std::string& name) {
  name_ = name;
  int error = 0;
  fd_ = open_by_name(name, error);
  if (fd_ < 0) return open_fault(name, error);
  return std::nullopt;
}

std::optional<Fault> TraceFile::flush() {
  if (error_ || buffer_.empty() || fd_ < 0) return error_;
  if (!written_) {
    written_ = true;
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      error_ = Fault{name_, 0, std::string("cannot write the file: ") + std::strerror(errno)};
      return error_;
    }
  }
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = Fault{name_, 0, std::string("cannot write the file: ") + std::strerror(errno)};
      return error_;
    }
    done += n;
  }
  buffer_.clear();
  return std::nullopt;
}

void capacity_pause(std::string_view text, std::FILE* in, std::FILE* err) {
  std::fprintf(err, "PAUSE %.*s\n", static_cast<int>(text.size()), text.data());
  std::fputs("To resume execution, type go.  Other input will terminate the job.\n", err);
  std::fflush(err);
  std::string answer;
  while (answer.size() < 3) {
    int c = std::fgetc(in);
    if (c == EOF) break;
    answer += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (answer == "go\n") {
    std::fputs("RESUMED\n", err);
    std::fflush(err);
  }
}

}  // namespace pwsurv
