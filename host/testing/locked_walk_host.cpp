/*
 * Serialises calls to another walk host: a forwarding method takes the one mutex through enter(),
 * calls the inner host and lets go on return. Directories and searches are handed out inside
 * LockedDirectory and LockedSearch, which wrap() builds and inner_of() opens again when a later
 * call passes them in; their destructors take the same mutex. File handles and memory blocks pass
 * through unchanged. Those two objects keep a reference to this host, so they must be destroyed
 * before it.
 */
#include "host/testing/locked_walk_host.h"

#include <utility>

namespace tavorin {

// The inner host's directory, destroyed under the mutex like every other call.
class LockedWalkHost::LockedDirectory : public Directory {
 public:
  LockedDirectory(const LockedWalkHost& host, std::unique_ptr<Directory> inner)
      : host_(host), inner(std::move(inner)) {}
  ~LockedDirectory() override {
    auto lock = host_.enter();
    // Reset here because members are destroyed after this body, when lock has already been
    // released; the inner directory would then go outside the mutex.
    inner.reset();
  }
  const LockedWalkHost& host_;
  std::unique_ptr<Directory> inner;
};

class LockedWalkHost::LockedSearch : public Search {
 public:
  LockedSearch(const LockedWalkHost& host, std::unique_ptr<Search> inner)
      : host_(host), inner(std::move(inner)) {}
  // The mutex is not recursive, so a thread still holding a lock from enter() must not destroy a
  // search or directory: it would wait for itself.
  ~LockedSearch() override {
    auto lock = host_.enter();
    inner.reset();
  }
  const LockedWalkHost& host_;
  std::unique_ptr<Search> inner;
};

std::unique_lock<std::mutex> LockedWalkHost::enter() const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Done under the lock because the set is shared; a thread that calls again adds nothing. The
  // mutex stays held until the caller's copy of the returned lock goes out of scope.
  callers_.insert(std::this_thread::get_id());
  return lock;
}

std::size_t LockedWalkHost::calling_threads() const {
  // Locks directly, not through enter(), so that asking for the count does not add the asking
  // thread to it.
  std::lock_guard<std::mutex> lock(mutex_);
  return callers_.size();
}

const Directory& LockedWalkHost::inner_of(const Directory& dir) {
  // The cast is unchecked, so dir must have come from wrap(), which never builds around null.
  return *static_cast<const LockedDirectory&>(dir).inner;
}

Search& LockedWalkHost::inner_of(Search& search) {
  return *static_cast<LockedSearch&>(search).inner;
}

std::unique_ptr<Directory> LockedWalkHost::wrap(std::unique_ptr<Directory> dir) {
  if (!dir) return nullptr;
  return std::make_unique<LockedDirectory>(*this, std::move(dir));
}

std::unique_ptr<Search> LockedWalkHost::wrap(std::unique_ptr<Search> search) {
  if (!search) return nullptr;
  return std::make_unique<LockedSearch>(*this, std::move(search));
}

std::unique_ptr<Directory> LockedWalkHost::open_directory(const Directory* parent,
                                                          std::string_view name, HostError* error) {
  std::unique_ptr<Directory> dir;
  {
    auto lock = enter();
    dir = inner_.open_directory(parent ? &inner_of(*parent) : nullptr, name, error);
  }
  return wrap(std::move(dir));
}

namespace {
// Set while list_names runs its search through find_first_in.
thread_local bool t_listing_names = false;
}  // namespace

std::unique_ptr<Search> LockedWalkHost::find_first_in(const Directory& dir,
                                                      std::string_view pattern, std::uint8_t mask,
                                                      FindRecord& out, HostError* error) {
  std::unique_ptr<Search> search;
  {
    auto lock = enter();
    // During a listing the pattern is dropped. The flag is per thread, so one worker's listing
    // leaves another's pattern search alone.
    search = t_listing_names ? inner_.list_names(inner_of(dir), mask, out, error)
                             : inner_.find_first_in(inner_of(dir), pattern, mask, out, error);
  }
  return wrap(std::move(search));
}

bool LockedWalkHost::find_next(Search& search, FindRecord& out, HostError* error) {
  auto lock = enter();
  return inner_.find_next(inner_of(search), out, error);
}

// Through find_first_in, so that what a test's host does to searches (its faults, its pauses)
// meets a listing of names too.
std::unique_ptr<Search> LockedWalkHost::list_names(const Directory& dir, std::uint8_t mask,
                                                   FindRecord& out, HostError* error) {
  // The destructor clears the flag even if find_first_in throws; left set, it would turn this
  // thread's next pattern search into a listing.
  struct Flag {
    Flag() { t_listing_names = true; }
    ~Flag() { t_listing_names = false; }
  } flag;
  return find_first_in(dir, "*.*", mask, out, error);
}

Query LockedWalkHost::query_entry(const Directory& dir, std::string_view name, std::uint8_t mask,
                                  FindRecord& out) {
  auto lock = enter();
  return inner_.query_entry(inner_of(dir), name, mask, out);
}

std::int64_t LockedWalkHost::read_at(int handle, std::int64_t offset, void* buffer,
                                     std::size_t count, bool cached_only, HostError* error) {
  // Held for the whole read, so other threads' services wait until it ends.
  auto lock = enter();
  return inner_.read_at(handle, offset, buffer, count, cached_only, error);
}

bool LockedWalkHost::seeks(int handle) {
  auto lock = enter();
  return inner_.seeks(handle);
}

int LockedWalkHost::open_file_in(const Directory& dir, std::string_view name, unsigned mode,
                                 HostError* error) {
  auto lock = enter();
  return inner_.open_file_in(inner_of(dir), name, mode, error);
}

std::int64_t LockedWalkHost::read_file(int handle, void* buffer, std::size_t count,
                                       HostError* error) {
  auto lock = enter();
  return inner_.read_file(handle, buffer, count, error);
}

bool LockedWalkHost::close_file(int handle) {
  auto lock = enter();
  return inner_.close_file(handle);
}

void LockedWalkHost::advise_sequential(int handle) {
  auto lock = enter();
  inner_.advise_sequential(handle);
}

std::optional<std::int64_t> LockedWalkHost::make_time(const LocalTime& local) {
  auto lock = enter();
  return inner_.make_time(local);
}

void* LockedWalkHost::allocate(std::size_t size) {
  auto lock = enter();
  return inner_.allocate(size);
}

void* LockedWalkHost::reallocate(void* block, std::size_t size) {
  auto lock = enter();
  return inner_.reallocate(block, size);
}

void LockedWalkHost::release(void* block) {
  auto lock = enter();
  inner_.release(block);
}

}  // namespace tavorin
