#include "textio/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "textio/run_lock.h"

namespace pwsurv {

namespace {

// Read/write first; on a permission or read-only refusal, read-only, then
// write-only. Creates the file when it does not exist.
// `refused` receives why read/write was refused when the file could only be
// opened read-only (0 otherwise): its writes will fail for that reason.
int open_by_name(const std::string& name, int& error, int& refused) {
  refused = 0;
  if (name.empty()) {
    error = ENOENT;
    return -1;
  }
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    const int why = errno;
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) refused = why;
    if (fd < 0) fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  }
  error = fd < 0 ? errno : 0;
  return fd;
}

Fault open_fault(const std::string& name, int error) {
  if (name.empty()) return Fault{"(blank name)", 0, "cannot open a file whose name is blank"};
  if (error == ENOENT) return Fault{name, 0, "the file does not exist"};
  return Fault{name, 0, std::string("cannot open the file: ") + std::strerror(error)};
}

Fault write_fault(const std::string& name, int error) {
  return Fault{name, 0, std::string("cannot write the file: ") + std::strerror(error),
               FaultKind::write};
}

// The UTF-8 byte-order mark that some editors put at the start of a text.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::optional<Fault> load_text_file(const std::string& name, TextSource& out, int* error_out) {
  if (error_out) *error_out = 0;
  // An input is only read: it is opened read-only and never created.
  int fd = name.empty() ? -1 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = name.empty() ? ENOENT : errno;
    if (error_out) *error_out = error;
    return open_fault(name, error);
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      if (error_out) *error_out = e;
      return Fault{name, 0, std::string("cannot read the file: ") + std::strerror(e)};
    }
    if (n == 0) break;
    text.append(buf, n);
  }
  ::close(fd);
  if (std::string_view(text).substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.erase(0, kByteOrderMark.size());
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
  fd_ = open_by_name(name, error, read_only_);
  // It is an output: one that can be neither opened nor created is a fault of
  // the write kind.
  if (fd_ < 0)
    return Fault{name.empty() ? "(blank name)" : name, 0,
                 std::string("cannot create the file: ") + std::strerror(error), FaultKind::write};
  return std::nullopt;
}

std::optional<Fault> TraceFile::lock() {
  struct flock want {};
  want.l_type = F_WRLCK;
  want.l_whence = SEEK_SET;
  if (fd_ < 0 || ::fcntl(fd_, F_SETLK, &want) == 0) return std::nullopt;
  // A file opened read-only cannot carry a write lock; its first write fails
  // and says so.
  if (errno != EACCES && errno != EAGAIN) return std::nullopt;
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  std::string who = "another run";
  if (::fcntl(fd_, F_GETLK, &held) == 0 && held.l_type != F_UNLCK)
    who += " (" + lock_holder(held.l_pid) + ")";
  return Fault{name_, 0,
               who +
                   " is writing this file: only one run at a time may use a folder; wait for "
                   "it to end, or start this run in another folder",
               FaultKind::busy};
}

std::optional<Fault> TraceFile::flush() {
  if (error_ || buffer_.empty() || fd_ < 0) return error_;
  if (read_only_) {
    error_ = write_fault(name_, read_only_);
    return error_;
  }
  if (!written_) {
    written_ = true;
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      error_ = write_fault(name_, errno);
      return error_;
    }
  }
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = write_fault(name_, errno);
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
