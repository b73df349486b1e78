// What the machine lets a run use: the processors of the process's affinity
// mask, and the room under its address-space limit.
#include "driver/machine.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/models.h"

namespace pwsurv {
namespace {

// Runs `check` in a child process (whose limits the test may change) and
// returns whether it held.
bool in_child(const std::function<bool()>& check) {
  const pid_t pid = fork();
  if (pid == 0) _exit(check() ? 0 : 1);
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

TEST(Machine, TheDefaultThreadsFollowTheAffinityMask) {
  EXPECT_TRUE(in_child([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
    // A large set would take every processor; the mask leaves one.
    return available_cpus() == 1 && chain_threads(0, 1, 0, int64_t{1} << 40) == 1;
  }));
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_LE(available_cpus(), CPU_COUNT(&mine));
  EXPECT_GE(available_cpus(), 1);
}

TEST(Machine, TheMemoryAvailableHeedsTheAddressSpaceLimit) {
  EXPECT_TRUE(in_child([] {
    struct rlimit as {};
    as.rlim_cur = as.rlim_max = rlim_t{512} << 20;
    if (setrlimit(RLIMIT_AS, &as) != 0) return false;
    const MemoryRoom room = memory_room();
    return room.address_space >= 0 && room.address_space < (int64_t{512} << 20);
  }));
}

TEST(Machine, TheMemoryNeededNamesWhatTakesMostOfIt) {
  std::string largest;
  memory_needed(testing::counts(1000, 5000000, {3}, 1, {}), 2, 3, &largest);
  EXPECT_EQ(largest, "the 5000000 records of item 4");
  memory_needed(testing::counts(5000000, 1000, {3}, 1, {}), 2, 3, &largest);
  EXPECT_EQ(largest, "the 5000000 animals of item 2");
  memory_needed(testing::counts(100, 100, {3}, 1, {}), 2, 3, &largest);
  EXPECT_EQ(largest, "the program itself and its threads' stacks");
}

}  // namespace
}  // namespace pwsurv
