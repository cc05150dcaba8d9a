/*
 * Puts one mutex around a host, so that the services called through here run one at a time. Each
 * forwarding method locks through enter, which also records the calling thread, and passes its
 * arguments on to inner_. Directories and searches come back in wrappers, since destroying them
 * reaches the inner host too; inner_of unwraps them when they are passed in again. The mutex is
 * not recursive, so nothing run under it may call back into this object or destroy a wrapper.
 */
#include "host/locked_host.h"

#include <cstdlib>
#include <exception>
#include <utility>

namespace tavorin {

// The inner host's directory, destroyed under the mutex like every other call.
class LockedHost::LockedDirectory : public Directory {
 public:
  LockedDirectory(const LockedHost& host, std::unique_ptr<Directory> inner)
      : host_(host), inner(std::move(inner)) {}
  ~LockedDirectory() override {
    auto lock = host_.enter();
    // Reset by hand while the lock is held: the member's own destruction comes after the body,
    // when the lock is already gone.
    inner.reset();
  }
  // A reference, so the LockedHost must outlive the directories it hands out.
  const LockedHost& host_;
  std::unique_ptr<Directory> inner;
};

// The inner host's search, ended under the mutex as a LockedDirectory's inner directory is.
class LockedHost::LockedSearch : public Search {
 public:
  LockedSearch(const LockedHost& host, std::unique_ptr<Search> inner)
      : host_(host), inner(std::move(inner)) {}
  ~LockedSearch() override {
    auto lock = host_.enter();
    inner.reset();
  }
  const LockedHost& host_;
  std::unique_ptr<Search> inner;
};

// Returns the lock still held; it is released when the caller's variable goes out of scope, after
// the caller's return value has been built. The insert follows the locking because the threads
// share callers_.
std::unique_lock<std::mutex> LockedHost::enter() const {
  std::unique_lock<std::mutex> lock(mutex_);
  callers_.insert(std::this_thread::get_id());
  return lock;
}

std::size_t LockedHost::calling_threads() const {
  // Locks directly instead of through enter, so that asking for the count does not add the asking
  // thread.
  std::lock_guard<std::mutex> lock(mutex_);
  return callers_.size();
}

// The cast is unchecked: dir must be a wrapper made by this class. Its inner pointer is set, since
// wrap makes no wrapper for null.
const Directory& LockedHost::inner_of(const Directory& dir) {
  return *static_cast<const LockedDirectory&>(dir).inner;
}

Search& LockedHost::inner_of(Search& search) { return *static_cast<LockedSearch&>(search).inner; }

std::unique_ptr<Directory> LockedHost::wrap(std::unique_ptr<Directory> dir) {
  // Null stays null, so that the caller's test for failure still works and inner_of never meets an
  // empty wrapper.
  if (!dir) return nullptr;
  return std::make_unique<LockedDirectory>(*this, std::move(dir));
}

std::unique_ptr<Search> LockedHost::wrap(std::unique_ptr<Search> search) {
  if (!search) return nullptr;
  return std::make_unique<LockedSearch>(*this, std::move(search));
}

std::vector<std::string> LockedHost::arguments() {
  auto lock = enter();
  return inner_.arguments();
}

std::string LockedHost::command_tail() {
  auto lock = enter();
  return inner_.command_tail();
}

bool LockedHost::file_status(std::string_view path, FileStatus& out) {
  auto lock = enter();
  return inner_.file_status(path, out);
}

bool LockedHost::exists(std::string_view path) {
  auto lock = enter();
  return inner_.exists(path);
}

bool LockedHost::is_executable(std::string_view path) {
  auto lock = enter();
  return inner_.is_executable(path);
}

int LockedHost::current_drive() {
  auto lock = enter();
  return inner_.current_drive();
}

bool LockedHost::current_directory(int drive, std::string& out) {
  auto lock = enter();
  return inner_.current_directory(drive, out);
}

std::unique_ptr<Search> LockedHost::find_first(std::string_view pattern, std::uint8_t mask,
                                               FindRecord& out) {
  std::unique_ptr<Search> search;
  {
    auto lock = enter();
    // The inner call fills out as well, so that happens under the lock; wrap only allocates and
    // can run after it.
    search = inner_.find_first(pattern, mask, out);
  }
  return wrap(std::move(search));
}

bool LockedHost::find_next(Search& search, FindRecord& out) {
  auto lock = enter();
  return inner_.find_next(inner_of(search), out);
}

std::unique_ptr<Directory> LockedHost::open_directory(const Directory* parent,
                                                      std::string_view name) {
  std::unique_ptr<Directory> dir;
  {
    auto lock = enter();
    // A null parent is passed on as null, name then being a path; inner_of would dereference it.
    dir = inner_.open_directory(parent ? &inner_of(*parent) : nullptr, name);
  }
  return wrap(std::move(dir));
}

std::unique_ptr<Search> LockedHost::find_first_in(const Directory& dir, std::string_view pattern,
                                                  std::uint8_t mask, FindRecord& out) {
  std::unique_ptr<Search> search;
  {
    auto lock = enter();
    search = inner_.find_first_in(inner_of(dir), pattern, mask, out);
  }
  return wrap(std::move(search));
}

int LockedHost::open_file_in(const Directory& dir, std::string_view name, unsigned mode) {
  auto lock = enter();
  return inner_.open_file_in(inner_of(dir), name, mode);
}

std::optional<std::int64_t> LockedHost::make_time(const LocalTime& local) {
  auto lock = enter();
  return inner_.make_time(local);
}

std::optional<LocalTime> LockedHost::local_time(std::int64_t seconds) {
  auto lock = enter();
  return inner_.local_time(seconds);
}

int LockedHost::open_file(std::string_view path, unsigned mode) {
  auto lock = enter();
  return inner_.open_file(path, mode);
}

int LockedHost::create_new_file(std::string_view path) {
  auto lock = enter();
  return inner_.create_new_file(path);
}

std::int64_t LockedHost::read_file(int handle, void* buffer, std::size_t count) {
  auto lock = enter();
  return inner_.read_file(handle, buffer, count);
}

std::int64_t LockedHost::write_file(int handle, const void* buffer, std::size_t count) {
  auto lock = enter();
  return inner_.write_file(handle, buffer, count);
}

// Each call locks on its own: between a seek and the read that follows, another thread may get its
// turn, so a handle's position needs one user at a time.
std::int64_t LockedHost::seek_file(int handle, std::int64_t offset, Seek whence) {
  auto lock = enter();
  return inner_.seek_file(handle, offset, whence);
}

bool LockedHost::close_file(int handle) {
  auto lock = enter();
  return inner_.close_file(handle);
}

int LockedHost::duplicate_handle(int handle) {
  auto lock = enter();
  return inner_.duplicate_handle(handle);
}

bool LockedHost::force_duplicate_handle(int handle, int target) {
  auto lock = enter();
  return inner_.force_duplicate_handle(handle, target);
}

bool LockedHost::delete_file(std::string_view path) {
  auto lock = enter();
  return inner_.delete_file(path);
}

void LockedHost::advise_sequential(int handle) {
  auto lock = enter();
  inner_.advise_sequential(handle);
}

bool LockedHost::write_output(std::string_view text) {
  auto lock = enter();
  return inner_.write_output(text);
}

bool LockedHost::flush_output() {
  auto lock = enter();
  return inner_.flush_output();
}

OutputFailure LockedHost::output_failure() const {
  auto lock = enter();
  return inner_.output_failure();
}

bool LockedHost::output_is_terminal() {
  auto lock = enter();
  return inner_.output_is_terminal();
}

void LockedHost::write_error(std::string_view text) {
  auto lock = enter();
  inner_.write_error(text);
}

std::optional<std::string> LockedHost::get_env(std::string_view name) {
  auto lock = enter();
  return inner_.get_env(name);
}

bool LockedHost::set_env(std::string_view name, std::string_view value) {
  auto lock = enter();
  return inner_.set_env(name, value);
}

long LockedHost::process_id() {
  auto lock = enter();
  return inner_.process_id();
}

char LockedHost::switch_char() {
  auto lock = enter();
  return inner_.switch_char();
}

int LockedHost::start_program(std::string_view path, const std::vector<std::string>& argv) {
  auto lock = enter();
  // The inner call waits for the program to end with the mutex held, so other threads' calls wait
  // just as long.
  return inner_.start_program(path, argv);
}

void* LockedHost::allocate(std::size_t size) {
  auto lock = enter();
  return inner_.allocate(size);
}

// Blocks are not wrapped: block is the inner host's own pointer and goes back to it unchanged.
void* LockedHost::reallocate(void* block, std::size_t size) {
  auto lock = enter();
  return inner_.reallocate(block, size);
}

void LockedHost::release(void* block) {
  auto lock = enter();
  inner_.release(block);
}

// The inner host's exit runs under the mutex (it flushes output through services the workers
// use too); the fake's exit throws, and what it throws leaves once the mutex is released.
void LockedHost::exit(int status) {
  std::exception_ptr thrown;
  {
    auto lock = enter();
    try {
      inner_.exit(status);
    } catch (...) {
      // Keeps the exception object alive past the handler, to be thrown again outside the lock's
      // scope.
      thrown = std::current_exception();
    }
  }
  // If the inner exit throws for status 3, say, that same exception goes on to the caller here;
  // thrown is empty only if that exit returned, and abort then still keeps this function from
  // returning.
  if (thrown) std::rethrow_exception(thrown);
  std::abort();  // not reached: the host's exit does not return
}

}  // namespace tavorin
