#include "compare/manifest_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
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

// Files hashed (or waiting to be) ahead of the line being written, and lines waiting behind
// them: the window's bounds. Each file waiting keeps its directory open.
constexpr std::size_t kMostFilesAhead = 256;
constexpr std::size_t kMostLinesAhead = 64 * 1024;
constexpr std::size_t kHashBlock = 1024 * 1024;

// A file to hash: its directory, kept open until it is done, and its name there.
struct HashJob {
  std::shared_ptr<Directory> dir;
  std::string name;  // as the directory holds it
  std::string digest;
  HostError error;
  bool failed = false;
  bool taken = false;  // under the writer's mutex: a worker hashes it
  bool done = false;   // under the writer's mutex
};

// A line to write, or an entry whose line waits for its file's digest.
struct Pending {
  std::string line;
  ManifestEntry entry;
  std::shared_ptr<HashJob> job;
};

// The digest of the file name of dir into digest: false, error saying why, when it cannot be
// read.
bool hash_file(WalkHost& walk, Hasher& hasher, char* buffer, const Directory& dir,
               std::string_view name, std::string& digest, HostError& error) {
  error = HostError{};
  const int handle = walk.open_file_in(dir, name, kOpenRead | kOpenKnownFile, &error);
  if (handle < 0) {
    if (error.failure == Failure::None) error = {Failure::Unreadable, "cannot be opened"};
    return false;
  }
  walk.advise_sequential(handle);
  bool ok = hasher.start();
  while (ok) {
    const std::int64_t got = walk.read_file(handle, buffer, kHashBlock, &error);
    if (got < 0) {
      if (error.failure == Failure::None) error = {Failure::Unreadable, "cannot be read"};
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      ok = hasher.update(buffer, static_cast<std::size_t>(got));
    }
  }
  walk.close_file(handle);
  if (ok) {
    digest = hasher.finish();
    ok = !digest.empty();
  }
  if (!ok && error.failure == Failure::None)
    error = {Failure::Unreadable, "the digest library failed"};
  return ok;
}

// One directory of the walk, from the line that opens its entries until its sub-directories
// have all been written.
struct Level {
  std::string below;  // its path below the root ("" for the root)
  FileId id;
  std::vector<std::pair<std::string, FileId>> subs;  // sub-directories to enter, in order
  std::size_t next = 0;
};

class Writer {
 public:
  Writer(Run& run, const std::string& root) : run_(run), walk_(run.walk), root_(root) {
    header_.rules = run.rules.name;
    header_.root = absolute_path(run.rules, run.host, root);
    header_.links = run.options.no_dereference;
    if (run.options.compare_content) {
      header_.digest = std::string(kSha256);
      own_hasher_ = make_hasher(kSha256);
      if (!own_hasher_) fatal(run, "the SHA-256 digest cannot be made.");
      own_buffer_ = std::make_unique<char[]>(kHashBlock);
    }
    if (FileStatus status; run.host.file_status(root, status)) header_.id = status.id;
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

  // Starts up to threads - 1 workers to hash files; fewer when the system gives fewer.
  void start_workers(unsigned threads) {
    if (header_.digest.empty()) return;
    try {
      for (unsigned i = 1; i < threads; ++i) {
        std::unique_ptr<Hasher> hasher = make_hasher(kSha256);
        if (!hasher) break;
        workers_.emplace_back([this, h = std::move(hasher)] { work(*h); });
      }
    } catch (const std::exception&) {
    }
  }

  void run() {
    emit(run_, manifest_header_line(header_));
    std::vector<Level> stack;
    stack.push_back(Level{"", header_.id, {}, 0});
    enter(stack);
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.subs.size()) {
        stack.pop_back();
        continue;
      }
      auto [name, id] = std::move(level.subs[level.next++]);
      stack.push_back(Level{path_below(level, name), id, {}, 0});
      enter(stack);
    }
    drain();
    emit(run_, manifest_end_line(entries_));
  }

 private:
  // The path of a name below the root, as messages give it.
  std::string shown(const std::string& below) const {
    if (below.empty()) return root_;
    std::string path = root_;
    if (!ends_in_separator(run_.rules, last_char(run_.rules, path))) path += '/';
    return path + below;
  }

  std::string path_below(const Level& level, std::string_view name) const {
    return level.below.empty() ? std::string(name) : level.below + '/' + std::string(name);
  }

  // Reads the deepest level of stack. A sub-directory that is one of the directories being
  // written (the level itself or one above it) is listed, not entered.
  void enter(std::vector<Level>& stack) {
    read_level(stack.back());
    std::erase_if(stack.back().subs, [&](const std::pair<std::string, FileId>& sub) {
      return sub.second.known && std::any_of(stack.begin(), stack.end(), [&](const Level& up) {
               return up.id.known && up.id == sub.second;
             });
    });
  }

  void trouble(const std::string& below, const HostError& error) {
    put_line(manifest_trouble_line(below, error.reason));
    drain();
    report_trouble(run_, shown(below), error.reason);
  }

  // Opens the directory at below, by its whole path: the walk keeps no directory open while
  // it reads another, but those whose files wait to be hashed.
  std::shared_ptr<Directory> open_level(const std::string& below, HostError& error) {
    const std::string path = shown(below);
    error = HostError{};
    std::unique_ptr<Directory> dir = walk_.open_directory(nullptr, path, &error);
    if (!dir && is_resource_failure(error.failure)) {
      drain();  // gives back every directory the waiting files keep open
      error = HostError{};
      dir = walk_.open_directory(nullptr, path, &error);
      if (!dir && is_resource_failure(error.failure)) fatal(run_, path + ": " + error.reason);
    }
    if (!dir && error.failure == Failure::None) error = {Failure::Unreadable, "cannot be opened"};
    return std::shared_ptr<Directory>(std::move(dir));
  }

  // Writes the line that opens level's entries and the entries, and keeps its sub-directories.
  void read_level(Level& level) {
    put_line(manifest_directory_line(level.below));
    run_.progress.entered(shown(level.below));
    HostError error;
    std::shared_ptr<Directory> dir = open_level(level.below, error);
    if (!dir) {
      trouble(level.below, error);
      return;
    }
    std::vector<FindRecord> found;
    std::vector<std::pair<std::string, HostError>> troubles;
    const EntryFilter* filter = run_.options.filter.empty() ? nullptr : &run_.options.filter;
    const std::uint8_t mask = run_.options.no_dereference ? kSearchMask | kAttrLink : kSearchMask;
    FindRecord record;
    error = HostError{};
    std::unique_ptr<Search> search = walk_.find_first_in(*dir, "*.*", mask, record, &error);
    if (search) {
      do {
        if (record.name == "." || record.name == ".." || (record.attributes & kAttrVolume))
          continue;
        const bool failed = record.error.failure != Failure::None;
        if (filter && !filter->keeps(run_.rules, &level.below, record.name,
                                     !failed && (record.attributes & kAttrDirectory)))
          continue;
        if (failed) {
          if (is_resource_failure(record.error.failure))
            fatal(run_, shown(path_below(level, record.name)) + ": " + record.error.reason);
          troubles.emplace_back(record.name, record.error);
          continue;
        }
        found.push_back(std::move(record));
        record = FindRecord{};
      } while (walk_.find_next(*search, record, &error));
      search.reset();
    }
    run_.progress.entries_read(found.size());
    std::vector<std::pair<std::string, const FindRecord*>> order;
    order.reserve(found.size());
    for (const FindRecord& f : found) order.emplace_back(name_key(run_.rules, f.name), &f);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
    });
    for (const auto& [name, trouble_of] : troubles) trouble(path_below(level, name), trouble_of);
    if (error.failure != Failure::None) {
      if (is_resource_failure(error.failure)) fatal(run_, shown(level.below) + ": " + error.reason);
      trouble(level.below, error);
    }
    for (const auto& [key, f] : order) add_entry(level, dir, *f);
  }

  void add_entry(Level& level, const std::shared_ptr<Directory>& dir, const FindRecord& f) {
    Pending p;
    ManifestEntry& e = p.entry;
    e.path = path_below(level, f.name);
    e.type = (f.attributes & kAttrDirectory) ? ManifestType::Directory
             : (f.attributes & kAttrLink)    ? ManifestType::Link
             : (f.attributes & kAttrSpecial) ? ManifestType::Other
                                             : ManifestType::File;
    e.size = f.size;
    if (f.has_full_time) {
      e.time = f.full_time;
      e.time_ns = f.full_time_ns;
    } else {
      e.time = time_stamp_from_packed(walk_, times_, f.dos_time, f.dos_date);
    }
    if (f.permissions >= 0) e.mode = static_cast<std::uint32_t>(f.permissions);
    if (e.type == ManifestType::Link) e.target = f.link_target;
    if (e.type == ManifestType::Directory) {
      e.id = f.id;
      level.subs.emplace_back(f.name, f.id);
    }
    ++entries_;
    if (e.type == ManifestType::File && !header_.digest.empty()) {
      auto job = std::make_shared<HashJob>();
      job->dir = dir;
      job->name = f.name;
      p.job = job;
      pending_.push_back(std::move(p));
      ++files_ahead_;
      if (!workers_.empty()) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          jobs_.push_back(std::move(job));
        }
        work_cv_.notify_one();
      }
    } else {
      put_line(manifest_entry_line(header_, e));
      return;
    }
    write_ready();
  }

  void put_line(std::string line) {
    if (pending_.empty()) {
      emit(run_, line);
      return;
    }
    Pending p;
    p.line = std::move(line);
    pending_.push_back(std::move(p));
    write_ready();
  }

  // Writes out the lines at the front that are ready, and more, waiting for their digests,
  // while the window is full.
  void write_ready() {
    while (!pending_.empty()) {
      const bool full = files_ahead_ > kMostFilesAhead || pending_.size() > kMostLinesAhead;
      Pending& front = pending_.front();
      if (front.job && !workers_.empty() && !full && !is_done(*front.job)) return;
      write_front();
    }
  }

  void drain() {
    while (!pending_.empty()) write_front();
  }

  bool is_done(HashJob& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return job.done;
  }

  // Writes the first pending line, hashing its file here when no worker has taken it, waiting
  // for the worker that has, and hashing it again here when it failed there.
  void write_front() {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    if (!p.job) {
      emit(run_, p.line);
      return;
    }
    --files_ahead_;
    HashJob& job = *p.job;
    bool here = true;
    if (!workers_.empty()) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!job.taken) {
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), p.job));
      } else {
        done_cv_.wait(lock, [&] { return job.done; });
        here = job.failed;
      }
    }
    if (here) {
      job.failed = !hash_file(walk_, *own_hasher_, own_buffer_.get(), *job.dir, job.name,
                              job.digest, job.error);
    }
    run_.progress.bytes_compared(static_cast<std::uint64_t>(p.entry.size));
    job.dir.reset();
    if (job.failed) {
      if (is_resource_failure(job.error.failure))
        fatal(run_, shown(p.entry.path) + ": " + job.error.reason);
      emit(run_, manifest_trouble_line(p.entry.path, job.error.reason));
      report_trouble(run_, shown(p.entry.path), job.error.reason);
      p.entry.digest.reset();
    } else {
      p.entry.digest = std::move(job.digest);
    }
    emit(run_, manifest_entry_line(header_, p.entry));
  }

  // A worker: hashes the files of the queue in its order; what fails is done again by the
  // reporting thread, which alone tells of it.
  void work(Hasher& hasher) {
    std::unique_ptr<char[]> buffer;
    try {
      buffer = std::make_unique<char[]>(kHashBlock);
    } catch (const std::bad_alloc&) {
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      std::shared_ptr<HashJob> job = std::move(jobs_.front());
      jobs_.pop_front();
      job->taken = true;
      lock.unlock();
      std::string digest;
      HostError error;
      const bool ok = hash_file(walk_, hasher, buffer.get(), *job->dir, job->name, digest, error);
      lock.lock();
      job->failed = !ok;
      job->digest = std::move(digest);
      job->done = true;
      done_cv_.notify_all();
    }
  }

  Run& run_;
  WalkHost& walk_;
  const std::string root_;
  ManifestHeader header_;
  TimeStampCache times_;
  std::uint64_t entries_ = 0;
  std::deque<Pending> pending_;  // the reporting thread's: lines in the manifest's order
  std::size_t files_ahead_ = 0;
  std::unique_ptr<Hasher> own_hasher_;
  std::unique_ptr<char[]> own_buffer_;

  std::mutex mutex_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<std::shared_ptr<HashJob>> jobs_;  // not yet taken, in the manifest's order
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

void write_manifest(Run& run, const std::string& dir) {
  try {
    Writer writer(run, dir);
    writer.start_workers(run.walk.concurrency() == 0 ? 1 : run.threads);
    writer.run();
  } catch (const std::bad_alloc&) {
    fatal(run, "memory exhausted.");
  }
}

}  // namespace tavorin
