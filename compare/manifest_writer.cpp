#include "compare/manifest_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "compare/manifest.h"
#include "compare/timestamp.h"
#include "host/digest.h"
#include "kernel/names.h"

namespace tavorin {

namespace {

// Search attributes: every entry, hidden and system ones too, and sub-directories.
constexpr std::uint8_t kSearchMask = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory;

// How far the workers may read ahead of the lines written: directories read and not yet
// written, and their entries.
constexpr std::size_t kMostDirectoriesAhead = 1024;
constexpr std::size_t kMostEntriesAhead = 128 * 1024;
constexpr std::size_t kHashBlock = 1024 * 1024;

// What one thread needs to read directories and hash files.
struct Tools {
  std::unique_ptr<Hasher> hasher;  // null without digests
  std::unique_ptr<char[]> buffer;
  TimeStampCache times;
};

// The digest of the file name of dir into digest: false, error saying why, when it cannot be
// read. size is the file's size as listed: a read that gives fewer bytes than asked and brings
// the file to that size has reached its end, without a read more to say so.
bool hash_file(WalkHost& walk, Tools& tools, const Directory& dir, std::string_view name,
               std::int64_t size, std::string& digest, HostError& error) {
  error = HostError{};
  const int handle = walk.open_file_in(dir, name, kOpenRead | kOpenKnownFile, &error);
  if (handle < 0) {
    if (error.failure == Failure::None) error = {Failure::Unreadable, "cannot be opened"};
    return false;
  }
  bool ok = tools.hasher->start();
  std::int64_t total = 0;
  while (ok) {
    const std::int64_t got = walk.read_file(handle, tools.buffer.get(), kHashBlock, &error);
    if (got < 0) {
      if (error.failure == Failure::None) error = {Failure::Unreadable, "cannot be read"};
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      ok = tools.hasher->update(tools.buffer.get(), static_cast<std::size_t>(got));
      total += got;
      if (static_cast<std::size_t>(got) < kHashBlock && total == size) break;
    }
  }
  walk.close_file(handle);
  if (ok) {
    digest = tools.hasher->finish();
    ok = !digest.empty();
  }
  if (!ok && error.failure == Failure::None)
    error = {Failure::Unreadable, "the digest library failed"};
  return ok;
}

// One directory of the tree: read (its entries listed, its files hashed, its section's lines
// made) by whichever thread takes it, written by the reporting thread in the walk's order.
struct DirJob {
  std::string below;  // its path below the root ("" for the root)
  FileId id;
  DirJob* parent = nullptr;  // for the loop test: a directory that is its own ancestor

  // The section: pieces of text, each followed by a trouble to tell (an empty reason: none).
  struct Piece {
    std::string text;
    std::string path;  // below the root
    std::string reason;
  };
  std::vector<Piece> pieces;
  std::uint64_t entries = 0;
  std::vector<std::shared_ptr<DirJob>> children;  // its sub-directories to enter, in order
  HostError starved;  // a resource ran out reading it: the reporting thread reads it again

  bool taken = false;  // under the writer's mutex
  bool done = false;   // under the writer's mutex
};

class Writer {
 public:
  Writer(Run& run, const std::string& root) : run_(run), walk_(run.walk), root_(root) {
    header_.rules = run.rules.name;
    header_.root = absolute_path(run.rules, run.host, root);
    header_.links = run.options.no_dereference;
    if (run.options.compare_content) {
      header_.digest = std::string(kSha256);
      if (!make_tools(own_)) fatal(run, "the SHA-256 digest cannot be made.");
    }
    if (FileStatus status; run.host.file_status(root, status)) header_.id = status.id;
    filter_ = run.options.filter.empty() ? nullptr : &run.options.filter;
    mask_ = run.options.no_dereference ? kSearchMask | kAttrLink : kSearchMask;
  }
  ~Writer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Starts up to threads - 1 workers; fewer when the system gives fewer.
  void start_workers(unsigned threads) {
    try {
      for (unsigned i = 1; i < threads; ++i) {
        auto tools = std::make_unique<Tools>();
        if (!make_tools(*tools)) break;
        workers_.emplace_back([this, t = std::move(tools)] { work(*t); });
      }
    } catch (const std::exception&) {
    }
  }

  void run() {
    emit(run_, manifest_header_line(header_));
    auto top = std::make_shared<DirJob>();
    top->id = header_.id;
    queue(std::vector<std::shared_ptr<DirJob>>{top});
    // Depth first: each directory's section, then its sub-directories' in order.
    std::vector<std::pair<std::shared_ptr<DirJob>, std::size_t>> stack;
    write(*top);
    stack.emplace_back(top, 0);
    while (!stack.empty()) {
      auto& [job, next] = stack.back();
      if (next == job->children.size()) {
        // Its whole subtree is written: nothing reads it any more.
        job->children.clear();
        stack.pop_back();
        continue;
      }
      std::shared_ptr<DirJob> child = job->children[next++];
      write(*child);
      stack.emplace_back(std::move(child), 0);
    }
    emit(run_, manifest_end_line(entries_));
  }

 private:
  bool make_tools(Tools& tools) const {
    if (header_.digest.empty()) return true;
    tools.hasher = make_hasher(kSha256);
    if (!tools.hasher) return false;
    tools.buffer = std::make_unique<char[]>(kHashBlock);
    return true;
  }

  // The path of a name below the root, as messages give it.
  std::string shown(const std::string& below) const {
    if (below.empty()) return root_;
    std::string path = root_;
    if (!ends_in_separator(run_.rules, last_char(run_.rules, path))) path += '/';
    return path + below;
  }

  static std::string path_below(const std::string& dir, std::string_view name) {
    return dir.empty() ? std::string(name) : dir + '/' + std::string(name);
  }

  // Jobs to take, nearest first: those given go before every other.
  void queue(std::vector<std::shared_ptr<DirJob>> jobs) {
    if (jobs.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) queue_.push_front(std::move(*it));
    }
    if (workers_.empty()) return;
    if (jobs.size() == 1)
      work_cv_.notify_one();
    else
      work_cv_.notify_all();
  }

  // Waits for job (reading it here when nobody has taken it, or again when its reader ran out
  // of resources), then writes its section and tells its trouble.
  void write(DirJob& job) {
    bool here = false;
    bool room = false;  // a worker the bounds held back may go on
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!job.taken) {
        job.taken = true;
        queue_.erase(
            std::find_if(queue_.begin(), queue_.end(),
                         [&](const std::shared_ptr<DirJob>& j) { return j.get() == &job; }));
        here = true;
      } else {
        done_cv_.wait(lock, [&] { return job.done; });
        room = ahead_ == kMostDirectoriesAhead || entries_ahead_ >= kMostEntriesAhead;
        --ahead_;
        entries_ahead_ -= job.entries;
      }
    }
    // Workers wait for room ahead only at the bounds: waking them for every directory written
    // would have them all take the lock in turn for nothing.
    if (room && !workers_.empty()) work_cv_.notify_all();
    if (!here && job.starved.failure != Failure::None) {
      job = DirJob{job.below, job.id, job.parent, {}, 0, {}, {}, true, false};
      here = true;
    }
    if (here) {
      read(job, own_, false);
      if (job.starved.failure != Failure::None)
        fatal(run_, shown(job.below) + ": " + job.starved.reason);
      queue(job.children);
    }
    run_.progress.entered(shown(job.below));
    for (DirJob::Piece& piece : job.pieces) {
      emit(run_, piece.text);
      if (!piece.reason.empty()) report_trouble(run_, shown(piece.path), piece.reason);
    }
    job.pieces.clear();
    job.pieces.shrink_to_fit();
    entries_ += job.entries;
  }

  // A worker: reads the nearest directory while the bounds allow, and queues its
  // sub-directories before the others.
  void work(Tools& tools) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_cv_.wait(lock, [&] {
        return stopping_ || (!queue_.empty() && ahead_ < kMostDirectoriesAhead &&
                             entries_ahead_ < kMostEntriesAhead);
      });
      if (stopping_) return;
      std::shared_ptr<DirJob> job = std::move(queue_.front());
      queue_.pop_front();
      job->taken = true;
      ++ahead_;
      lock.unlock();
      try {
        read(*job, tools, true);
      } catch (const std::bad_alloc&) {
        job->starved = HostError{Failure::Memory, "Cannot allocate memory"};
      }
      const bool starved = job->starved.failure != Failure::None;
      if (!starved) queue(job->children);
      lock.lock();
      entries_ahead_ += job->entries;
      job->done = true;
      done_cv_.notify_all();
    }
  }

  // Opens the directory at below by its whole path.
  std::unique_ptr<Directory> open_dir(const std::string& below, HostError& error) {
    error = HostError{};
    std::unique_ptr<Directory> dir = walk_.open_directory(nullptr, shown(below), &error);
    if (!dir && error.failure == Failure::None) error = {Failure::Unreadable, "cannot be opened"};
    return dir;
  }

  // Reads job's directory into its pieces and children. A resource that runs out leaves the
  // job with starved set (on a worker, for the reporting thread to read it again).
  void read(DirJob& job, Tools& tools, bool ahead) {
    std::string text = manifest_directory_line(job.below);
    auto trouble = [&](const std::string& path, const HostError& error) {
      text += manifest_trouble_line(path, error.reason);
      job.pieces.push_back({std::move(text), path, error.reason});
      text.clear();
    };
    HostError error;
    std::unique_ptr<Directory> dir = open_dir(job.below, error);
    if (!dir && is_resource_failure(error.failure) && !ahead) dir = open_dir(job.below, error);
    if (!dir) {
      if (is_resource_failure(error.failure)) {
        job.starved = error;
        return;
      }
      trouble(job.below, error);
      job.pieces.push_back({std::move(text), {}, {}});
      return;
    }
    std::vector<FindRecord> found;
    std::vector<std::pair<std::string, HostError>> troubles;
    FindRecord record;
    error = HostError{};
    std::unique_ptr<Search> search = walk_.find_first_in(*dir, "*.*", mask_, record, &error);
    if (search) {
      do {
        if (record.name == "." || record.name == ".." || (record.attributes & kAttrVolume))
          continue;
        const bool failed = record.error.failure != Failure::None;
        if (filter_ && !filter_->keeps(run_.rules, &job.below, record.name,
                                       !failed && (record.attributes & kAttrDirectory)))
          continue;
        if (failed) {
          if (is_resource_failure(record.error.failure)) {
            job.starved = record.error;
            return;
          }
          troubles.emplace_back(record.name, record.error);
          continue;
        }
        found.push_back(std::move(record));
        record = FindRecord{};
      } while (walk_.find_next(*search, record, &error));
      search.reset();
    }
    if (is_resource_failure(error.failure)) {
      job.starved = error;
      return;
    }
    run_.progress.entries_read(found.size());
    std::vector<std::pair<std::string, const FindRecord*>> order;
    order.reserve(found.size());
    for (const FindRecord& f : found) order.emplace_back(name_key(run_.rules, f.name), &f);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
    });
    for (const auto& [name, trouble_of] : troubles)
      trouble(path_below(job.below, name), trouble_of);
    if (error.failure != Failure::None) trouble(job.below, error);
    for (const auto& [key, f] : order) {
      ManifestEntry e = entry_of(job.below, *f, tools);
      if (e.type == ManifestType::Directory) {
        // A sub-directory that is one of the directories above it is listed, not entered.
        bool loop = false;
        for (const DirJob* up = &job; up && !loop; up = up->parent)
          loop = e.id.known && up->id.known && up->id == e.id;
        if (!loop) {
          auto child = std::make_shared<DirJob>();
          child->below = e.path;
          child->id = e.id;
          child->parent = &job;
          job.children.push_back(std::move(child));
        }
      }
      if (e.type == ManifestType::File && !header_.digest.empty()) {
        std::string digest;
        HostError why;
        if (hash_file(walk_, tools, *dir, f->name, e.size, digest, why)) {
          e.digest = std::move(digest);
        } else {
          if (is_resource_failure(why.failure)) {
            job.starved = why;
            return;
          }
          trouble(e.path, why);
        }
        run_.progress.bytes_compared(static_cast<std::uint64_t>(e.size));
      }
      text += manifest_entry_line(header_, e);
      ++job.entries;
    }
    job.pieces.push_back({std::move(text), {}, {}});
  }

  ManifestEntry entry_of(const std::string& below, const FindRecord& f, Tools& tools) {
    ManifestEntry e;
    e.path = path_below(below, f.name);
    e.type = (f.attributes & kAttrDirectory) ? ManifestType::Directory
             : (f.attributes & kAttrLink)    ? ManifestType::Link
             : (f.attributes & kAttrSpecial) ? ManifestType::Other
                                             : ManifestType::File;
    e.size = f.size;
    if (f.has_full_time) {
      e.time = f.full_time;
      e.time_ns = f.full_time_ns;
    } else {
      e.time = time_stamp_from_packed(walk_, tools.times, f.dos_time, f.dos_date);
    }
    if (f.permissions >= 0) e.mode = static_cast<std::uint32_t>(f.permissions);
    if (e.type == ManifestType::Link) e.target = f.link_target;
    if (e.type == ManifestType::Directory) e.id = f.id;
    return e;
  }

  Run& run_;
  WalkHost& walk_;
  const std::string root_;
  ManifestHeader header_;
  const EntryFilter* filter_ = nullptr;
  std::uint8_t mask_ = kSearchMask;
  std::uint64_t entries_ = 0;
  Tools own_;  // the reporting thread's

  std::mutex mutex_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<std::shared_ptr<DirJob>> queue_;  // not yet taken, nearest first
  std::size_t ahead_ = 0;                      // read by workers and not yet written
  std::size_t entries_ahead_ = 0;              // their entries
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The threads that write a manifest: those TAVORIN_THREADS asks for, else the walk's, at most
// kMostWriterThreads. A manifest's files are hashed one by one, and past that many threads
// opening and closing them contends in the system's own locks: on a loaded machine, where the
// manifest is read over ssh beside a comparison of its own, 12 threads wrote it a third slower
// than 8 (measured).
constexpr unsigned kMostWriterThreads = 8;
unsigned writer_threads(Run& run) {
  if (run.walk.concurrency() == 0) return 1;
  const std::optional<std::string> asked = run.host.get_env("TAVORIN_THREADS");
  if (asked && !asked->empty()) return run.threads;
  return std::min(run.threads, kMostWriterThreads);
}

}  // namespace

void write_manifest(Run& run, const std::string& dir) {
  try {
    Writer writer(run, dir);
    writer.start_workers(writer_threads(run));
    writer.run();
  } catch (const std::bad_alloc&) {
    fatal(run, "memory exhausted.");
  }
}

}  // namespace tavorin
