/*
 * Gathers standard output in a 64 KiB buffer and sends it out through write_standard_output and
 * write_all to raw_write, which the derived host supplies. The first failure is kept in failure_,
 * and from then on output calls return false without writing. When standard output is a terminal,
 * each write to it first clears the status line under status_mutex_, which error text and the
 * status calls also take. The buffer, its fill count and failure_ have no lock here.
 */
#include "host/native_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace tavorin {

namespace {

constexpr std::size_t kOutputBufferSize = 64 * 1024;

}  // namespace

int open_flags(unsigned mode, const OpenFlagValues& v) {
  const bool read = mode & kOpenRead, write = mode & kOpenWrite;
  int flags = v.always;
  // A mode with neither the read nor the write bit opens read-only.
  flags |= read && write ? v.read_write : write ? v.write_only : v.read_only;
  if (mode & kOpenCreate) flags |= v.create;
  if (mode & kOpenTruncate) flags |= v.truncate;
  if (mode & kOpenAppend) flags |= v.append;
  return flags;
}

// Without memory for the buffer, standard output goes out unbuffered.
NativeHost::NativeHost() : output_(new (std::nothrow) char[kOutputBufferSize]) {}

namespace {

// The processors this process may run on: on Linux those of its affinity (taskset, a
// container's cpuset), else the machine's.
unsigned count_processors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  // This fails where the system has more processors than cpu_set_t can hold; the machine's count
  // is then used.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::thread::hardware_concurrency();
}

}  // namespace

// Asked once a run: the system counts its processors afresh on every call.
unsigned NativeHost::concurrency() const {
  static const unsigned processors = count_processors();
  // hardware_concurrency may answer 0 when the count is unknown.
  return processors > 0 ? processors : 1;
}

NativeHost::~NativeHost() { flush_output(); }

bool NativeHost::write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const std::int64_t n = raw_write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A write of 0 bytes sets no errno and would loop forever if retried, so it ends as EIO.
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void NativeHost::output_failed(int err) {
  if (failure_.failed) return;
  failure_.failed = true;
  failure_.reader_gone = is_broken_pipe(err);
  failure_.reason = std::strerror(err);
}

bool NativeHost::write_standard_output(const char* data, std::size_t size) {
  if (output_terminal_ != 1) return write_all(1, data, size);
  std::lock_guard<std::mutex> lock(status_mutex_);
  write_status_bytes(status_.clear());
  const bool written = write_all(1, data, size);
  status_.output_written(std::string_view(data, size));
  return written;
}

// Takes no lock itself, since std::mutex is not recursive. Callers read errno after a failed
// write, so it is restored here.
void NativeHost::write_status_bytes(const std::string& bytes) {
  if (bytes.empty()) return;
  const int saved = errno;
  write_all(2, bytes.data(), bytes.size());
  errno = saved;
}

void NativeHost::show_status(std::string_view text, std::size_t columns) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  if (error_terminal_ < 0) error_terminal_ = error_is_terminal() ? 1 : 0;
  if (error_terminal_ == 1) {
    write_status_bytes(status_.show(text, columns));
  } else if (!status_.closed()) {
    // Into a file or a pipe: a plain line each time.
    std::string line(text);
    line += '\n';
    write_status_bytes(line);
  }
}

void NativeHost::clear_status() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  write_status_bytes(status_.clear());
}

NativeHost::ProgramHasTerminal::ProgramHasTerminal(NativeHost& host) : host_(host) {
  // Locked only for this call, not for the program's whole run, so other threads' status calls
  // don't block meanwhile.
  std::lock_guard<std::mutex> lock(host_.status_mutex_);
  host_.write_status_bytes(host_.status_.begin_program());
}

NativeHost::ProgramHasTerminal::~ProgramHasTerminal() {
  std::lock_guard<std::mutex> lock(host_.status_mutex_);
  host_.status_.end_program();
}

bool NativeHost::write_output(std::string_view text) {
  if (failure_.failed) return false;
  if (output_terminal_ < 0) output_terminal_ = output_is_terminal() ? 1 : 0;
  // With 65000 bytes held, 536 are free: a text of 1000 flushes first, then is copied to the
  // start. Flushing before a large direct write also keeps the order.
  if (text.size() > kOutputBufferSize - used_ && !flush_output()) return false;
  if (text.size() >= kOutputBufferSize || !output_) {
    if (!write_standard_output(text.data(), text.size())) output_failed(errno);
    return !failure_.failed;
  }
  std::memcpy(output_.get() + used_, text.data(), text.size());
  used_ += text.size();
  return true;
}

bool NativeHost::flush_output() {
  const std::size_t size = used_;
  // Reset before writing, so bytes of a failed flush are dropped, not sent again.
  used_ = 0;
  if (failure_.failed) return false;
  if (size > 0 && !write_standard_output(output_.get(), size)) output_failed(errno);
  return !failure_.failed;
}

void NativeHost::write_error(std::string_view text) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  write_status_bytes(status_.clear());
  const int saved = errno;
  write_all(2, text.data(), text.size());
  errno = saved;
}

// Gives -1 even when part of the data was written.
std::int64_t NativeHost::write_file(int handle, const void* buffer, std::size_t count) {
  return write_all(handle, static_cast<const char*>(buffer), count)
             ? static_cast<std::int64_t>(count)
             : -1;
}

std::int64_t NativeHost::seek_file(int handle, std::int64_t offset, Seek whence) {
  const int origin = whence == Seek::Set ? SEEK_SET : whence == Seek::Current ? SEEK_CUR : SEEK_END;
  return raw_seek(handle, offset, origin);
}

void* NativeHost::allocate(std::size_t size) { return std::malloc(size ? size : 1); }

void* NativeHost::reallocate(void* block, std::size_t size) {
  // A size of 0 could free the block and return null, which would look like a failure.
  return std::realloc(block, size ? size : 1);
}

void NativeHost::release(void* block) { std::free(block); }

void NativeHost::close_status() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  write_status_bytes(status_.close());
}

void NativeHost::exit(int status) {
  // _Exit runs no destructors, so buffered output must go out here.
  flush_output();
  close_status();
  std::_Exit(status);
}

}  // namespace tavorin
