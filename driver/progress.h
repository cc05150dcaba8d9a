// The progress line: what the walk has done so far (kernel/progress.h), on standard error while
// the comparison runs, drawn by a thread of its own from the first second on: on a terminal in
// place, at most ten times a second; into a file or a pipe as a plain line each second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "kernel/run.h"

namespace tavorin {

// The text of the progress line: "<n> entries read, <bytes> compared, in <directory>"
// (the bytes only when contents are compared), at most columns display columns wide (0: any
// width), the directory shortened from its start ("in ...lib/deep") to fit and its control
// characters shown as '?'. Its width in columns goes to width.
std::string progress_text(const Rules& rules, std::uint64_t entries, std::uint64_t bytes,
                          bool content, std::string_view directory, std::size_t columns,
                          std::size_t& width);

// A count of bytes for people: "512 B", "1.5 KiB", "12.0 MiB", "3.2 GiB", "1.0 TiB".
std::string byte_count(std::uint64_t bytes);

// Draws the progress line of run from construction to destruction, which clears it.
class ProgressLine {
 public:
  // in_place: standard error is a terminal.
  ProgressLine(Run& run, bool in_place);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  void draw();
  void work();

  Run& run_;
  const bool in_place_;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavorin
