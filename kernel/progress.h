// The walk's counters for the progress line. Whichever thread does the work counts it with a
// relaxed atomic add, one per directory read and one per block of content compared, so that
// counting costs the walk next to nothing; the thread that draws the line reads them at any time.
// This is the whole interface between the walk and the progress line.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tavorin {

class WalkProgress {
 public:
  // --- counted by the walk, from any of its threads ---
  // n entries were read from a directory (of either side).
  void entries_read(std::uint64_t n) { entries_.fetch_add(n, std::memory_order_relaxed); }
  // n bytes of a pair of files were compared (counted once for the two files).
  void bytes_compared(std::uint64_t n) { bytes_.fetch_add(n, std::memory_order_relaxed); }
  // The reporting thread has entered the directory pair whose dir1 is path. Kept only while
  // someone watches, so that an unwatched walk copies nothing.
  void entered(std::string_view path) {
    if (!watched_.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    directory_.assign(path);
  }

  // --- read by the thread that draws the line ---
  // Starts keeping the directory entered; called before the walk begins.
  void watch() { watched_.store(true, std::memory_order_relaxed); }
  std::uint64_t entries() const { return entries_.load(std::memory_order_relaxed); }
  std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  std::string directory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return directory_;
  }

 private:
  std::atomic<std::uint64_t> entries_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<bool> watched_{false};
  mutable std::mutex mutex_;
  std::string directory_;
};

}  // namespace tavorin
