// Content comparison: whether the first size bytes of two files of the same name are equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/run.h"

namespace tavorin {

// Bytes taken from each file per step of the comparison.
inline constexpr std::size_t kContentBlockSize = 256 * 1024;

// 0 when the first size bytes of the files name in the open directories dir1 and dir2 are
// equal; 1 when they differ or either file cannot be opened or read that far (a null directory
// included). Both must be regular files by their directory entries (the caller knows them).
// Reads nothing past size, stops at the first differing block, closes both files on every way
// out, allocates nothing. Not reentrant.
int compare_file_contents(Run& run, const Directory* dir1, const Directory* dir2,
                          std::string_view name, std::int64_t size);

}  // namespace tavorin
