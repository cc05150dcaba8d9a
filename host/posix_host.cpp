// The POSIX host: the platform services on a POSIX system, under the POSIX rules.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/calendar.h"
#include "host/dos_pattern.h"
#include "host/errors.h"
#include "host/host.h"
#include "host/local_time.h"
#include "host/native_host.h"
#include "host/user_config.h"

extern char** environ;

namespace tavorin {
namespace {

// The signals held while commands run, and the first one that arrived (0: none).
constexpr int kHeldSignals[] = {SIGINT, SIGHUP, SIGTERM};
volatile std::sig_atomic_t held_signal_number = 0;
extern "C" void hold_signal(int signal) {
  if (held_signal_number == 0) held_signal_number = signal;
}

// The system's reason for the last failure of this thread's file and program services.
thread_local std::string last_failure_text;
void note_failure(int err) { last_failure_text = std::strerror(err); }

// The longest name=value string the system passes on to a started program (Linux counts each
// string against a limit of its own).
#ifdef __linux__
constexpr std::size_t kMostEnvironmentString = 32 * 4096;
#else
constexpr std::size_t kMostEnvironmentString = 0;  // none of its own
#endif

// Flags for the directories opened while walking a long path: only a place to resolve from.
#ifdef O_PATH
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The system's text for errno value err, whichever strerror_r the C library has.
[[maybe_unused]] std::string text_of(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : "error " + std::to_string(errno);
}
[[maybe_unused]] std::string text_of(const char* result, const char*) { return result; }
std::string error_text(int err) {
  char buffer[256] = "";
  return text_of(strerror_r(err, buffer, sizeof buffer), buffer);
}

// Fills error, when not null, with what errno value err says.
void fail_with(HostError* error, int err) {
  if (error) set_error(error, failure_of_errno(err), error_text(err));
}

// Closes fd unless it is AT_FDCWD, keeping errno.
void close_dir_fd(int fd) {
  if (fd == AT_FDCWD) return;
  int saved = errno;
  close(fd);
  errno = saved;
}

// Calls op(dir_fd, name) with a name shorter than PATH_MAX that names path relative to dir_fd,
// reached by opening the leading components of path a piece at a time.
template <typename Op>
int call_at_long_path(std::string_view path, Op op) {
  int dir = AT_FDCWD;
  std::size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    dir = open("/", kWalkFlags);
    if (dir < 0) return -1;
    while (pos < path.size() && path[pos] == '/') ++pos;
  }
  for (;;) {
    std::string_view rest = path.substr(pos);
    if (rest.size() < PATH_MAX) {
      int result = op(dir, std::string(rest).c_str());
      close_dir_fd(dir);
      return result;
    }
    std::size_t cut = rest.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) {
      close_dir_fd(dir);
      errno = ENAMETOOLONG;
      return -1;
    }
    int next = openat(dir, std::string(rest.substr(0, cut)).c_str(), kWalkFlags);
    close_dir_fd(dir);
    if (next < 0) return -1;
    dir = next;
    pos += cut;
    while (pos < path.size() && path[pos] == '/') ++pos;
  }
}

// Calls op(dir_fd, name) for path, any length: with the whole path relative to the current
// directory, or, when that is too long for the system, in pieces. op gives -1 and errno on failure.
template <typename Op>
int call_at_path(std::string_view path, Op op) {
  int result = op(AT_FDCWD, std::string(path).c_str());
  if (result != -1 || errno != ENAMETOOLONG || path.size() < PATH_MAX) return result;
  return call_at_long_path(path, op);
}

// The full path of a file path names, or empty when it names nothing.
std::string resolved_path(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (!resolved) return {};
  std::string full(resolved);
  std::free(resolved);
  return full;
}

// The executable's full path: the system's link to it, else argv0 resolved, looked up along
// PATH as the shell did when it holds no '/'. Empty when it cannot be found: a name resolved
// against the current directory could take a file of a compared tree for the program's own (and
// its configuration file with it).
std::string executable_path(const char* argv0) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    if (static_cast<std::size_t>(n) < buffer.size()) return buffer.substr(0, n);
    buffer.resize(buffer.size() * 2);
  }
  if (!argv0 || !*argv0) return {};
  if (std::strchr(argv0, '/')) return resolved_path(argv0);
  const char* list = std::getenv("PATH");
  for (std::string_view rest = list ? list : ""; list;) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + argv0;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return resolved_path(candidate.c_str());
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// The argument written so that the program's own argument splitter gives it back byte for byte
// and never takes it for a wildcard word. An argument that holds nothing the splitter reads
// (blanks, tabs, line feeds, quotes, '*', '?', '[', '{', CR) and is not empty is written as it
// is. Any other is put in double quotes, with a backslash before each '"', '\'' and '{' (an
// escape inside quotes too, so that a backslash of the argument before one of them stays
// literal); a trailing run of backslashes goes after the closing quote, which it would
// otherwise escape. A CR, which ends the splitter's text, is written as it is: the splitter's
// caller refuses a text that holds one.
// The target of the link name in dir, whose status st is: false when it cannot be read.
bool read_link(int dir, const char* name, const struct stat& st, std::string& target) {
  std::size_t room = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256;
  for (;;) {
    target.resize(room);
    const ssize_t n = readlinkat(dir, name, target.data(), room);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < room) {
      target.resize(static_cast<std::size_t>(n));
      return true;
    }
    room *= 2;  // the link grew since its status was read
  }
}

std::string quote_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\r\"'*?[{") == std::string_view::npos)
    return std::string(argument);
  std::size_t tail = argument.size();
  while (tail > 0 && argument[tail - 1] == '\\') --tail;
  std::string out = "\"";
  for (char c : argument.substr(0, tail)) {
    if (c == '"' || c == '\'' || c == '{') out += '\\';
    out += c;
  }
  out += '"';
  out.append(argument.substr(tail));
  return out;
}

// The UTC offset in force at t, or nullopt when t has no local time.
std::optional<long> offset_at(std::int64_t t) {
  std::time_t value = static_cast<std::time_t>(t);
  std::tm tm;
  if (!localtime_r(&value, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

// Calendar seconds of local fields (out-of-range fields normalised as mktime does), whether
// daylight saving applies decided by the zone. A local time that does not exist (skipped by a
// change of offset) is read with the offset before the change, as mktime reads it.
std::optional<std::int64_t> local_to_calendar(const LocalTime& t) {
  const std::int64_t as_utc = utc_seconds(t);
  std::optional<long> first = offset_at(as_utc);
  if (!first) return std::nullopt;
  std::optional<long> second = offset_at(as_utc - *first);
  if (!second) return std::nullopt;
  if (*second == *first) return as_utc - *first;
  // The offset changes between the two guesses: take the guess that reads back as given, or,
  // in a gap, the one with the smaller offset.
  std::optional<long> third = offset_at(as_utc - *second);
  if (third && *third == *second) return as_utc - *second;
  return as_utc - std::min(*first, *second);
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

class PosixDirectory : public Directory {
 public:
  explicit PosixDirectory(int fd) : fd(fd) {}
  ~PosixDirectory() override { close(fd); }
  int fd;
  // A search has read fd: the next one must go back to its start first. Only a listing moves
  // the descriptor's offset, so a directory listed once is read without a seek.
  mutable std::atomic<bool> searched{false};
};

// A search over a directory's descriptor: its own (a path search) or the Directory's, which it
// reads from the start without closing it. A names-only search gives each entry's name alone.
class PosixSearch : public Search {
 public:
  PosixSearch(int fd, bool owns, std::string pattern, std::uint8_t mask, bool names_only)
      : fd(fd),
        owns(owns),
        pattern(std::move(pattern)),
        every_name(this->pattern == "*" || this->pattern == "*.*"),
        mask(mask),
        names_only(names_only) {}
  ~PosixSearch() override {
#ifndef __linux__
    if (dir) closedir(dir);
#endif
    if (owns) close(fd);
  }

  int fd;
  bool owns;
  std::string pattern;
  bool every_name;  // the pattern passes every name: it is not matched name by name
  std::uint8_t mask;
  bool names_only;
#ifdef __linux__
  static constexpr std::size_t kBuffer = 32 * 1024;  // the entries of one getdents64 call
  std::unique_ptr<char[]> buffer;
  std::size_t used = 0, at = 0;
#else
  DIR* dir = nullptr;  // over a copy of fd
#endif
};

// A program whose standard output comes through a pipe: what it writes to its standard error
// is taken from a second pipe whenever the caller waits for output, so that neither fills.
class PosixProgramOutput final : public ProgramOutput {
 public:
  // terminal: held until the program first writes to its standard output.
  PosixProgramOutput(pid_t pid, int output, int errors, std::shared_ptr<void> terminal)
      : pid_(pid), output_(output), errors_fd_(errors), terminal_(std::move(terminal)) {}
  ~PosixProgramOutput() override {
    if (pid_ > 0) {
      stop();
      std::string ignored;
      finish(ignored);
    }
  }
  PosixProgramOutput(const PosixProgramOutput&) = delete;
  PosixProgramOutput& operator=(const PosixProgramOutput&) = delete;

  std::int64_t read(void* buffer, std::size_t count, HostError* error) override {
    if (output_ < 0) return 0;
    for (;;) {
      pollfd fds[2] = {{output_, POLLIN, 0}, {errors_fd_, POLLIN, 0}};
      const int n = poll(fds, errors_fd_ >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail_with(error, errno);
        return -1;
      }
      if (errors_fd_ >= 0 && fds[1].revents) take_errors();
      if (!fds[0].revents) continue;
      const ssize_t got = ::read(output_, buffer, count);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        fail_with(error, errno);
        return -1;
      }
      if (got > 0) terminal_.reset();
      return got;
    }
  }

  void stop() override {
    if (pid_ > 0 && !reaped_) kill(pid_, SIGTERM);
  }

  int finish(std::string& errors) override {
    if (output_ >= 0) close(output_);
    output_ = -1;
    int status = 0;
    bool waited = false;
    // What it writes to its standard error is taken until it ends, so that it never waits on a
    // full pipe; what is left there then is taken without waiting.
    while (!reaped_) {
      const pid_t done = waitpid(pid_, &status, errors_fd_ >= 0 ? WNOHANG : 0);
      if (done == pid_) {
        reaped_ = waited = true;
        break;
      }
      if (done < 0 && errno != EINTR) {
        reaped_ = true;
        break;
      }
      if (done == 0) {
        pollfd fd = {errors_fd_, POLLIN, 0};
        if (poll(&fd, 1, 100) > 0 && !take_errors()) close_errors();
      }
    }
    if (errors_fd_ >= 0) take_errors();
    close_errors();
    terminal_.reset();
    errors = std::move(text_);
    text_.clear();
    pid_ = -1;
    if (!waited) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status) << 8;
    return -1;
  }

 private:
  // Takes what the standard error pipe holds now; false once the program has closed it.
  bool take_errors() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(errors_fd_, buffer, sizeof buffer);
      if (got > 0) {
        text_.append(buffer, static_cast<std::size_t>(got));
        if (text_.size() > 2 * kMostProgramErrors)
          text_.erase(0, text_.size() - kMostProgramErrors);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) {
        close_errors();
        return false;
      }
      return true;  // nothing more for now
    }
  }
  void close_errors() {
    if (errors_fd_ >= 0) close(errors_fd_);
    errors_fd_ = -1;
    if (text_.size() > kMostProgramErrors) text_.erase(0, text_.size() - kMostProgramErrors);
  }

  pid_t pid_;
  int output_;
  int errors_fd_;
  std::shared_ptr<void> terminal_;
  bool reaped_ = false;
  std::string text_;
};

constexpr OpenFlagValues kOpenFlags = {O_RDONLY, O_WRONLY, O_RDWR,   O_CREAT,
                                       O_TRUNC,  O_APPEND, O_CLOEXEC};

class PosixHost : public NativeHost {
 public:
  // The zone is read now, while descriptors are free: the C library reads it at its first
  // local-time conversion, and one that cannot open the zone file then goes on in UTC without
  // a word.
  PosixHost(int argc, char** argv) : argc_(argc), argv_(argv) { tzset(); }
  // What set_env installed outlives the host: the C library gets its own copies.
  ~PosixHost() override {
    for (auto& [name, entry] : installed_) {
      const char* value = std::getenv(name.c_str());
      if (value == entry->data() + name.size() + 1) setenv(name.c_str(), value, 1);
    }
  }

  const Rules& rules() const override { return kPosixRules; }

  std::vector<std::string> arguments() override {
    std::vector<std::string> args(argv_, argv_ + argc_);
    std::string self = executable_path(argc_ > 0 ? argv_[0] : nullptr);
    if (args.empty())
      args.push_back(std::move(self));
    else
      args[0] = std::move(self);
    return args;
  }

  std::string command_tail() override {
    std::string tail;
    for (int i = 1; i < argc_; ++i) {
      if (i > 1) tail += ' ';
      tail += quote_argument(argv_[i]);
    }
    return tail;
  }

  bool file_status(std::string_view path, FileStatus& out) override {
    struct stat st;
    auto status = [&](int dir, const char* name) { return fstatat(dir, name, &st, 0); };
    if (call_at_path(path, status) != 0) return false;
    out.is_directory = S_ISDIR(st.st_mode);
    out.is_regular = S_ISREG(st.st_mode);
    out.size = out.is_directory ? 0 : st.st_size;
    out.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
    return true;
  }

  // Follows links: a link that points nowhere names nothing that exists.
  bool exists(std::string_view path) override {
    return call_at_path(
               path, [](int dir, const char* name) { return faccessat(dir, name, F_OK, 0); }) == 0;
  }

  // As the shell's search tests a candidate: a regular file, executable for the effective ids.
  bool is_executable(std::string_view path) override {
    return call_at_path(path, [](int dir, const char* name) {
             struct stat st;
             if (fstatat(dir, name, &st, 0) != 0) return -1;
             if (!S_ISREG(st.st_mode)) return -1;
             return faccessat(dir, name, X_OK, AT_EACCESS);
           }) == 0;
  }

  int current_drive() override { return 0; }

  bool current_directory(int drive, std::string& out) override {
    if (drive != 0) return false;
    std::string buffer(PATH_MAX, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
      if (errno != ERANGE) return false;
      buffer.resize(buffer.size() * 2);
    }
    out.assign(buffer.c_str());
    return true;
  }

  std::unique_ptr<Search> find_first(std::string_view pattern, std::uint8_t mask,
                                     FindRecord& out) override {
    std::size_t slash = pattern.rfind('/');
    std::string dir_path = slash == std::string_view::npos ? "."
                           : slash == 0                    ? "/"
                                                           : std::string(pattern.substr(0, slash));
    std::string_view name_pattern =
        slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
    int fd = call_at_path(dir_path, [](int dir, const char* name) {
      return openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    return search_from(fd, true, false, name_pattern, mask, false, out, nullptr);
  }

  std::unique_ptr<Directory> open_directory(const Directory* parent, std::string_view name,
                                            HostError* error) override {
    int fd = -1;
    if (parent) {
      if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        fail_with(error, EINVAL);
        return nullptr;
      }
      fd = openat(static_cast<const PosixDirectory*>(parent)->fd, std::string(name).c_str(),
                  kDirectoryFlags);
    } else {
      fd = call_at_path(
          name, [](int dir, const char* path) { return openat(dir, path, kDirectoryFlags); });
    }
    if (fd < 0) {
      fail_with(error, errno);
      return nullptr;
    }
    return std::make_unique<PosixDirectory>(fd);
  }

  // The search reads the Directory's own descriptor from its start: no second descriptor, and
  // nothing of the directory is asked again.
  std::unique_ptr<Search> find_first_in(const Directory& dir, std::string_view pattern,
                                        std::uint8_t mask, FindRecord& out,
                                        HostError* error) override {
    const auto& d = static_cast<const PosixDirectory&>(dir);
    return search_from(d.fd, false, d.searched.exchange(true), pattern, mask, false, out, error);
  }

  // The names come from the directory's listing alone; their status is queried apart, where
  // the caller likes.
  std::unique_ptr<Search> list_names(const Directory& dir, std::uint8_t mask, FindRecord& out,
                                     HostError* error) override {
    const auto& d = static_cast<const PosixDirectory&>(dir);
    return search_from(d.fd, false, d.searched.exchange(true), "*.*", mask, true, out, error);
  }

  Query query_entry(const Directory& dir, std::string_view name, std::uint8_t mask,
                    FindRecord& out) override {
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
      out.error = HostError{};
      fail_with(&out.error, ENOENT);
      return Query::Found;
    }
    return describe(static_cast<const PosixDirectory&>(dir).fd, std::string(name).c_str(), mask,
                    out);
  }

  int open_file_in(const Directory& dir, std::string_view name, unsigned mode,
                   HostError* error) override {
    if (name.find('/') != std::string_view::npos) {
      fail_with(error, EINVAL);
      return -1;
    }
    const int fd =
        open_checked(static_cast<const PosixDirectory&>(dir).fd, std::string(name).c_str(), mode);
    if (fd < 0) fail_with(error, errno);
    return fd;
  }

  // An entry that has gone since the directory listed it is passed over; one whose status
  // cannot be had for another reason comes with that reason. "." and ".." come as plain
  // directories, as on DOS, and are never queried; a names-only search leaves them out.
  bool find_next(Search& search, FindRecord& out, HostError* error) override {
    auto& s = static_cast<PosixSearch&>(search);
    for (;;) {
      const char* entry = next_name(s, error);
      if (!entry) return false;
      std::string_view name = entry;
      const bool dots = name == "." || name == "..";
      if (dots && s.names_only) continue;
      const bool hidden = name[0] == '.' && !dots;
      if (hidden && !(s.mask & kAttrHidden)) continue;
      if (!s.every_name && !dos_pattern_matches(kPosixRules, s.pattern, name)) continue;
      if (dots && !(s.mask & kAttrDirectory)) continue;
      if (dots || s.names_only) {
        clear_record(out);
        out.name.assign(name);
        out.attributes = dots ? kAttrDirectory : hidden ? kAttrHidden : 0;
        out.has_full_time = dots;
        out.status_later = !dots;
        return true;
      }
      out.name.assign(name);
      if (describe(s.fd, entry, s.mask, out) == Query::Found) return true;
    }
  }

  // Without a daylight-saving request the conversion is made from localtime_r's offsets:
  // mktime looks at the zone file again on every call when TZ is unset, which costs a status
  // query per directory entry.
  std::optional<std::int64_t> make_time(const LocalTime& local) override {
    if (local.is_dst < 0) return local_to_calendar(local);
    std::tm tm = to_tm(local);
    std::time_t result = std::mktime(&tm);
    if (result == static_cast<std::time_t>(-1)) {
      // -1 is also a real second: accept it only when it converts back to the normalised input.
      std::tm back;
      if (!localtime_r(&result, &back) || back.tm_sec != tm.tm_sec || back.tm_min != tm.tm_min ||
          back.tm_hour != tm.tm_hour || back.tm_mday != tm.tm_mday || back.tm_mon != tm.tm_mon ||
          back.tm_year != tm.tm_year)
        return std::nullopt;
    }
    return static_cast<std::int64_t>(result);
  }

  std::optional<LocalTime> local_time(std::int64_t seconds) override {
    std::time_t value = static_cast<std::time_t>(seconds);
    std::tm tm;
    if (!localtime_r(&value, &tm)) return std::nullopt;
    return from_tm(tm);
  }

  int open_file(std::string_view path, unsigned mode) override {
    const int fd = call_at_path(
        path, [&](int dir, const char* name) { return open_checked(dir, name, mode); });
    if (fd < 0) note_failure(errno);
    return fd;
  }

  int create_new_file(std::string_view path) override {
    const int fd = call_at_path(path, [](int dir, const char* name) {
      return openat(dir, name, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
    });
    if (fd < 0) note_failure(errno);
    return fd;
  }

  std::int64_t read_file(int handle, void* buffer, std::size_t count, HostError* error) override {
    for (;;) {
      ssize_t n = read(handle, buffer, count);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      fail_with(error, errno);
      return -1;
    }
  }

  std::int64_t read_at(int handle, std::int64_t offset, void* buffer, std::size_t count,
                       bool cached_only, HostError* error) override {
    for (;;) {
      ssize_t n;
#ifdef RWF_NOWAIT
      if (cached_only && nowait_reads_.load(std::memory_order_relaxed)) {
        struct iovec part = {buffer, count};
        n = preadv2(handle, &part, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (n < 0 && errno == EAGAIN) return kNotCached;
        if (n < 0 && (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)) {
          nowait_reads_.store(false, std::memory_order_relaxed);  // read as any read is
          continue;
        }
      } else {
        n = pread(handle, buffer, count, static_cast<off_t>(offset));
      }
#else
      (void)cached_only;
      n = pread(handle, buffer, count, static_cast<off_t>(offset));
#endif
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      fail_with(error, errno);
      return -1;
    }
  }

  // Linux tells of each block device whether it rotates; a file system on no block device of
  // its own (tmpfs, overlays, a network) is taken as one that does not seek.
  bool seeks(int handle) override {
#ifdef __linux__
    struct stat st;
    if (fstat(handle, &st) != 0 || major(st.st_dev) == 0) return false;
    std::lock_guard<std::mutex> lock(seeking_mutex_);
    auto known = seeking_.find(st.st_dev);
    if (known != seeking_.end()) return known->second;
    const std::string device = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                               std::to_string(minor(st.st_dev));
    bool rotates = false;
    // A partition's queue is its disk's, one level up.
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
      const int fd = open((device + queue).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char flag = '0';
      rotates = read(fd, &flag, 1) == 1 && flag == '1';
      close(fd);
      break;
    }
    seeking_[st.st_dev] = rotates;
    return rotates;
#else
    (void)handle;
    return false;
#endif
  }

  bool close_file(int handle) override { return close(handle) == 0; }

  // Saved copies of handles are not passed on to started programs, and never take a number
  // that a command line's handle duplication can name.
  int duplicate_handle(int handle) override { return fcntl(handle, F_DUPFD_CLOEXEC, 10); }

  bool force_duplicate_handle(int handle, int target) override {
    const int flags = fcntl(handle, F_GETFD);
    if (flags < 0) return false;
    if (handle == target) return true;
    if (dup2(handle, target) != target) return false;
    if (target > 2 && (flags & FD_CLOEXEC)) fcntl(target, F_SETFD, FD_CLOEXEC);
    return true;
  }

  std::string redirect_output(std::string_view path) override {
    flush_output();
    if (path.find('\0') != std::string_view::npos) return std::strerror(EINVAL);
    const int fd = call_at_path(path, [](int dir, const char* name) {
      return openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    });
    if (fd < 0) return std::strerror(errno);
    const bool moved = dup2(fd, 1) == 1;
    const int err = errno;
    close(fd);
    return moved ? std::string() : std::strerror(err);
  }

  bool delete_file(std::string_view path) override {
    return call_at_path(path, [](int dir, const char* name) { return unlinkat(dir, name, 0); }) ==
           0;
  }

  void advise_sequential(int handle) override {
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    (void)handle;
#endif
  }

  std::optional<std::string> get_env(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }

  // The environment holds the installed string itself; the one it replaces is released once
  // the new one has taken its place, so that setting a variable for every command costs no
  // memory that is never given back.
  bool set_env(std::string_view name, std::string_view value) override {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos ||
        value.find('\0') != std::string_view::npos)
      return false;
    if (kMostEnvironmentString && name.size() + value.size() + 2 > kMostEnvironmentString)
      return false;
    auto entry = std::make_unique<std::string>(name);
    entry->append("=").append(value);
    if (putenv(entry->data()) != 0) return false;
    installed_[std::string(name)] = std::move(entry);
    return true;
  }

  bool unset_env(std::string_view name) override {
    const std::string key(name);
    if (unsetenv(key.c_str()) != 0) return false;
    installed_.erase(key);
    return true;
  }

  long process_id() override { return static_cast<long>(getpid()); }

  char switch_char() override { return '-'; }

  int start_program(std::string_view path, const std::vector<std::string>& argv) override {
    flush_output();
    const ProgramHasTerminal program_has_terminal(*this);
    std::string program(path);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (const int err =
            posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ)) {
      note_failure(err);
      return err == E2BIG ? kStartTooLong : kStartFailed;
    }
    // A signal held before the program started or while it runs is passed on to it, once.
    bool passed_on = false;
    int status;
    for (;;) {
      if (held_signal_number != 0 && !passed_on) {
        kill(pid, held_signal_number);
        passed_on = true;
      }
      if (waitpid(pid, &status, 0) >= 0) break;
      if (errno != EINTR) {
        note_failure(errno);
        return kStartFailed;
      }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status) << 8;
    return kStartFailed;
  }

  std::unique_ptr<ProgramOutput> start_reading(std::string_view path,
                                               const std::vector<std::string>& argv) override {
    flush_output();
    int output[2], errors[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
      note_failure(errno);
      return nullptr;
    }
    if (pipe2(errors, O_CLOEXEC) != 0) {
      note_failure(errno);
      close(output[0]);
      close(output[1]);
      return nullptr;
    }
    auto close_all = [&] {
      for (int fd : {output[0], output[1], errors[0], errors[1]}) close(fd);
    };
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    // A pipe that its reader closes ends the program, as it would from a shell.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string program(path);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto terminal = std::make_shared<ProgramHasTerminal>(*this);
    pid_t pid;
    const int err = posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (err != 0) {
      note_failure(err);
      close_all();
      return nullptr;
    }
    close(output[1]);
    close(errors[1]);
    fcntl(errors[0], F_SETFL, fcntl(errors[0], F_GETFL) | O_NONBLOCK);
    return std::make_unique<PosixProgramOutput>(pid, output[0], errors[0], std::move(terminal));
  }

  std::string last_failure() override { return last_failure_text; }

  void hold_signals() override {
    held_signal_number = 0;
    struct sigaction action {};
    action.sa_handler = hold_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait for a program returns to pass the signal on
    for (std::size_t k = 0; k < std::size(kHeldSignals); ++k)
      sigaction(kHeldSignals[k], &action, &saved_actions_[k]);
  }

  void release_signals() override {
    for (std::size_t k = 0; k < std::size(kHeldSignals); ++k)
      sigaction(kHeldSignals[k], &saved_actions_[k], nullptr);
  }

  int held_signal() override { return held_signal_number; }

  [[noreturn]] void end_by_signal(int signal) override {
    flush_output();
    close_status();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);  // should the signal not end the process
  }

  bool output_is_terminal() override { return isatty(1) == 1; }
  bool error_is_terminal() override { return isatty(2) == 1; }

  std::size_t error_columns() override {
    struct winsize size {};
    if (ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  std::string user_config_file() override {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    return posix_user_config_file(xdg ? std::optional<std::string_view>(xdg) : std::nullopt,
                                  home ? std::optional<std::string_view>(home) : std::nullopt);
  }

 protected:
  std::int64_t raw_write(int fd, const char* data, std::size_t count) override {
    return write(fd, data, count);
  }
  std::int64_t raw_seek(int fd, std::int64_t offset, int origin) override {
    return lseek(fd, static_cast<off_t>(offset), origin);
  }
  bool is_broken_pipe(int err) const override { return err == EPIPE; }

 private:
  // Opens name relative to dir with an open_file mode. A directory opens for reading only:
  // refused unless the caller knows the name is a file, which is then opened without blocking
  // (a FIFO put in its place since the directory was read must not hang the run).
  static int open_checked(int dir, const char* name, unsigned mode) {
    int flags = open_flags(mode, kOpenFlags);
    if (mode & kOpenKnownFile) flags |= O_NONBLOCK | O_NOCTTY;
    int fd = openat(dir, name, flags, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (!(mode & (kOpenWrite | kOpenKnownFile)) && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
      const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
      close(fd);
      errno = err;
      return -1;
    }
    return fd;
  }

  // A search over the directory open at fd (taken over and closed with the search when owns;
  // read from its start otherwise, going back to it first when rewind says it has been read);
  // null when fd is -1 (errno saying why) or the directory holds nothing that the pattern and
  // mask admit.
  std::unique_ptr<Search> search_from(int fd, bool owns, bool rewind, std::string_view pattern,
                                      std::uint8_t mask, bool names_only, FindRecord& out,
                                      HostError* error) {
    if (fd < 0) {
      fail_with(error, errno);
      return nullptr;
    }
    auto search = std::make_unique<PosixSearch>(fd, owns, std::string(pattern), mask, names_only);
#ifdef __linux__
    if (rewind && lseek(fd, 0, SEEK_SET) < 0) {
      fail_with(error, errno);
      return nullptr;
    }
    search->buffer.reset(new (std::nothrow) char[PosixSearch::kBuffer]);
    if (!search->buffer) {
      fail_with(error, ENOMEM);
      return nullptr;
    }
#else
    const int copy = owns ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || !(search->dir = fdopendir(copy))) {
      fail_with(error, errno);
      if (copy >= 0 && copy != fd) close(copy);
      return nullptr;
    }
    if (owns) search->owns = false;  // closedir closes it
    rewinddir(search->dir);
#endif
    if (!find_next(*search, out, error)) return nullptr;
    return search;
  }

  // The name of the search's next entry, or null at the end or (error says why) on a failure.
  static const char* next_name(PosixSearch& s, HostError* error) {
#ifdef __linux__
    while (s.at >= s.used) {
      const ssize_t n = getdents64(s.fd, s.buffer.get(), PosixSearch::kBuffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) fail_with(error, errno);
        return nullptr;
      }
      s.used = static_cast<std::size_t>(n);
      s.at = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(s.buffer.get() + s.at);
    s.at += entry->d_reclen;
    return entry->d_name;
#else
    errno = 0;
    const dirent* entry = readdir(s.dir);
    if (!entry) {
      if (errno != 0) fail_with(error, errno);
      return nullptr;
    }
    return entry->d_name;
#endif
  }

  // Empties a record but for the room its texts have, which the next entry reuses.
  static void clear_record(FindRecord& out) {
    out.attributes = 0;
    out.dos_time = out.dos_date = 0;
    out.has_full_time = false;
    out.full_time = 0;
    out.full_time_ns = 0;
    out.permissions = -1;
    out.size = 0;
    out.id = FileId{};
    out.link_target.clear();
    out.error.failure = Failure::None;
    out.error.reason.clear();
    out.status_later = false;
  }

  // Fills out (whose name is set) with the status of name in the directory dir as a search
  // with mask describes it: Found (out.error saying why, when its status cannot be had), or
  // Gone when it is no longer there or the mask leaves it out.
  static Query describe(int dir, const char* name, std::uint8_t mask, FindRecord& out) {
    const bool hidden = name[0] == '.';
    clear_record(out);
    struct stat st;
    // Asked for links as links: the entry itself, never what it points to.
    const bool as_link = (mask & kAttrLink) && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(st.st_mode);
    if ((!as_link && fstatat(dir, name, &st, 0) != 0 &&
         fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) ||
        (as_link && !read_link(dir, name, st, out.link_target))) {
      if (errno == ENOENT) return Query::Gone;
      const int err = errno;
      clear_record(out);
      fail_with(&out.error, err);
      return Query::Found;
    }
    const bool directory = S_ISDIR(st.st_mode);
    if (directory && !(mask & kAttrDirectory)) return Query::Gone;
    // A link that points nowhere is described by the link itself, an ordinary file.
    const bool special = !directory && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    out.attributes =
        static_cast<std::uint8_t>((directory ? kAttrDirectory : 0) | (hidden ? kAttrHidden : 0) |
                                  (special ? kAttrSpecial : 0) | (as_link ? kAttrLink : 0) |
                                  ((st.st_mode & S_IWUSR) ? 0 : kAttrReadOnly));
    out.has_full_time = true;
    out.full_time = static_cast<std::int64_t>(st.st_mtime);
    out.full_time_ns = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    out.permissions = static_cast<std::int32_t>(st.st_mode & 07777);
    out.size = directory ? 0 : st.st_size;
    out.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
    return Query::Found;
  }

  int argc_;
  char** argv_;
  std::map<std::string, std::unique_ptr<std::string>>
      installed_;  // name=value strings set_env put in
  struct sigaction saved_actions_[std::size(kHeldSignals)] = {};  // while signals are held
  std::atomic<bool> nowait_reads_{true};  // the system reads without waiting when asked
  std::mutex seeking_mutex_;
  std::map<dev_t, bool> seeking_;  // whether each device seen rotates
};

}  // namespace

std::unique_ptr<Host> make_native_host(int argc, char** argv) {
  return std::make_unique<PosixHost>(argc, argv);
}

}  // namespace tavorin
