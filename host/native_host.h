// What the native hosts share: allocation from the C library, the buffered standard output
// (which notices when it cannot be written), whole writes and seeks over the OS's raw calls, the
// mapping of open modes to flags, and the exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"

namespace tavorin {

// The OS's values of the open flags, for open_flags.
struct OpenFlagValues {
  int read_only, write_only, read_write, create, truncate, append;
  int always;  // added to every open (close-on-exec, binary mode, ...)
};

// The OS flags for an open_file mode.
int open_flags(unsigned mode, const OpenFlagValues& values);

class NativeHost : public Host {
 public:
  NativeHost();
  ~NativeHost() override;

  unsigned concurrency() const override;
  bool write_output(std::string_view text) override;
  bool flush_output() override;
  OutputFailure output_failure() const override { return failure_; }
  void write_error(std::string_view text) override;
  std::int64_t write_file(int handle, const void* buffer, std::size_t count) override;
  std::int64_t seek_file(int handle, std::int64_t offset, Seek whence) override;
  void* allocate(std::size_t size) override;
  void* reallocate(void* block, std::size_t size) override;
  void release(void* block) override;
  [[noreturn]] void exit(int status) override;

 protected:
  // One write of up to count bytes to fd: the number written, or -1 (errno set).
  virtual std::int64_t raw_write(int fd, const char* data, std::size_t count) = 0;
  // Moves fd's position (origin SEEK_SET, SEEK_CUR or SEEK_END): the new position, or -1.
  virtual std::int64_t raw_seek(int fd, std::int64_t offset, int origin) = 0;
  // True when errno value err means the reader of a pipe has gone.
  virtual bool is_broken_pipe(int err) const = 0;

  // Writes all of data to fd, continuing partial writes; false on an error (errno set).
  bool write_all(int fd, const char* data, std::size_t size);

 private:
  // Records why standard output failed; later writes to it are dropped.
  void output_failed(int err);

  std::unique_ptr<char[]> output_;
  std::size_t used_ = 0;
  OutputFailure failure_;
};

}  // namespace tavorin
