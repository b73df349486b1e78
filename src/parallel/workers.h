// A chain's share of the machine's cores: the calling thread and a fixed set
// of helper threads that run the blocks of one loop at a time.
//
// Built on the C++ standard library alone (std::jthread, std::mutex,
// std::condition_variable, std::atomic), whose synchronisation
// ThreadSanitizer follows, so that a race-free run shows as one; a thread
// library compiled without the sanitizer (GCC's libgomp, Debian's oneTBB)
// hides its synchronisation from it and reports races that are not there.
//
// Each thread first runs its own share of a loop's blocks, the same share in
// every loop of the same size, so that a thread goes back to the part of the
// records it had in the loop before and finds it still in its core's cache;
// a thread that is done with its share takes what is left of the others'.
// Which thread runs a block is still left to chance; what the blocks compute
// must not depend on it. parallel/blocks.h cuts ranges into blocks that
// depend on the range alone, and adds their partial sums in block order, so
// that a result is the same on any number of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pwsurv {

// One short pause of a thread that spins while it waits for another: the
// processor's pause hint where it has one, a yield elsewhere.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

class Workers {
 public:
  // `threads` (at least 1) counting the calling one: threads - 1 helpers.
  explicit Workers(int threads);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  int threads() const { return static_cast<int>(helpers_.size()) + 1; }

  // Runs task(b) for b = 0 .. count - 1, each once, on this thread and the
  // helpers; returns when all have run. Tasks must not write to the same
  // place. An exception thrown by a task is thrown here after the others
  // have ended. Called from inside a task, the blocks run on the calling
  // thread, one after another.
  template <class Task>
  void run(int count, Task&& task) {
    run_erased(count, call_of<Task>, &task);
  }

 private:
  using Call = void (*)(void*, int);
  template <class Task>
  static void call_of(void* task, int b) {
    (*static_cast<std::remove_reference_t<Task>*>(task))(b);
  }
  void run_erased(int count, Call call, void* task);
  void helper(int self);
  void take_blocks(int self);  // runs blocks until none is left to take

  // One thread's share of a loop's blocks, [next, end): taken from the
  // front, by its thread and then by any other. Each on its own cache line,
  // as every thread counts on its own.
  struct alignas(64) Share {
    std::atomic<int> next{0};
    int end = 0;
  };

  std::mutex mutex_;
  std::condition_variable wake_;  // a new loop, or the end
  std::condition_variable done_;  // the last helper in a loop has left it
  // The loop in progress; written under mutex_ while no helper is in a loop.
  Call call_ = nullptr;
  void* task_ = nullptr;
  std::vector<Share> shares_;          // one per thread, the caller's first
  std::atomic<unsigned> loops_{0};     // loops started; helpers watch it change
  bool open_ = false;                  // helpers may still join the loop
  std::atomic<int> inside_{0};         // helpers in the loop; changed under mutex_
  std::exception_ptr fault_;           // the first exception of the loop's tasks
  bool stopping_ = false;              // the helpers are to end
  std::vector<std::jthread> helpers_;  // last: started after the state above
};

}  // namespace pwsurv
