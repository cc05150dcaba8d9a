#include "compare/content.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "compare/crew.h"
#include "host/digest.h"

namespace tavorin {

namespace {

constexpr std::align_val_t kPage{4096};

// The buffers of the calling thread: installed by ReadBuffers::Use (a plain pointer, which
// every system's threads keep alike; an object with a destructor per thread is not).
thread_local ReadBuffers* t_buffers = nullptr;

// Two open files of one size.
struct OpenPair {
  TreeSide* side[2];
  int file[2];
  std::int64_t size;
};

enum class Span : std::uint8_t { Same, Differ, Failed, NotCached };

// Compares bytes [from, from + length) of both files: dir1's file first, then dir2's. A file
// that ends early differs; a read that fails says so in failure.
Span compare_span(OpenPair& pair, std::int64_t from, std::size_t length, bool cached_only,
                  ContentFailure& failure, WalkProgress* progress) {
  char* blocks[2] = {t_buffers->block(0), t_buffers->block(1)};
  for (int s = 0; s < 2; ++s) {
    std::size_t have = 0;
    while (have < length) {
      HostError error;
      const std::int64_t got =
          pair.side[s]->read_at(pair.file[s], from + static_cast<std::int64_t>(have),
                                blocks[s] + have, length - have, cached_only, &error);
      if (got == kNotCached) return Span::NotCached;
      if (got < 0) {
        failure.side = s;
        failure.error = std::move(error);
        return Span::Failed;
      }
      if (got == 0) return Span::Differ;
      have += static_cast<std::size_t>(got);
    }
  }
  if (progress) progress->bytes_compared(length);
  return std::memcmp(blocks[0], blocks[1], length) == 0 ? Span::Same : Span::Differ;
}

// The rest of a pair, [from, size), in ranges of kLongestRead that the crew's threads share.
// Ranges before the first that differs or fails are always compared, so that the outcome is the
// one a reading from the start would give. Ranges the system does not hold (cached_only) are
// left, and read here in order under the lane.
Span compare_ranges(OpenPair& pair, std::int64_t from, bool cached_only, ContentFailure& failure,
                    const ContentHelp& help) {
  const std::size_t ranges =
      static_cast<std::size_t>((pair.size - from + kLongestRead - 1) / kLongestRead);
  struct Found {
    Span span = Span::Same;
    ContentFailure failure;
  };
  std::vector<Found> found(ranges);
  std::atomic<std::size_t> first_end{ranges};  // the first range that differs or fails
  std::atomic<bool> out_of_memory{false};
  auto bounds = [&](std::size_t k) {
    const std::int64_t begin = from + static_cast<std::int64_t>(k * kLongestRead);
    const std::int64_t end = std::min<std::int64_t>(begin + kLongestRead, pair.size);
    return std::pair{begin, static_cast<std::size_t>(end - begin)};
  };
  Job job(
      [&](std::size_t k) {
        if (k > first_end.load(std::memory_order_acquire)) return;
        try {
          auto [begin, length] = bounds(k);
          found[k].span =
              compare_span(pair, begin, length, cached_only, found[k].failure, help.progress);
        } catch (const std::bad_alloc&) {
          out_of_memory.store(true, std::memory_order_release);
          found[k].span = Span::NotCached;  // for this thread to try again
        }
        if (found[k].span == Span::Differ || found[k].span == Span::Failed) {
          std::size_t end = first_end.load(std::memory_order_acquire);
          while (k < end && !first_end.compare_exchange_weak(end, k, std::memory_order_acq_rel)) {
          }
        }
      },
      0);
  help.crew->publish(job, ranges);
  help.crew->finish(job);
  std::unique_lock<std::mutex> lane;
  for (std::size_t k = 0; k < ranges; ++k) {
    if (found[k].span == Span::NotCached) {
      if (help.lane && !lane.owns_lock()) lane = std::unique_lock<std::mutex>(*help.lane);
      auto [begin, length] = bounds(k);
      found[k].span = compare_span(pair, begin, length, false, found[k].failure, help.progress);
    }
    if (found[k].span == Span::Same) continue;
    if (found[k].span == Span::Failed) failure = std::move(found[k].failure);
    return found[k].span;
  }
  return Span::Same;
}

// Whether reading pair on storage that seeks must wait for the lane (Span::NotCached): bytes the
// system holds already are read as anywhere else, and the first read that would wait on the
// storage gives the pair back to wait for its turn.
Span compare_open(OpenPair& pair, bool in_lane, ContentFailure& failure, const ContentHelp& help) {
  const bool large = pair.size >= kLargeFile;
  const bool seeking = large && help.lane && !in_lane &&
                       (pair.side[0]->seeks(pair.file[0]) || pair.side[1]->seeks(pair.file[1]));
  if (large) {
    pair.side[0]->advise_sequential(pair.file[0]);
    pair.side[1]->advise_sequential(pair.file[1]);
  }
  std::int64_t offset = 0;
  std::size_t read = kFirstRead;
  while (offset < pair.size) {
    const bool shared = help.crew && help.crew->has_workers() && !in_lane;
    if (shared && pair.size - offset > static_cast<std::int64_t>(2 * kLongestRead))
      return compare_ranges(pair, offset, seeking, failure, help);
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(read), pair.size - offset));
    const Span span = compare_span(pair, offset, n, seeking, failure, help.progress);
    if (span != Span::Same) return span;
    offset += static_cast<std::int64_t>(n);
    read = std::min(read * kReadGrowth, kLongestRead);
  }
  return Span::Same;
}

// Opens name1 of folder1, then name2 of folder2, into pair: false, met saying why, when one of
// them cannot be opened (the other then closed).
bool open_pair(OpenPair& pair, const Folder& folder1, std::string_view name1, const Folder& folder2,
               std::string_view name2, ContentFailure& met) {
  pair.file[0] = pair.side[0]->open_file(folder1, name1, &met.error);
  if (pair.file[0] < 0) {
    met.side = 0;
    return false;
  }
  pair.file[1] = pair.side[1]->open_file(folder2, name2, &met.error);
  if (pair.file[1] < 0) {
    met.side = 1;
    pair.side[0]->close_file(pair.file[0]);
    pair.file[0] = -1;
    return false;
  }
  return true;
}

void close_pair(OpenPair& pair) {
  for (int s = 0; s < 2; ++s) {
    if (pair.file[s] >= 0) pair.side[s]->close_file(pair.file[s]);
    pair.file[s] = -1;
  }
}

}  // namespace

ReadBuffers::~ReadBuffers() {
  if (blocks_) operator delete[](blocks_, kPage);
}

Hasher* ReadBuffers::hasher() {
  if (!hasher_) hasher_ = make_hasher(kSha256);
  return hasher_.get();
}

char* ReadBuffers::block(int side) {
  if (!blocks_) blocks_ = static_cast<char*>(operator new[](2 * kLongestRead, kPage));
  return blocks_ + side * kLongestRead;
}

ReadBuffers::Use::Use(ReadBuffers& buffers) : previous_(t_buffers) { t_buffers = &buffers; }

ReadBuffers::Use::~Use() { t_buffers = previous_; }

namespace {

// The SHA-256 digest of the first size bytes of a file of side, as the side keeps it or made
// from its bytes (nothing past size is read, as a comparison of bytes reads nothing past it):
// false, error saying why, when it cannot be had. A file that ends before size has no digest of
// them: false with error clear.
bool digest_of(TreeSide& side, const Folder& folder, std::string_view name, std::int64_t size,
               Digest& out, HostError& error, WalkProgress* progress) {
  if (side.content() == FileContent::Digest) return side.digest(folder, name, out, &error);
  Hasher* hasher = t_buffers->hasher();
  if (!hasher || !hasher->start()) {
    error = HostError{Failure::Unreadable, "the SHA-256 digest cannot be made"};
    return false;
  }
  const int file = side.open_file(folder, name, &error);
  if (file < 0) return false;
  if (size >= kLargeFile) side.advise_sequential(file);
  char* block = t_buffers->block(0);
  std::int64_t at = 0;
  bool ok = true;
  while (ok && at < size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(size - at, kLongestRead));
    const std::int64_t got = side.read_at(file, at, block, want, false, &error);
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (!hasher->update(block, static_cast<std::size_t>(got))) {
      error = HostError{Failure::Unreadable, "the SHA-256 digest cannot be made"};
      ok = false;
    }
    at += got;
    if (progress) progress->bytes_compared(static_cast<std::uint64_t>(got));
  }
  side.close_file(file);
  if (!ok || at != size) return false;  // at short of size: it changed since its entry was read
  const std::string digest = hasher->finish();
  if (digest.size() != out.size()) {
    error = HostError{Failure::Unreadable, "the SHA-256 digest cannot be made"};
    return false;
  }
  std::memcpy(out.data(), digest.data(), out.size());
  return true;
}

// compare_files where a side keeps digests alone: the digests of both files compared.
int compare_digests(TreeSide* sides[2], const Folder* folders[2], std::string_view names[2],
                    std::int64_t size, ContentFailure* failure, const ContentHelp& help) {
  Digest digests[2];
  for (int s = 0; s < 2; ++s) {
    HostError error;
    if (!digest_of(*sides[s], *folders[s], names[s], size, digests[s], error, help.progress)) {
      if (error.failure != Failure::None && failure) {
        failure->side = s;
        failure->error = std::move(error);
      }
      return 1;
    }
  }
  return digests[0] == digests[1] ? 0 : 1;
}

}  // namespace

int compare_files(TreeSide& side1, const Folder& folder1, std::string_view name1, TreeSide& side2,
                  const Folder& folder2, std::string_view name2, std::int64_t size,
                  ContentFailure* failure, const ContentHelp& help) {
  // A thread without buffers of its own has them for this comparison.
  std::optional<ReadBuffers> own;
  std::optional<ReadBuffers::Use> use;
  if (!t_buffers) use.emplace(own.emplace());
  if (side1.content() == FileContent::Digest || side2.content() == FileContent::Digest) {
    TreeSide* sides[2] = {&side1, &side2};
    const Folder* folders[2] = {&folder1, &folder2};
    std::string_view names[2] = {name1, name2};
    return compare_digests(sides, folders, names, size, failure, help);
  }
  ContentFailure met;
  OpenPair pair{{&side1, &side2}, {-1, -1}, size};
  Span span = Span::Failed;
  std::unique_lock<std::mutex> lane;
  try {
    if (open_pair(pair, folder1, name1, folder2, name2, met)) {
      span = compare_open(pair, false, met, help);
      if (span == Span::NotCached) {
        // Its turn in the lane is waited for with no file open, so that the pairs waiting hold
        // nothing; then it is read from the start in long reads.
        close_pair(pair);
        lane = std::unique_lock<std::mutex>(*help.lane);
        span = open_pair(pair, folder1, name1, folder2, name2, met)
                   ? compare_open(pair, true, met, help)
                   : Span::Failed;
      }
    }
  } catch (...) {
    close_pair(pair);
    throw;
  }
  close_pair(pair);
  if (met.side >= 0 && failure) *failure = std::move(met);
  return span == Span::Same ? 0 : 1;
}

int compare_file_contents(WalkHost& host, const Directory* dir1, const Directory* dir2,
                          std::string_view name, std::int64_t size, ContentFailure* failure,
                          WalkProgress* progress) {
  if (!dir1 || !dir2) return 1;
  HostSide side(host);
  HostSide::HostFolder folder1(dir1), folder2(dir2);
  ContentHelp help;
  help.progress = progress;
  return compare_files(side, folder1, name, side, folder2, name, size, failure, help);
}

}  // namespace tavorin
