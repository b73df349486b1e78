// The chain's scratch file of samples: every scalar's series read back as it
// was added, across whole blocks on the file and the block still in memory; a
// file that lost values, and a write that fails, are faults.
#include "summary/sample_scratch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace pwsurv {
namespace {

double value_of(size_t v, int64_t i) { return static_cast<double>(v) * 1000.0 + 0.25 * i; }

void add_iterations(SampleScratch& s, int64_t from, int64_t to) {
  std::vector<double> values(s.nvalues);
  for (int64_t i = from; i < to; ++i) {
    for (size_t v = 0; v < s.nvalues; ++v) values[v] = value_of(v, i);
    ASSERT_FALSE(add_to_scratch(s, values));
  }
}

TEST(SampleScratch, EachScalarReadsBackAsAddedWhateverTheBlocks) {
  struct Case {
    size_t nvalues, block;
    int64_t added;
  };
  // Blocks of 1, exact blocks, a partial block in memory, none on the file,
  // and the default block length (4096 for two scalars) crossed.
  const Case cases[] = {{1, 1, 5}, {3, 4, 0},  {3, 4, 3},   {3, 4, 4},
                        {3, 4, 9}, {5, 3, 10}, {2, 0, 5000}};
  for (const Case& c : cases) {
    SampleScratch s;
    ASSERT_FALSE(open_scratch(c.nvalues, s, c.block));
    add_iterations(s, 0, c.added);
    EXPECT_EQ(scratch_count(s), c.added);
    for (int64_t n : {c.added, c.added / 2}) {
      for (size_t v = 0; v < c.nvalues; ++v) {
        std::vector<double> x;
        ASSERT_FALSE(read_series(s, v, n, x)) << c.nvalues << " " << c.block << " " << n;
        ASSERT_EQ(x.size(), static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i)
          ASSERT_EQ(x[i], value_of(v, i)) << "scalar " << v << " draw " << i << " of " << n;
      }
    }
  }
}

TEST(SampleScratch, BlocksStayNearAFixedSize) {
  for (size_t v : {size_t{1}, size_t{10}, size_t{600}, size_t{20000}, kScratchBlockValues,
                   3 * kScratchBlockValues}) {
    const size_t b = scratch_block_length(v);
    EXPECT_GE(b, 1u) << v;
    EXPECT_LE(b, kScratchBlockMost) << v;
    if (b > 1) {
      EXPECT_LE(b * v, kScratchBlockValues) << v;
    }
    if (b < kScratchBlockMost) {  // no smaller than it need be
      EXPECT_GT((b + 1) * v, kScratchBlockValues) << v;
    }
  }
}

TEST(SampleScratch, AFileThatHoldsFewerValuesIsAFaultNeverAShorterSeries) {
  SampleScratch s;
  ASSERT_FALSE(open_scratch(2, s, 3));
  add_iterations(s, 0, 10);  // 3 blocks on the file, 1 iteration in memory
  // The file loses its third block.
  ASSERT_EQ(ftruncate(fileno(s.file), 2 * 3 * 2 * sizeof(double)), 0);
  std::vector<double> x;
  ASSERT_FALSE(read_series(s, 1, 6, x));  // the first two blocks are whole
  for (const auto& [v, n] : {std::pair<size_t, int64_t>{0, 10}, {1, 7}, {0, 11}}) {
    const std::optional<Fault> f = read_series(s, v, n, x);
    ASSERT_TRUE(f) << v << " " << n;
    EXPECT_EQ(f->kind, FaultKind::write);
    EXPECT_EQ(f->message, "holds 6 of the " + std::to_string(n) + " values written to it");
  }
}

TEST(SampleScratch, AWriteThatFailsIsAFault) {
  // A file-size limit, in a child, makes the first block's write fail.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    SampleScratch s;
    if (open_scratch(4, s, 8)) _exit(3);
    const std::vector<double> values(4, 1.5);
    for (int i = 0; i < 7; ++i)
      if (add_to_scratch(s, values)) _exit(4);  // still in memory
    const std::optional<Fault> f = add_to_scratch(s, values);
    _exit(f && f->kind == FaultKind::write && f->message.starts_with("cannot be written: ") ? 0
                                                                                            : 5);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
}

}  // namespace
}  // namespace pwsurv
