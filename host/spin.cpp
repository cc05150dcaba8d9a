#include "host/spin.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavorin {

// On Windows the C++ library's wait has no futex beneath it but a pool of locks and conditions
// of its own; the system's wait on an address is the futex's counterpart.
#ifdef _WIN32
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&word), &seen, sizeof seen, INFINITE);
}

void wake_one(std::atomic<std::uint32_t>& word) { WakeByAddressSingle(&word); }

void wake_all(std::atomic<std::uint32_t>& word) { WakeByAddressAll(&word); }
#else
void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  word.wait(seen, std::memory_order_seq_cst);
}

void wake_one(std::atomic<std::uint32_t>& word) { word.notify_one(); }

void wake_all(std::atomic<std::uint32_t>& word) { word.notify_all(); }
#endif

}  // namespace tavorin
