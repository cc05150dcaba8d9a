// The bench's floor: the system calls comparing two trees cannot do without, on N threads, and
// little else. tavorin's times are set against its times on the same trees.
//
//   floor walk THREADS ROOT...   reads every directory under each ROOT and queries every entry
//   floor compare THREADS A B    reads and queries both trees, descending into the directories
//                                both have, and compares the bytes of each pair of regular files
//                                of one size found at the same place
//
// A directory is opened relative to its parent's descriptor (openat) once, read through that
// descriptor (getdents64) and its entries queried relative to it (fstatat); "." and ".." are
// skipped unqueried. A big directory's names are handed on in batches, so that the queries of one
// directory spread over the threads. Files are compared with pread and memcmp: a small first
// range, then ranges of 1 MiB that the threads share; the first differing range ends a pair.
//
// The threads own a queue each: a worker takes its newest item itself and steals the oldest of
// another's. Workers start, and sleepers are woken, only when a queue holds more than the one item
// its owner takes next.
//
// Prints one line of counts, which the bench checks against the trees it generated:
//   entries=E dirs=D files=F other=O bytes=B pairs=P differ=X read=R
// (entries of both sides, the roots not counted; bytes: the sizes of the regular files; pairs:
// the pairs of regular files of one size, of which differ had other bytes; read: bytes read).
// Exit status 0, or 1 after a failed system call, which is named on standard error.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kDirBuffer = 64 * 1024;  // the buffer of one getdents64 call
constexpr std::size_t kBatch = 1024;           // names of one directory queried as one item
constexpr std::size_t kFirstRange = 4096;      // the first range of a pair of files
constexpr std::size_t kRange = 1 << 20;        // every later range
constexpr int kMostThreads = 256;

struct Counts {
  std::uint64_t entries = 0, dirs = 0, files = 0, other = 0, bytes = 0;
  std::uint64_t pairs = 0, differ = 0, read = 0, errors = 0;
};

// An open directory, closed when the last item that needs it is done.
struct Dir {
  int fd;
  explicit Dir(int f) : fd(f) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() { close(fd); }
};
using DirRef = std::shared_ptr<const Dir>;

// Two open files of one size whose ranges are compared by any thread.
struct FilePair {
  int a, b;
  std::atomic<bool> differs{false};
  FilePair(int fa, int fb) : a(fa), b(fb) {}
  FilePair(const FilePair&) = delete;
  FilePair& operator=(const FilePair&) = delete;
  ~FilePair() {
    close(a);
    close(b);
  }
};

enum class Kind : std::uint8_t {
  walk_dir,       // open `name` in `a` (or the path `name` when a is null), read and query it
  query_names,    // query the NUL-terminated `name`s (`count` of them) in the open directory `a`
  compare_dirs,   // open `name` in `a` and in `b` (or take a and b as they are when name is empty)
  compare_files,  // open `name` in `a` and in `b` and compare `length` bytes
  compare_range,  // compare `length` bytes at `offset` of `pair`
};

struct Item {
  Kind kind = Kind::walk_dir;
  DirRef a, b;
  std::string name;
  std::uint64_t offset = 0, length = 0, count = 0;
  std::shared_ptr<FilePair> pair;
};

// An item about the entry `name` of a (and of b), or about a root.
Item entry_item(Kind kind, DirRef a, DirRef b, std::string name, std::uint64_t length = 0) {
  Item item;
  item.kind = kind;
  item.a = std::move(a);
  item.b = std::move(b);
  item.name = std::move(name);
  item.length = length;
  return item;
}

Item batch_item(DirRef dir, std::string names, std::uint64_t count) {
  Item item = entry_item(Kind::query_names, std::move(dir), nullptr, std::move(names));
  item.count = count;
  return item;
}

Item range_item(std::shared_ptr<FilePair> pair, std::uint64_t offset, std::uint64_t length) {
  Item item;
  item.kind = Kind::compare_range;
  item.pair = std::move(pair);
  item.offset = offset;
  item.length = length;
  return item;
}

// One worker's queue, on a cache line of its own.
struct alignas(64) Queue {
  std::mutex lock;
  std::deque<Item> items;
  std::atomic<std::size_t> size{0};  // items.size(), readable without the lock
};

struct alignas(64) Worker {
  Counts counts;
  std::thread thread;
  char* dir_buffer = nullptr;
  char* range_a = nullptr;
  char* range_b = nullptr;
};

int g_threads = 1;
std::unique_ptr<Queue[]> g_queues;
std::unique_ptr<Worker[]> g_workers;
std::atomic<std::int64_t> g_pending{0};  // items pushed and not yet done
std::atomic<std::uint32_t> g_epoch{0};   // changes with every push and at the end
std::atomic<int> g_sleepers{0};
std::atomic<int> g_started{1};  // worker 0 is the main thread
std::mutex g_message_lock;
thread_local int t_self = 0;

void worker_loop(int self);

Counts& counts() { return g_workers[t_self].counts; }

void fail(const char* what, std::string_view name) {
  const int error = errno;
  ++counts().errors;
  std::lock_guard<std::mutex> hold(g_message_lock);
  std::fprintf(stderr, "floor: %s %.*s: %s\n", what, static_cast<int>(name.size()), name.data(),
               std::strerror(error));
}

// Queues an item on the calling worker's queue; wakes a sleeper or starts a worker when the
// queue holds more than the item its owner takes next.
void push(Item&& item) {
  g_pending.fetch_add(1, std::memory_order_relaxed);
  Queue& own = g_queues[t_self];
  std::size_t size;
  {
    std::lock_guard<std::mutex> hold(own.lock);
    own.items.push_back(std::move(item));
    size = own.items.size();
    own.size.store(size, std::memory_order_relaxed);
  }
  g_epoch.fetch_add(1);
  if (size < 2) return;
  if (g_sleepers.load() > 0) {
    g_epoch.notify_one();
    return;
  }
  int started = g_started.load(std::memory_order_relaxed);
  if (started < g_threads && g_started.compare_exchange_strong(started, started + 1)) {
    g_workers[started].thread = std::thread(worker_loop, started);
  }
}

// Takes the newest item of the worker's own queue, else the oldest of another's.
bool take(int self, Item& item) {
  for (int i = 0; i < g_threads; ++i) {
    Queue& q = g_queues[(self + i) % g_threads];
    if (q.size.load(std::memory_order_relaxed) == 0) continue;
    std::lock_guard<std::mutex> hold(q.lock);
    if (q.items.empty()) continue;
    if (i == 0) {
      item = std::move(q.items.back());
      q.items.pop_back();
    } else {
      item = std::move(q.items.front());
      q.items.pop_front();
    }
    q.size.store(q.items.size(), std::memory_order_relaxed);
    return true;
  }
  return false;
}

char* buffer(std::size_t size) {
  void* p = std::aligned_alloc(4096, size);
  if (!p) {
    std::fputs("floor: out of memory\n", stderr);
    std::exit(1);
  }
  return static_cast<char*>(p);
}

bool dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Calls each(name, length) for every entry of the open directory but "." and "..".
template <class Each>
bool read_dir(int fd, std::string_view path, Each each) {
  char* buf = g_workers[t_self].dir_buffer;
  for (;;) {
    const ssize_t n = getdents64(fd, buf, kDirBuffer);
    if (n < 0) {
      fail("getdents64", path);
      return false;
    }
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
      at += d->d_reclen;
      if (!dot_or_dot_dot(d->d_name)) each(d->d_name, std::strlen(d->d_name));
    }
  }
}

// Counts the entry and returns true when it is a directory.
bool count_entry(const struct stat& st) {
  Counts& c = counts();
  ++c.entries;
  if (S_ISDIR(st.st_mode)) {
    ++c.dirs;
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    ++c.files;
    c.bytes += static_cast<std::uint64_t>(st.st_size);
  } else {
    ++c.other;
  }
  return false;
}

void query_names(const DirRef& dir, const std::string& names, std::uint64_t count) {
  const char* name = names.data();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t length = std::strlen(name);
    struct stat st;
    if (fstatat(dir->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fail("fstatat", name);
    } else if (count_entry(st)) {
      push(entry_item(Kind::walk_dir, dir, nullptr, std::string(name, length)));
    }
    name += length + 1;
  }
}

void walk_dir(Item& item) {
  const int fd =
      openat(item.a ? item.a->fd : AT_FDCWD, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  item.a.reset();
  if (fd < 0) {
    fail("openat", item.name);
    return;
  }
  const DirRef dir = std::make_shared<const Dir>(fd);
  std::string names;
  std::uint64_t count = 0;
  read_dir(fd, item.name, [&](const char* name, std::size_t length) {
    names.append(name, length + 1);
    if (++count == kBatch) {
      push(batch_item(dir, std::move(names), count));
      names.clear();
      count = 0;
    }
  });
  query_names(dir, names, count);
}

// True when the two ranges hold the same bytes (a failed read counts as a difference).
bool same_range(int a, int b, std::uint64_t offset, std::size_t length) {
  Worker& w = g_workers[t_self];
  if (!w.range_a) {
    w.range_a = buffer(kRange);
    w.range_b = buffer(kRange);
  }
  for (auto [fd, out] : {std::pair{a, w.range_a}, std::pair{b, w.range_b}}) {
    std::size_t have = 0;
    while (have < length) {
      const ssize_t n = pread(fd, out + have, length - have, static_cast<off_t>(offset + have));
      if (n <= 0) {
        if (n < 0) fail("pread", "");
        return false;
      }
      have += static_cast<std::size_t>(n);
    }
    counts().read += length;
  }
  return std::memcmp(w.range_a, w.range_b, length) == 0;
}

void compare_files(Item& item) {
  const int a = openat(item.a->fd, item.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (a < 0) return fail("openat", item.name);
  const int b = openat(item.b->fd, item.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (b < 0) {
    close(a);
    return fail("openat", item.name);
  }
  item.a.reset();
  item.b.reset();
  const std::uint64_t size = item.length;
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(size, kFirstRange));
  bool same = same_range(a, b, 0, first);
  if (same && size > first && size - first <= kRange) {
    same = same_range(a, b, first, static_cast<std::size_t>(size - first));
  } else if (same && size > first) {
    // The ranges go on the queue last first, so that this worker takes them in order.
    const auto pair = std::make_shared<FilePair>(a, b);
    std::uint64_t end = size;
    while (end > first) {
      const std::uint64_t start = std::max<std::uint64_t>(first, (end - 1) / kRange * kRange);
      push(range_item(pair, start, end - start));
      end = start;
    }
    return;
  }
  if (!same) ++counts().differ;
  close(a);
  close(b);
}

void compare_range(Item& item) {
  FilePair& pair = *item.pair;
  if (pair.differs.load(std::memory_order_relaxed)) return;
  if (!same_range(pair.a, pair.b, item.offset, static_cast<std::size_t>(item.length)) &&
      !pair.differs.exchange(true)) {
    ++counts().differ;
  }
}

// The names of an open directory, sorted; they point into `arena`.
std::vector<std::string_view> sorted_names(int fd, std::string_view path, std::string& arena) {
  std::vector<std::size_t> starts;
  read_dir(fd, path, [&](const char* name, std::size_t length) {
    starts.push_back(arena.size());
    arena.append(name, length + 1);
  });
  std::vector<std::string_view> names;
  names.reserve(starts.size());
  for (std::size_t s : starts) names.emplace_back(arena.data() + s);
  std::sort(names.begin(), names.end());
  return names;
}

bool query(const DirRef& dir, std::string_view name, struct stat& st) {
  if (fstatat(dir->fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  fail("fstatat", name);
  return false;
}

void compare_dirs(Item& item) {
  DirRef a = item.a, b = item.b;
  if (!item.name.empty()) {
    const int fa = openat(item.a->fd, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fa < 0) return fail("openat", item.name);
    a = std::make_shared<const Dir>(fa);
    const int fb = openat(item.b->fd, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fb < 0) return fail("openat", item.name);
    b = std::make_shared<const Dir>(fb);
    item.a.reset();
    item.b.reset();
  }
  std::string arena_a, arena_b;
  const std::vector<std::string_view> names_a = sorted_names(a->fd, item.name, arena_a);
  const std::vector<std::string_view> names_b = sorted_names(b->fd, item.name, arena_b);
  std::size_t i = 0, j = 0;
  while (i < names_a.size() || j < names_b.size()) {
    struct stat sa, sb;
    if (j == names_b.size() || (i < names_a.size() && names_a[i] < names_b[j])) {
      if (query(a, names_a[i++], sa)) count_entry(sa);
    } else if (i == names_a.size() || names_b[j] < names_a[i]) {
      if (query(b, names_b[j++], sb)) count_entry(sb);
    } else {
      const std::string_view name = names_a[i++];
      ++j;
      const bool ok_a = query(a, name, sa), ok_b = query(b, name, sb);
      const bool dir_a = ok_a && count_entry(sa), dir_b = ok_b && count_entry(sb);
      if (dir_a && dir_b) {
        push(entry_item(Kind::compare_dirs, a, b, std::string(name)));
      } else if (ok_a && ok_b && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
                 sa.st_size == sb.st_size) {
        ++counts().pairs;
        if (sa.st_size > 0) {
          push(entry_item(Kind::compare_files, a, b, std::string(name),
                          static_cast<std::uint64_t>(sa.st_size)));
        }
      }
    }
  }
}

void run(Item& item) {
  switch (item.kind) {
    case Kind::walk_dir: return walk_dir(item);
    case Kind::query_names: return query_names(item.a, item.name, item.count);
    case Kind::compare_dirs: return compare_dirs(item);
    case Kind::compare_files: return compare_files(item);
    case Kind::compare_range: return compare_range(item);
  }
}

void worker_loop(int self) {
  t_self = self;
  g_workers[self].dir_buffer = buffer(kDirBuffer);
  Item item;
  for (;;) {
    const std::uint32_t seen = g_epoch.load();
    if (take(self, item)) {
      run(item);
      item = Item{};
      if (g_pending.fetch_sub(1) == 1) {
        g_epoch.fetch_add(1);
        g_epoch.notify_all();
        break;
      }
      continue;
    }
    if (g_pending.load() == 0) break;
    g_sleepers.fetch_add(1);
    if (g_epoch.load() == seen) g_epoch.wait(seen);
    g_sleepers.fetch_sub(1);
  }
}

int usage() {
  std::fputs(
      "usage: floor walk THREADS ROOT...\n"
      "       floor compare THREADS DIR1 DIR2\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string_view mode = argv[1];
  g_threads = std::atoi(argv[2]);
  if (g_threads < 1 || g_threads > kMostThreads) return usage();
  g_queues = std::make_unique<Queue[]>(static_cast<std::size_t>(g_threads));
  g_workers = std::make_unique<Worker[]>(static_cast<std::size_t>(g_threads));

  std::vector<Item> roots;
  if (mode == "walk") {
    for (int i = 3; i < argc; ++i)
      roots.push_back(entry_item(Kind::walk_dir, nullptr, nullptr, argv[i]));
  } else if (mode == "compare" && argc == 5) {
    DirRef sides[2];
    for (int i = 0; i < 2; ++i) {
      const int fd = open(argv[3 + i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        std::fprintf(stderr, "floor: %s: %s\n", argv[3 + i], std::strerror(errno));
        return 1;
      }
      sides[i] = std::make_shared<const Dir>(fd);
    }
    roots.push_back(entry_item(Kind::compare_dirs, sides[0], sides[1], {}));
  } else {
    return usage();
  }
  g_pending.store(static_cast<std::int64_t>(roots.size()));
  for (Item& root : roots) g_queues[0].items.push_back(std::move(root));
  g_queues[0].size.store(g_queues[0].items.size());
  roots.clear();

  worker_loop(0);
  const int started = g_started.load();
  for (int i = 1; i < started; ++i) g_workers[i].thread.join();

  Counts total;
  for (int i = 0; i < started; ++i) {
    const Counts& c = g_workers[i].counts;
    total.entries += c.entries;
    total.dirs += c.dirs;
    total.files += c.files;
    total.other += c.other;
    total.bytes += c.bytes;
    total.pairs += c.pairs;
    total.differ += c.differ;
    total.read += c.read;
    total.errors += c.errors;
  }
  std::printf(
      "entries=%llu dirs=%llu files=%llu other=%llu bytes=%llu pairs=%llu differ=%llu "
      "read=%llu\n",
      static_cast<unsigned long long>(total.entries), static_cast<unsigned long long>(total.dirs),
      static_cast<unsigned long long>(total.files), static_cast<unsigned long long>(total.other),
      static_cast<unsigned long long>(total.bytes), static_cast<unsigned long long>(total.pairs),
      static_cast<unsigned long long>(total.differ), static_cast<unsigned long long>(total.read));
  return total.errors == 0 ? 0 : 1;
}
