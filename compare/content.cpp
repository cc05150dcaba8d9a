#include "compare/content.h"

#include <cstring>

namespace tavorin {

namespace {

// How reading the next bytes of a file went.
enum class Got { All, Short, Failed };

// Reads n bytes from handle into buffer, continuing short reads: All of them, Short when the
// file ends first, or Failed (error says why).
Got read_fully(WalkHost& host, int handle, char* buffer, std::size_t n, HostError* error) {
  std::size_t have = 0;
  while (have < n) {
    std::int64_t got = host.read_file(handle, buffer + have, n - have, error);
    if (got < 0) return Got::Failed;
    if (got == 0) return Got::Short;
    have += static_cast<std::size_t>(got);
  }
  return Got::All;
}

// Notes in failure, when not null, that side's file failed for the reason in error.
void failed(ContentFailure* failure, int side, HostError& error) {
  if (!failure) return;
  failure->side = side;
  failure->error = std::move(error);
}

// 0 when the first size bytes of the two open files are equal, else 1.
int compare_open_files(WalkHost& host, ContentBuffers& buffers, int file1, int file2,
                       std::int64_t size, ContentFailure* failure, WalkProgress* progress) {
  char* block1 = buffers.block1();
  char* block2 = buffers.block2();
  std::int64_t remaining = size;
  HostError error;
  while (remaining > 0) {
    const std::size_t n = remaining < static_cast<std::int64_t>(kContentBlockSize)
                              ? static_cast<std::size_t>(remaining)
                              : kContentBlockSize;
    for (int side = 0; side < 2; ++side) {
      const Got got = read_fully(host, side == 0 ? file1 : file2, side == 0 ? block1 : block2, n,
                                 failure ? &error : nullptr);
      if (got == Got::Failed) failed(failure, side, error);
      if (got != Got::All) return 1;
    }
    if (progress) progress->bytes_compared(n);
    if (std::memcmp(block1, block2, n) != 0) return 1;
    remaining -= static_cast<std::int64_t>(n);
  }
  return 0;
}

}  // namespace

int compare_file_contents(WalkHost& host, ContentBuffers& buffers, const Directory* dir1,
                          const Directory* dir2, std::string_view name, std::int64_t size,
                          ContentFailure* failure, WalkProgress* progress) {
  HostError error;
  HostError* why = failure ? &error : nullptr;
  if (!dir1 || !dir2) return 1;
  const int file1 = host.open_file_in(*dir1, name, kOpenRead | kOpenKnownFile, why);
  if (file1 < 0) {
    failed(failure, 0, error);
    return 1;
  }
  const int file2 = host.open_file_in(*dir2, name, kOpenRead | kOpenKnownFile, why);
  if (file2 < 0) {
    failed(failure, 1, error);
    host.close_file(file1);
    return 1;
  }
  // Read-ahead advice pays only for files that take more than one block.
  if (size > static_cast<std::int64_t>(kContentBlockSize)) {
    host.advise_sequential(file1);
    host.advise_sequential(file2);
  }
  const int result = compare_open_files(host, buffers, file1, file2, size, failure, progress);
  host.close_file(file1);
  host.close_file(file2);
  return result;
}

}  // namespace tavorin
