#include "textio/whole_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pwsurv {

namespace {

// The temporaries being written, where remove_pending_temporaries() finds
// them. It runs in a signal handler, which reaches only process-wide state
// and may neither take a lock nor touch the heap: so this one table is
// process-wide, each path in a fixed buffer whose atomic flag says whether it
// holds a temporary. A set of summaries holds one temporary per file (one CODA
// file per chain and three more), far fewer than the slots.
constexpr size_t kPendingSlots = 128;
enum : int {
  kFree = 0,      // holds nothing
  kFilling = 1,   // its owner is copying a path in
  kHeld = 2,      // holds the path of a temporary that may exist
  kRemoving = 3,  // a handler is removing the temporary
};
struct PendingTemporary {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
PendingTemporary pending_temporaries[kPendingSlots];

// Holds `path` in a free slot: the slot, or -1 (errno set) when the path is
// too long for one or every slot is taken.
int register_temporary(const std::string& path) {
  if (path.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (size_t i = 0; i < kPendingSlots; ++i) {
    PendingTemporary& p = pending_temporaries[i];
    int expected = kFree;
    if (p.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
      std::memcpy(p.path, path.c_str(), path.size() + 1);
      p.state.store(kHeld, std::memory_order_release);
      return static_cast<int>(i);
    }
  }
  errno = EMFILE;
  return -1;
}

// Frees a slot of register_temporary (-1: none). A handler removing its file
// on another thread is waited for.
void unregister_temporary(int slot) {
  if (slot < 0) return;
  std::atomic<int>& state = pending_temporaries[slot].state;
  for (;;) {
    int expected = kHeld;
    if (state.compare_exchange_weak(expected, kFree, std::memory_order_acq_rel)) return;
    if (expected != kHeld && expected != kRemoving) return;
  }
}

// A temporary file that is being written, registered while it may exist.
struct Temporary {
  std::string name;
  int slot = -1;
};

// Creates a new temporary beside `path` (never an existing file, nor through
// a link), registered before it exists: the open file, or null with errno
// set.
std::FILE* create_temporary(const std::string& path, Temporary& t) {
  const std::string stem = path + ".tmp-" + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    t.name = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
    t.slot = register_temporary(t.name);
    if (t.slot < 0) return nullptr;
    const int fd =
        ::open(t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    int error = errno;
    if (fd >= 0) {
      if (std::FILE* f = ::fdopen(fd, "w")) return f;
      error = errno;
      ::close(fd);
      ::unlink(t.name.c_str());
    }
    unregister_temporary(t.slot);
    t.slot = -1;
    errno = error;
    if (error != EEXIST) return nullptr;  // else a leftover of that name: the next
  }
  return nullptr;
}

// Removes a temporary that was not renamed into place.
void discard(Temporary& t) {
  if (t.slot < 0) return;
  ::unlink(t.name.c_str());
  unregister_temporary(t.slot);
  t.slot = -1;
}

// Whether `path` names something other than a regular file (through a link,
// what the link reaches); false when nothing is there.
bool is_not_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

void remove_pending_temporaries() noexcept {
  const int saved = errno;
  for (PendingTemporary& p : pending_temporaries) {
    int expected = kHeld;
    if (p.state.compare_exchange_strong(expected, kRemoving, std::memory_order_acquire)) {
      ::unlink(p.path);
      p.state.store(kHeld, std::memory_order_release);  // its owner frees the slot
    }
  }
  errno = saved;
}

namespace {

Fault cannot_write(const std::string& path, const WholeFileRules& rules, const std::string& why) {
  return Fault{path, 0, std::string(rules.cannot) + why, FaultKind::write};
}

Fault cannot_write(const std::string& path, const WholeFileRules& rules, int error) {
  return cannot_write(path, rules, std::strerror(error ? error : EIO));
}

// What stands at `path` and is not a regular file, written directly: a FIFO
// is opened without waiting, so that one no process reads is a fault at once
// instead of a wait without end.
std::optional<Fault> write_in_place(const std::string& path,
                                    const std::function<bool(std::FILE*)>& write,
                                    const WholeFileRules& rules) {
  struct stat st;
  const bool fifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENXIO && fifo ? cannot_write(path, rules, "no process reads the FIFO")
                                  : cannot_write(path, rules, errno);
  // From here on a write waits for a slow reader, as any write does.
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* out = nullptr;
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ||
      !(out = ::fdopen(fd, "w"))) {
    const int error = errno;
    ::close(fd);
    return cannot_write(path, rules, error);
  }
  bool ok = false;
  int error = 0;
  try {
    errno = 0;
    ok = write(out);
    error = errno;
  } catch (...) {
    std::fclose(out);
    throw;
  }
  if (ok && std::ferror(out)) ok = false;
  errno = 0;
  if (std::fclose(out) != 0 && ok && errno != EINTR) {
    ok = false;
    error = errno;
  }
  if (!ok) return cannot_write(path, rules, error);
  return std::nullopt;
}

}  // namespace

std::optional<Fault> write_whole_files(std::span<const WholeFile> files,
                                       const WholeFileRules& rules) {
  for (const WholeFile& f : files)
    if (is_not_regular(f.path)) return cannot_write(f.path, rules, "it is not a regular file");
  std::vector<Temporary> temporaries;
  temporaries.reserve(files.size());
  auto discard_all = [&] {
    for (Temporary& t : temporaries) discard(t);
  };
  for (const WholeFile& f : files) {
    Temporary& t = temporaries.emplace_back();
    std::FILE* out = nullptr;
    bool ok = false;
    int error = 0;
    try {
      out = create_temporary(f.path, t);
      if (!out) {
        error = errno;
        discard_all();
        return cannot_write(f.path, rules, error);
      }
      errno = 0;
      ok = f.write(out);
      error = errno;
    } catch (...) {
      if (out) std::fclose(out);
      discard_all();
      throw;
    }
    if (ok && std::ferror(out)) ok = false;
    // On the disk before it takes the name: a machine that stops just after
    // the rename leaves the whole file, not an empty one.
    if (ok && (std::fflush(out) != 0 || ::fsync(::fileno(out)) != 0)) {
      ok = false;
      error = errno;
    }
    if (std::fclose(out) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) {
      discard_all();
      return cannot_write(f.path, rules, error);
    }
    // A file replaced keeps its permissions.
    struct stat st;
    if (rules.through_links && ::stat(f.path.c_str(), &st) == 0)
      ::chmod(t.name.c_str(), st.st_mode & 07777);
  }
  // Every file is complete: into place, or none of them.
  for (size_t i = 0; i < files.size(); ++i) {
    if (std::rename(temporaries[i].name.c_str(), files[i].path.c_str()) != 0) {
      const int error = errno;
      for (size_t k = 0; k < i; ++k) ::unlink(files[k].path.c_str());
      discard_all();
      return cannot_write(files[i].path, rules, error);
    }
    unregister_temporary(temporaries[i].slot);
    temporaries[i].slot = -1;
  }
  return std::nullopt;
}

std::optional<Fault> write_whole_file(const std::string& path,
                                      const std::function<bool(std::FILE*)>& write,
                                      const WholeFileRules& rules) {
  if (rules.in_place && is_not_regular(path)) return write_in_place(path, write, rules);
  std::string target = path;
  struct stat st;
  if (rules.through_links && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The file the link reaches, when it reaches one; a dangling link is
    // replaced itself.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  const WholeFile one[] = {{target, write}};
  std::optional<Fault> fault = write_whole_files(one, rules);
  if (fault) fault->file = path;
  return fault;
}

std::function<bool(std::FILE*)> writes_text(std::string_view text) {
  return [text](std::FILE* out) {
    return text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size();
  };
}

}  // namespace pwsurv
