// Waiting on a word of memory: the processor's pause for a thread that looks at it again and
// again, and the system's sleep until another thread changes it and wakes the sleepers (a futex
// on Linux, WaitOnAddress on Windows), so that a waiting thread costs nothing while it sleeps.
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

// Sleeps while word holds seen; may return early (the caller looks at the word again).
void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t seen);
// Wakes one thread, or every thread, sleeping on word in sleep_while.
void wake_one(std::atomic<std::uint32_t>& word);
void wake_all(std::atomic<std::uint32_t>& word);

}  // namespace tavorin
