#include "host/spin.h"

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#endif

namespace tavorin {

// On Windows the C++ library's wait has no futex beneath it but a pool of locks and conditions
// of its own; the system's wait on an address is the futex's counterpart. On Linux the
// library's wait spins and yields first and counts its waiters in a table shared by unrelated
// words; the callers here count their own sleepers and spin as they see fit, so the futex is
// called straight.
#ifdef _WIN32
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&word), &seen, sizeof seen, INFINITE);
}

void wake_one(std::atomic<std::uint32_t>& word) { WakeByAddressSingle(&word); }

void wake_all(std::atomic<std::uint32_t>& word) { WakeByAddressAll(&word); }
#elif defined(__linux__)
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  syscall(SYS_futex, const_cast<std::atomic<std::uint32_t>*>(&word), FUTEX_WAIT_PRIVATE, seen,
          nullptr, nullptr, 0);
}

void wake_one(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void wake_all(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
#else
void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  word.wait(seen, std::memory_order_seq_cst);
}

void wake_one(std::atomic<std::uint32_t>& word) { word.notify_one(); }

void wake_all(std::atomic<std::uint32_t>& word) { word.notify_all(); }
#endif

namespace {

// Looks at a held lock this many times before sleeping on it: a few microseconds, longer than
// the sections it guards.
constexpr int kLockSpins = 2000;

}  // namespace

void ShortLock::lock_slowly() {
  for (int spin = 0; spin < kLockSpins; ++spin) {
    spin_pause();
    if (state_.load(std::memory_order_relaxed) == 0 && try_lock()) return;
  }
  // Marked as slept on: whoever lets it go next wakes one sleeper, which marks it again when it
  // takes it, since others may still sleep.
  while (state_.exchange(kSleepers, std::memory_order_acquire) != 0) sleep_while(state_, kSleepers);
}

}  // namespace tavorin
