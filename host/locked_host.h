// A host for tests of the threaded walk: forwards every service to another host under one
// mutex, so that a host that is not safe from several threads (the fake) serves them one call
// at a time, and answers a concurrency of its own.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace tavorin {

class LockedHost : public Host {
 public:
  // Forwards to inner, which must outlive this host; concurrency() answers threads.
  LockedHost(Host& inner, unsigned threads) : inner_(inner), threads_(threads) {}

  // The threads that have called a service, the first caller included.
  std::size_t calling_threads() const;

  const Rules& rules() const override { return inner_.rules(); }
  unsigned concurrency() const override { return threads_; }
  std::vector<std::string> arguments() override;
  std::string command_tail() override;
  bool file_status(std::string_view path, FileStatus& out) override;
  bool exists(std::string_view path) override;
  bool is_executable(std::string_view path) override;
  int current_drive() override;
  bool current_directory(int drive, std::string& out) override;
  std::unique_ptr<Search> find_first(std::string_view pattern, std::uint8_t mask,
                                     FindRecord& out) override;
  bool find_next(Search& search, FindRecord& out) override;
  std::unique_ptr<Directory> open_directory(const Directory* parent,
                                            std::string_view name) override;
  std::unique_ptr<Search> find_first_in(const Directory& dir, std::string_view pattern,
                                        std::uint8_t mask, FindRecord& out) override;
  int open_file_in(const Directory& dir, std::string_view name, unsigned mode) override;
  std::optional<std::int64_t> make_time(const LocalTime& local) override;
  std::optional<LocalTime> local_time(std::int64_t seconds) override;
  int open_file(std::string_view path, unsigned mode) override;
  int create_new_file(std::string_view path) override;
  std::int64_t read_file(int handle, void* buffer, std::size_t count) override;
  std::int64_t write_file(int handle, const void* buffer, std::size_t count) override;
  std::int64_t seek_file(int handle, std::int64_t offset, Seek whence) override;
  bool close_file(int handle) override;
  int duplicate_handle(int handle) override;
  bool force_duplicate_handle(int handle, int target) override;
  bool delete_file(std::string_view path) override;
  void advise_sequential(int handle) override;
  bool write_output(std::string_view text) override;
  bool flush_output() override;
  OutputFailure output_failure() const override;
  bool output_is_terminal() override;
  void write_error(std::string_view text) override;
  std::optional<std::string> get_env(std::string_view name) override;
  bool set_env(std::string_view name, std::string_view value) override;
  long process_id() override;
  char switch_char() override;
  int start_program(std::string_view path, const std::vector<std::string>& argv) override;
  void* allocate(std::size_t size) override;
  void* reallocate(void* block, std::size_t size) override;
  void release(void* block) override;
  [[noreturn]] void exit(int status) override;

 protected:
  // Takes the mutex and notes the calling thread: a decorator of this host calls inner() under
  // it.
  std::unique_lock<std::mutex> enter() const;
  Host& inner() { return inner_; }

 private:
  class LockedDirectory;
  class LockedSearch;

  // The inner host's objects inside this host's wrappers, and the wrappers made for them.
  static const Directory& inner_of(const Directory& dir);
  static Search& inner_of(Search& search);
  std::unique_ptr<Directory> wrap(std::unique_ptr<Directory> dir);
  std::unique_ptr<Search> wrap(std::unique_ptr<Search> search);

  Host& inner_;
  unsigned threads_;
  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> callers_;
};

}  // namespace tavorin
