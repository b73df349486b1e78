#include "driver/machine.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace pwsurv {

namespace {

// The first number of a one-line file, or false.
bool read_number(const char* path, long long& value) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return false;
  const bool ok = std::fscanf(f, "%lld", &value) == 1;
  std::fclose(f);
  return ok;
}

}  // namespace

int64_t memory_needed(const Config& cfg, int chains, int threads, std::string* largest) {
  const int64_t ndat = cfg.ndat, nanim = cfg.nanim;
  const int64_t per_record_terms = int64_t{cfg.nfix} + cfg.ncov + cfg.nran;
  // Store elements: at most 9 relationship terms per animal, one incidence
  // term per record and class effect or covariate, one per time-dependent
  // record; the linked form as it grows (12 bytes, vectors up to twice their
  // size) beside the frozen rows (8 bytes).
  const int64_t element_bytes = 2 * 12 + 8;
  const int64_t animals = 9 * nanim * element_bytes + nanim * 40 + chains * (nanim * 88);
  const int64_t records = ndat * per_record_terms * element_bytes +
                          ndat * (12 + 16 * (per_record_terms + 3)) +
                          chains * ndat * (112 + 8 * (int64_t{cfg.nfix} + cfg.ncov));
  const int64_t timedep = int64_t{cfg.ntdrec} * (element_bytes + 24 + chains * 48);
  // The rows, and per chain the effect levels' solutions with their means,
  // widths, tuning counts and sums.
  const int64_t levels = cfg.store_rows() * 16 + chains * int64_t{cfg.neff} * 64;
  // Each thread's stack, and the program itself.
  const int64_t program = int64_t{threads} * (int64_t{8} << 20) + (int64_t{64} << 20);
  const int64_t bytes = animals + records + timedep + levels + program;
  if (largest) {
    const std::pair<int64_t, std::string> parts[] = {
        {program, "the program itself and its threads' stacks"},
        {animals, "the " + std::to_string(nanim) + " animals of item 2"},
        {records, "the " + std::to_string(ndat) + " records of item 4"},
        {timedep, "the " + std::to_string(cfg.ntdrec) + " time-dependent records of item 12"},
        {levels, "the effect levels of items 5 to 10"}};
    *largest = std::max_element(std::begin(parts), std::end(parts))->second;
  }
  return bytes + bytes / 5;  // a fifth more
}

MemoryRoom memory_room() {
  MemoryRoom room;
  auto at_most = [](int64_t& available, int64_t r) {
    r = std::max<int64_t>(r, 0);
    available = available < 0 ? r : std::min(available, r);
  };
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    long long kb = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) at_most(room.memory, kb * 1024);
    std::fclose(f);
  }
  // A memory limit of the process's control group, when one is set.
  long long limit = 0;
  if (read_number("/sys/fs/cgroup/memory.max", limit) && limit > 0) {
    long long used = 0;
    if (!read_number("/sys/fs/cgroup/memory.current", used)) used = 0;
    at_most(room.memory, limit - used);
  }
  // The address-space limit, less what the process has mapped already.
  struct rlimit as {};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    long long pages = 0;
    if (!read_number("/proc/self/statm", pages)) pages = 0;
    at_most(room.address_space,
            static_cast<int64_t>(as.rlim_cur) - pages * ::sysconf(_SC_PAGESIZE));
  }
  return room;
}

int available_cpus() {
  int cpus = static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    cpus = std::min(cpus, CPU_COUNT(&set));
  // A CPU quota: "max 100000" (none) or "200000 100000" (two processors'
  // worth) in cgroup v2; cfs_quota_us and cfs_period_us in v1.
  long long quota = -1, period = 0;
  if (std::FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
    if (std::fscanf(f, "%lld %lld", &quota, &period) != 2) quota = -1;
    std::fclose(f);
  } else if (read_number("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", quota) &&
             !read_number("/sys/fs/cgroup/cpu/cpu.cfs_period_us", period)) {
    quota = -1;
  }
  if (quota > 0 && period > 0)
    cpus = std::min(cpus, static_cast<int>(std::max<long long>(1, (quota + period - 1) / period)));
  return std::max(cpus, 1);
}

int chain_threads(int threads, int chains, int index, int64_t units) {
  const bool given = threads > 0;
  if (!given) threads = available_cpus();
  chains = std::max(chains, 1);
  const int share = std::max(threads / chains + (index < threads % chains ? 1 : 0), 1);
  if (given) return share;
  return static_cast<int>(std::clamp<int64_t>(units / kUnitsPerThread, 1, share));
}

}  // namespace pwsurv
