// The thread pool runs every block of a loop once, on any number of threads,
// passes on a block's exception, and runs a loop started inside a block on
// the thread that starts it; a blocked sum is the same to the bit on any
// number of threads, and the chains share the threads as documented.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "driver/machine.h"
#include "parallel/blocks.h"
#include "parallel/workers.h"

namespace pwsurv {
namespace {

TEST(Workers, RunEveryBlockOnceOnAnyNumberOfThreads) {
  for (int threads : {1, 2, 3, 5}) {
    Workers workers(threads);
    EXPECT_EQ(workers.threads(), threads);
    // Loops of every size, one after another on the same threads: a block
    // that ran twice, or not at all, or a loop that returned before its
    // blocks ended, shows in the counts.
    for (int count : {0, 1, 2, 3, 7, 64, 1000}) {
      std::vector<int> ran(count, 0);
      for (int round = 0; round < 20; ++round) workers.run(count, [&](int b) { ++ran[b]; });
      for (int b = 0; b < count; ++b)
        ASSERT_EQ(ran[b], 20) << "block " << b << " of " << count << ", " << threads << " threads";
    }
  }
}

TEST(Workers, PassOnAnExceptionAndGoOn) {
  Workers workers(3);
  std::vector<int> ran(40, 0);
  EXPECT_THROW(workers.run(40,
                           [&](int b) {
                             ran[b] = 1;
                             if (b == 17) throw std::runtime_error("block 17");
                           }),
               std::runtime_error);
  for (int b = 0; b < 40; ++b) EXPECT_EQ(ran[b], 1) << "the other blocks still run: " << b;
  int sum = 0;
  std::vector<int> parts(10, 0);
  workers.run(10, [&](int b) { parts[b] = b; });
  for (int p : parts) sum += p;
  EXPECT_EQ(sum, 45) << "the pool works after the exception";
}

TEST(Workers, RunALoopStartedInsideABlockOnThatThread) {
  Workers workers(2);
  std::vector<std::vector<int>> inner(8, std::vector<int>(16, 0));
  workers.run(8, [&](int b) { workers.run(16, [&](int k) { ++inner[b][k]; }); });
  for (const auto& row : inner)
    for (int n : row) EXPECT_EQ(n, 1);
}

TEST(Blocks, SumTheSameToTheBitOnAnyNumberOfThreads) {
  // Terms of wildly different sizes, so that another order of the additions
  // would round differently.
  std::vector<double> x(100000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::ldexp(std::sin(i * 0.7), (i * 7919) % 90 - 45);
  auto part = [&](int64_t lo, int64_t hi) {
    Lanes<2> s;
    for (int64_t i = lo; i < hi; ++i) {
      s[0] += x[i];
      s[1] += x[i] * x[i];
    }
    return s;
  };
  const Lanes<2> alone = blocked_sum<Lanes<2>>(nullptr, 0, x.size(), part);
  // The blocks of the range, added in block order, by hand.
  const Blocks blocks = blocks_of(0, x.size());
  ASSERT_GT(blocks.count, 1);
  Lanes<2> by_hand = part(blocks.begin(0), blocks.begin(1));
  for (int b = 1; b < blocks.count; ++b)
    by_hand = by_hand + part(blocks.begin(b), blocks.begin(b + 1));
  EXPECT_EQ(alone[0], by_hand[0]);
  EXPECT_EQ(alone[1], by_hand[1]);
  for (int threads : {1, 2, 4}) {
    Workers workers(threads);
    for (int round = 0; round < 10; ++round) {
      const Lanes<2> s = blocked_sum<Lanes<2>>(&workers, 0, x.size(), part);
      ASSERT_EQ(s[0], alone[0]) << threads << " threads";
      ASSERT_EQ(s[1], alone[1]) << threads << " threads";
    }
  }
}

TEST(Blocks, CutARangeByItsSizeAlone) {
  struct Case {
    int64_t lo, hi;
    int count;
  };
  const Case cases[] = {
      {0, 0, 1},      {1, 1 + 1023, 1}, {1, 1 + 2048, 2},
      {0, 20000, 19}, {0, 1000000, 64}, {5, 3, 1},  // an empty range
  };
  for (const Case& c : cases) {
    const Blocks b = blocks_of(c.lo, c.hi);
    EXPECT_EQ(b.count, c.count) << c.lo << ".." << c.hi;
    EXPECT_EQ(b.begin(0), c.lo);
    if (c.hi > c.lo) {
      EXPECT_EQ(b.begin(b.count), c.hi);
    }
    for (int k = 0; k < b.count; ++k) EXPECT_LE(b.begin(k), b.begin(k + 1));
  }
}

TEST(ChainThreads, ShareTheThreadsAmongTheChains) {
  struct Case {
    int threads, chains;
    std::vector<int> shares;
  };
  const Case cases[] = {
      {4, 2, {2, 2}},       {3, 2, {2, 1}}, {1, 2, {1, 1}},
      {2, 4, {1, 1, 1, 1}}, {5, 1, {5}},    {7, 3, {3, 2, 2}},
  };
  for (const Case& c : cases)
    for (int k = 0; k < c.chains; ++k)
      EXPECT_EQ(chain_threads(c.threads, c.chains, k), c.shares[k])
          << c.threads << " threads, " << c.chains << " chains, chain " << k;
  EXPECT_GE(chain_threads(0, 1, 0), 1) << "0: the machine's cores";
  // Not given, the cores are shared but a chain takes at most one thread per
  // kUnitsPerThread records and animals.
  const int cores = chain_threads(0, 1, 0, int64_t{1} << 40);
  EXPECT_EQ(chain_threads(0, 1, 0, 9000), 1) << "a few thousand records";
  EXPECT_EQ(chain_threads(0, 1, 0, 40000), std::min(cores, 4));
  EXPECT_EQ(chain_threads(0, 2, 1, 1000), 1);
  EXPECT_EQ(chain_threads(3, 1, 0, 9000), 3) << "as many as asked for";
}

}  // namespace
}  // namespace pwsurv
