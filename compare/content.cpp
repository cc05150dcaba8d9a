#include "compare/content.h"

#include <cstring>

namespace tavorin {

// True when n bytes could be read from handle into buffer; short reads are continued.
static bool read_fully(WalkHost& host, int handle, char* buffer, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    std::int64_t got = host.read_file(handle, buffer + have, n - have);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

// 0 when the first size bytes of the two open files are equal, else 1.
static int compare_open_files(WalkHost& host, ContentBuffers& buffers, int file1, int file2,
                              std::int64_t size, WalkProgress* progress) {
  char* block1 = buffers.block1();
  char* block2 = buffers.block2();
  std::int64_t remaining = size;
  while (remaining > 0) {
    const std::size_t n = remaining < static_cast<std::int64_t>(kContentBlockSize)
                              ? static_cast<std::size_t>(remaining)
                              : kContentBlockSize;
    if (!read_fully(host, file1, block1, n)) return 1;
    if (!read_fully(host, file2, block2, n)) return 1;
    if (progress) progress->bytes_compared(n);
    if (std::memcmp(block1, block2, n) != 0) return 1;
    remaining -= static_cast<std::int64_t>(n);
  }
  return 0;
}

int compare_file_contents(WalkHost& host, ContentBuffers& buffers, const Directory* dir1,
                          const Directory* dir2, std::string_view name, std::int64_t size,
                          WalkProgress* progress) {
  if (!dir1 || !dir2) return 1;
  const int file1 = host.open_file_in(*dir1, name, kOpenRead | kOpenKnownFile);
  if (file1 < 0) return 1;
  const int file2 = host.open_file_in(*dir2, name, kOpenRead | kOpenKnownFile);
  if (file2 < 0) {
    host.close_file(file1);
    return 1;
  }
  // Read-ahead advice pays only for files that take more than one block.
  if (size > static_cast<std::int64_t>(kContentBlockSize)) {
    host.advise_sequential(file1);
    host.advise_sequential(file2);
  }
  const int result = compare_open_files(host, buffers, file1, file2, size, progress);
  host.close_file(file1);
  host.close_file(file2);
  return result;
}

}  // namespace tavorin
