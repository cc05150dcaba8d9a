// The walk's services of another host behind one mutex, for tests of the threaded walk: a host
// whose services are not safe from several threads (the fake) serves the workers one call at a
// time, with a concurrency of this wrapper's own. The rest of that host, which only the
// reporting thread calls, is used directly.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "host/host.h"

namespace tavorin {

class LockedWalkHost : public WalkHost {
 public:
  // Forwards to inner, which must outlive this wrapper; concurrency() answers threads.
  LockedWalkHost(WalkHost& inner, unsigned threads) : inner_(inner), threads_(threads) {}

  // The threads that have called a service, the first caller included.
  std::size_t calling_threads() const;

  unsigned concurrency() const override { return threads_; }
  std::unique_ptr<Directory> open_directory(const Directory* parent, std::string_view name,
                                            HostError* error) override;
  std::unique_ptr<Search> find_first_in(const Directory& dir, std::string_view pattern,
                                        std::uint8_t mask, FindRecord& out,
                                        HostError* error) override;
  bool find_next(Search& search, FindRecord& out, HostError* error) override;
  // Runs its search through find_first_in (the inner host's list_names): a subclass's
  // find_first_in sees listings too.
  std::unique_ptr<Search> list_names(const Directory& dir, std::uint8_t mask, FindRecord& out,
                                     HostError* error) override;
  Query query_entry(const Directory& dir, std::string_view name, std::uint8_t mask,
                    FindRecord& out) override;
  std::int64_t read_at(int handle, std::int64_t offset, void* buffer, std::size_t count,
                       bool cached_only, HostError* error) override;
  bool seeks(int handle) override;
  int open_file_in(const Directory& dir, std::string_view name, unsigned mode,
                   HostError* error) override;
  std::int64_t read_file(int handle, void* buffer, std::size_t count, HostError* error) override;
  bool close_file(int handle) override;
  void advise_sequential(int handle) override;
  std::optional<std::int64_t> make_time(const LocalTime& local) override;
  void* allocate(std::size_t size) override;
  void* reallocate(void* block, std::size_t size) override;
  void release(void* block) override;

 protected:
  // Takes the mutex and notes the calling thread: a decorator of this wrapper calls inner()
  // under it.
  std::unique_lock<std::mutex> enter() const;
  WalkHost& inner() { return inner_; }

 private:
  class LockedDirectory;
  class LockedSearch;

  // The inner host's objects inside this wrapper's, and the wrappers made for them.
  static const Directory& inner_of(const Directory& dir);
  static Search& inner_of(Search& search);
  std::unique_ptr<Directory> wrap(std::unique_ptr<Directory> dir);
  std::unique_ptr<Search> wrap(std::unique_ptr<Search> search);

  WalkHost& inner_;
  unsigned threads_;
  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> callers_;
};

}  // namespace tavorin
