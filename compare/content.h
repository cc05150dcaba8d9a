// Content comparison: whether the first size bytes of two files of the same name are equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/run.h"

namespace tavorin {

// Bytes taken from each file per step of the comparison.
inline constexpr std::size_t kContentBlockSize = 256 * 1024;

// 0 when the first size bytes of dir1/name and dir2/name are equal; 1 when they differ or either
// file cannot be opened or read that far. Neither may be a directory (the caller knows the
// entries). Reads nothing past size, stops at the first differing block, closes both files on
// every way out, allocates nothing. Not reentrant.
int compare_file_contents(Run& run, std::string_view dir1, std::string_view dir2,
                          std::string_view name, std::int64_t size);

}  // namespace tavorin
