// Waiting on a word of memory: the processor's pause for a thread that looks at it again and
// again, and the system's sleep until another thread changes it and wakes the sleepers (a futex
// on Linux, WaitOnAddress on Windows), so that a waiting thread costs nothing while it sleeps;
// and a lock for short sections built on them.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace tavorin {

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Sleeps while word holds seen; may return early (the caller looks at the word again). The
// caller keeps its own count of sleepers: a wake costs a system call whether or not one sleeps.
void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t seen);
// Wakes one thread, or every thread, sleeping on word in sleep_while.
void wake_one(std::atomic<std::uint32_t>& word);
void wake_all(std::atomic<std::uint32_t>& word);

// A mutex for sections of a few hundred instructions that many threads enter often: a thread
// that finds it held looks again for a while before it sleeps, so that the holder seldom has a
// sleeper to wake when it lets go (a wake-up costs more than such a section). Meets the
// standard's Lockable (std::unique_lock, std::lock_guard).
class ShortLock {
 public:
  ShortLock() = default;
  ShortLock(const ShortLock&) = delete;
  ShortLock& operator=(const ShortLock&) = delete;

  bool try_lock() {
    std::uint32_t free = 0;
    return state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void lock() {
    if (!try_lock()) lock_slowly();
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == kSleepers) wake_one(state_);
  }

 private:
  static constexpr std::uint32_t kHeld = 1;      // held, nobody sleeps on it
  static constexpr std::uint32_t kSleepers = 2;  // held, and a thread may sleep on it
  void lock_slowly();
  std::atomic<std::uint32_t> state_{0};
};

}  // namespace tavorin
