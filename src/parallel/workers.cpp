#include "parallel/workers.h"

#include <algorithm>
#include <cstdint>

namespace pwsurv {

namespace {

// Whether this thread is running a task of some Workers: a loop started from
// inside one runs on this thread alone.
thread_local bool in_task = false;

// A helper that has left a loop looks for the next one for about this many
// pauses (some tens of microseconds) before it sleeps: the loops of one
// iteration follow each other closely, and waking a sleeping thread costs
// more than that.
constexpr int kSpins = 2000;

}  // namespace

Workers::Workers(int threads) : shares_(std::max(threads, 1)) {
  try {
    for (int t = 1; t < threads; ++t) helpers_.emplace_back([this, t] { helper(t); });
  } catch (...) {
    // A helper that cannot start (the process's limits): the ones that did
    // are told to end, so that their joins as helpers_ goes do not wait for
    // ever, and the caller learns why.
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      loops_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    throw;
  }
}

Workers::~Workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    loops_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  // The helpers (std::jthread) are joined as helpers_ goes.
}

void Workers::take_blocks(int self) {
  const bool outer = in_task;
  in_task = true;
  const int n = static_cast<int>(shares_.size());
  for (int k = 0; k < n; ++k) {
    Share& share = shares_[(self + k) % n];
    for (int b; (b = share.next.fetch_add(1, std::memory_order_relaxed)) < share.end;) {
      try {
        call_(task_, b);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!fault_) fault_ = std::current_exception();
      }
    }
  }
  in_task = outer;
}

void Workers::helper(int self) {
  unsigned seen = 0;
  for (;;) {
    for (int s = 0; s < kSpins && loops_.load(std::memory_order_relaxed) == seen; ++s) spin_pause();
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return loops_.load(std::memory_order_relaxed) != seen; });
    if (stopping_) return;
    seen = loops_.load(std::memory_order_relaxed);
    if (!open_) continue;  // woken too late: that loop has ended
    inside_.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    take_blocks(self);
    lock.lock();
    if (inside_.fetch_sub(1, std::memory_order_release) == 1) done_.notify_one();
  }
}

void Workers::run_erased(int count, Call call, void* task) {
  if (count <= 0) return;
  if (helpers_.empty() || count == 1 || in_task) {
    const bool outer = in_task;
    in_task = true;
    try {
      for (int b = 0; b < count; ++b) call(task, b);
    } catch (...) {
      in_task = outer;
      throw;
    }
    in_task = outer;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    call_ = call;
    task_ = task;
    // Thread t's share is the t-th of n near-equal runs of blocks.
    const int n = static_cast<int>(shares_.size());
    const auto start_of = [&](int t) { return static_cast<int>(int64_t{count} * t / n); };
    for (int t = 0; t < n; ++t) {
      shares_[t].next.store(start_of(t), std::memory_order_relaxed);
      shares_[t].end = start_of(t + 1);
    }
    open_ = true;
    loops_.fetch_add(1, std::memory_order_relaxed);
  }
  wake_.notify_all();
  take_blocks(0);
  {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Every block is taken; a helper may still be running its last. That is
  // mostly a matter of microseconds, less than going to sleep and being woken
  // costs this thread, which is the one that goes on with the iteration.
  for (int s = 0; s < kSpins && inside_.load(std::memory_order_acquire) != 0; ++s) spin_pause();
  std::exception_ptr fault;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return inside_.load(std::memory_order_relaxed) == 0; });
    fault = fault_;
    fault_ = nullptr;
  }
  if (fault) std::rethrow_exception(fault);
}

}  // namespace pwsurv
