// What the native hosts share: allocation from the C library, the buffered standard output
// (which notices when it cannot be written), the status line and every write to the terminal
// that clears it first, whole writes and seeks over the OS's raw calls, the mapping of open
// modes to flags, and the exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/status_line.h"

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
  void show_status(std::string_view text, std::size_t columns) override;
  void clear_status() override;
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

  // Clears the status line for good, as the process ends.
  void close_status();

  // Held by start_program while the program runs: the status line is cleared and not drawn.
  class ProgramHasTerminal {
   public:
    explicit ProgramHasTerminal(NativeHost& host);
    ~ProgramHasTerminal();
    ProgramHasTerminal(const ProgramHasTerminal&) = delete;
    ProgramHasTerminal& operator=(const ProgramHasTerminal&) = delete;

   private:
    NativeHost& host_;
  };

 private:
  // Writes data to standard output, after clearing the status line when it is a terminal.
  bool write_standard_output(const char* data, std::size_t size);
  // Writes bytes of the status line to handle 2; the status mutex is held.
  void write_status_bytes(const std::string& bytes);

  // Records why standard output failed; later writes to it are dropped.
  void output_failed(int err);

  std::unique_ptr<char[]> output_;
  std::size_t used_ = 0;
  OutputFailure failure_;
  std::mutex status_mutex_;  // the status line, and every write that clears it
  StatusLine status_;
  int output_terminal_ = -1;  // standard output is a terminal: 1, 0, or -1 until written
  int error_terminal_ = -1;   // the same of standard error, until the status line is shown
};

}  // namespace tavorin
