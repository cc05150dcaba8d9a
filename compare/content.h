// Content comparison: whether the first size bytes of two files of the same name are equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "host/host.h"
#include "kernel/progress.h"

namespace tavorin {

// Bytes taken from each file per step of the comparison.
inline constexpr std::size_t kContentBlockSize = 256 * 1024;

// The two blocks one comparison reads into, allocated once and reused by every comparison made
// through them: one set per thread that compares. Each block starts on a page of its own: the
// system copies into a page-aligned buffer markedly faster.
class ContentBuffers {
 public:
  ContentBuffers() : blocks_(new (kPage) char[2 * kContentBlockSize]) {}
  char* block1() { return blocks_.get(); }
  char* block2() { return blocks_.get() + kContentBlockSize; }

 private:
  static constexpr std::align_val_t kPage{4096};
  struct Free {
    void operator()(char* p) const { operator delete[](p, kPage); }
  };
  std::unique_ptr<char[], Free> blocks_;
};

// Why a comparison could not read one of its files: which one (0: dir1's, 1: dir2's; -1: none
// failed) and the host's error.
struct ContentFailure {
  int side = -1;
  HostError error;
};

// 0 when the first size bytes of the files name in the open directories dir1 and dir2 are
// equal; 1 when they differ, one ends before size, or either file cannot be opened or read (a
// null directory included): failure, when not null, then says which and why (it is left as it
// is otherwise). Both must be regular files by their directory entries (the caller knows them).
// Reads nothing past size, stops at the first differing block, opens dir2's file only once
// dir1's is open, closes both files on every way out, allocates nothing (but for a failure's
// text). Calls only the walk's services: threads with buffers of their own may compare side by
// side. Each block read from both files is counted in progress, when given.
int compare_file_contents(WalkHost& host, ContentBuffers& buffers, const Directory* dir1,
                          const Directory* dir2, std::string_view name, std::int64_t size,
                          ContentFailure* failure, WalkProgress* progress = nullptr);

}  // namespace tavorin
