// Content comparison: whether the first size bytes of two files are equal. The reads start
// small and grow, so that files that differ in their first bytes cost a few KiB; the rest of a
// large pair is cut into ranges that the walk's threads share, the first differing range ending
// the comparison, unless the files lie on storage that seeks and the system does not hold their
// bytes already: then one pair at a time is read, in long reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "compare/side.h"
#include "host/digest.h"
#include "host/host.h"
#include "kernel/progress.h"

namespace tavorin {

class Crew;

// The first read of each file; each later read is kReadGrowth times the one before, up to
// kLongestRead, which is also the size of a range that the threads share.
inline constexpr std::size_t kFirstRead = 4 * 1024;
inline constexpr std::size_t kReadGrowth = 16;
inline constexpr std::size_t kLongestRead = 1 << 20;
// Files of this size or more are large: their ranges are shared out, and on storage that seeks
// they are compared one pair at a time.
inline constexpr std::int64_t kLargeFile = 1 << 20;

// The two blocks of kLongestRead that a thread reads into, made at its first read. A thread
// that compares many pairs keeps one for its life, installed by a Use while that lives (the
// walk's threads do); a comparison on a thread with none makes its own for the comparison.
class ReadBuffers {
 public:
  ReadBuffers() = default;
  ~ReadBuffers();
  ReadBuffers(const ReadBuffers&) = delete;
  ReadBuffers& operator=(const ReadBuffers&) = delete;

  // The block of side 0 or 1, each on a page of its own (the system copies into a page-aligned
  // buffer markedly faster). Throws std::bad_alloc when there is no memory for them.
  char* block(int side);
  // The thread's SHA-256 hasher, made at its first use: null when it cannot be made. Kept here,
  // not in a per-thread object, which the Windows toolchain's threads do not end well.
  Hasher* hasher();

  // Makes buffers the calling thread's while it lives (the one before it again afterwards).
  class Use {
   public:
    explicit Use(ReadBuffers& buffers);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ReadBuffers* previous_;
  };

 private:
  char* blocks_ = nullptr;
  std::unique_ptr<Hasher> hasher_;
};

// Why a comparison could not read one of its files: which one (0: dir1's, 1: dir2's; -1: none
// failed) and the host's error.
struct ContentFailure {
  int side = -1;
  HostError error;
};

// What a comparison may use beyond the thread that runs it.
struct ContentHelp {
  Crew* crew = nullptr;              // threads for a large pair's ranges; null: none
  std::mutex* lane = nullptr;        // held by the one pair read at a time from seeking storage
  WalkProgress* progress = nullptr;  // each range compared is counted here
};

// 0 when the first size bytes of the file name1 in folder1 of side1 and the file name2 in
// folder2 of side2 are equal; 1 when they differ, one ends before size, or either cannot be
// opened or read: failure, when not null, then says which and why (it is left as it is
// otherwise; when several ranges fail, the first in the file is the one told, as a reading
// from the start to the end would meet it). Both must be regular files by their entries.
// Reads nothing past size, and nothing past the first range that differs; opens name2 only once
// name1 is open; closes both on every way out. Where either side keeps digests alone
// (FileContent::Digest), their SHA-256 digests are compared instead: the other file's first size
// bytes are hashed, and one that no longer holds size bytes differs. Each thread keeps buffers of
// its own. Throws std::bad_alloc when there is no memory for them.
int compare_files(TreeSide& side1, const Folder& folder1, std::string_view name1, TreeSide& side2,
                  const Folder& folder2, std::string_view name2, std::int64_t size,
                  ContentFailure* failure, const ContentHelp& help = {});

// compare_files of the files name in the host's directories dir1 and dir2 (either null: they
// differ), on this thread alone.
int compare_file_contents(WalkHost& host, const Directory* dir1, const Directory* dir2,
                          std::string_view name, std::int64_t size, ContentFailure* failure,
                          WalkProgress* progress = nullptr);

}  // namespace tavorin
