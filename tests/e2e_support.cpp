/*
 * Builds real directory trees for tests and runs the built program on them. A run forks a child,
 * points its standard handles at a null input and two files in a scratch TempDir, and replaces it
 * with the program; the parent waits, then reads both files into a Result before the scratch
 * directory goes. The builders that take a time set it last, because writing contents would move
 * it. A tree that cannot be built throws, while one that cannot be removed only prints a message.
 */
#include "tests/e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace e2e {

namespace {

// Removes path and everything below it, at any depth and whatever the permissions (a test may
// leave a directory unreadable or read-only): one directory open at a time, each level entered
// from the one above and left through "..", so that neither descriptors nor path length grow
// with depth. A directory whose contents cannot all be removed is left, and said.
void remove_tree(const std::string& path) {
  if (unlink(path.c_str()) == 0) return;
  // Opening a directory for reading needs read permission, so the mode is widened before the open.
  chmod(path.c_str(), S_IRWXU);
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // Keyed by device and inode because no path is kept during the walk. Without it, the parent
  // would list a directory that cannot be emptied and enter it again without end.
  std::set<std::pair<dev_t, ino_t>> stuck;  // directories that could not be emptied
  int depth = 0;
  while (fd >= 0) {
    fchmod(fd, S_IRWXU);
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so it gets a duplicate and fd stays usable. The
    // names are gathered first, so that removals do not disturb the reading.
    if (DIR* d = fdopendir(dup(fd))) {
      rewinddir(d);
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.emplace_back(e->d_name);
      closedir(d);
    }
    int child = -1;
    bool left = false;
    for (const std::string& n : names) {
      // The first call removes files and links, the second empty directories. Only what resists
      // both is looked at further.
      if (unlinkat(fd, n.c_str(), 0) == 0 || unlinkat(fd, n.c_str(), AT_REMOVEDIR) == 0) continue;
      struct stat st;
      if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
          stuck.count({st.st_dev, st.st_ino})) {
        left = true;
        continue;
      }
      fchmodat(fd, n.c_str(), S_IRWXU, 0);
      child = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // Goes down into one child at a time; the names not yet tried are found again when this
      // directory is listed anew on the way back. For a root holding a/x: a resists, x is removed
      // inside it, then the second listing of the root removes a.
      if (child >= 0) break;
      left = true;
    }
    if (child >= 0) {
      close(fd);
      fd = child;
      ++depth;
      continue;
    }
    if (left) {
      struct stat st;
      if (fstat(fd, &st) == 0) stuck.insert({st.st_dev, st.st_ino});
    }
    // Stops at the top before the step through "..", which would otherwise climb out of the tree.
    if (depth == 0) break;
    const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = parent;
    --depth;
  }
  if (fd >= 0) close(fd);
  if (rmdir(path.c_str()) != 0)
    std::fprintf(stderr, "cannot remove the temporary directory %s: %s\n", path.c_str(),
                 std::strerror(errno));
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the X's in place, hence
  // the writable buffer.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavorin-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
  // The real path, so that it reads as the program reads its current directory.
  char* real = realpath(pattern.c_str(), nullptr);
  path_ = real ? real : pattern;
  std::free(real);
}

TempDir::~TempDir() { remove_tree(path_); }

void exec_program(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::vector<std::string>& env) {
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  // No configuration file of the user running the tests: one that a test asks for in env.
  setenv("XDG_CONFIG_HOME", "/nonexistent/tavorin-tests", 1);
  // putenv keeps the pointer and makes no copy, so the strings in env must live until the exec.
  // Coming after setenv, an XDG_CONFIG_HOME entry given by a test wins.
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp fails. _exit skips the exit handlers and stdio flushing that the
  // child inherited from the test process.
  _exit(127);
}

Result run_program(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::vector<std::string>& env) {
  // Output goes to temporary files so that large outputs cannot dead-lock on full pipes.
  TempDir scratch;
  std::string out_path = scratch / "out", err_path = scratch / "err";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    exec_program(argv, cwd, env);
  }
  int status = 0;
  // A signal can interrupt the wait before the child ends, so only EINTR repeats it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

std::string tavorin_path() {
  char resolved[PATH_MAX];
  if (!realpath(TAVORIN_BINARY, resolved)) throw std::runtime_error("no built program");
  return resolved;
}

Result run_tavorin(const std::vector<std::string>& args, const std::string& cwd,
                   const std::vector<std::string>& env) {
  std::vector<std::string> argv{tavorin_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, env);
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

void write_file(const std::string& path, const std::string& contents) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << contents;
  if (!f) throw std::runtime_error("cannot write " + path);
}

void set_mtime(const std::string& path, std::int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  // The access time gets the same value. With AT_SYMLINK_NOFOLLOW a link is stamped itself, which
  // symlink_at relies on.
  times[1] = times[0];
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void file_at(const std::string& path, const std::string& contents, std::int64_t mtime) {
  write_file(path, contents);
  set_mtime(path, mtime);
}

// Creating or removing an entry in the directory afterwards moves its time again.
void dir_at(const std::string& path, std::int64_t mtime) {
  make_dirs(path);
  set_mtime(path, mtime);
}

void symlink_at(const std::string& target, const std::string& link, std::int64_t mtime) {
  std::filesystem::path p(link);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  if (symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
  set_mtime(link, mtime);
}

void sparse_file(const std::string& path, std::int64_t size, std::int64_t offset, char value,
                 std::int64_t mtime) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("open " + path);
  bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  // A negative offset writes nothing and leaves all zeros. An offset at or past size would make
  // the file longer than size.
  if (ok && offset >= 0) ok = pwrite(fd, &value, 1, static_cast<off_t>(offset)) == 1;
  close(fd);
  if (!ok) throw std::runtime_error("cannot make sparse file " + path);
  set_mtime(path, mtime);
}

void make_deep_tree(const std::string& root, const std::string& name, int levels,
                    const std::string& contents) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) throw std::runtime_error("open " + root);
  for (int i = 0; i < levels; ++i) {
    int next = -1;
    if (mkdirat(fd, name.c_str(), 0755) == 0)
      next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    // The parent is closed before the result is checked, so the failure path leaks nothing and the
    // number of open descriptors does not grow with levels.
    close(fd);
    if (next < 0) throw std::runtime_error("cannot make level " + std::to_string(i));
    fd = next;
  }
  int file = openat(fd, "x", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  close(fd);
  if (file < 0) throw std::runtime_error("cannot make the bottom file");
  bool ok = write(file, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  close(file);
  if (!ok) throw std::runtime_error("cannot write the bottom file");
}

// Bytes of the UTF-8 character that begins with c.
static std::size_t char_bytes(unsigned char c) {
  // A stray continuation byte (0x80 to 0xBF) counts as one byte, so loops stepping by this result
  // always advance.
  return c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

// Columns of the character at s[i].
static std::size_t char_columns(const std::string& s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (char_bytes(c) != 3 || i + 2 >= s.size()) return 1;
  // Joins 4, 6 and 6 payload bits: the bytes E3 81 82 give 0x3000 + 0x40 + 0x02 = U+3042, which is
  // in the wide range and takes 2 columns. A sequence cut short by the end of the string has
  // already returned 1.
  std::uint32_t cp = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
  return (cp >= 0x2E80 && cp <= 0x9FFF) ? 2 : 1;
}

std::size_t columns(const std::string& s) {
  std::size_t cols = 0;
  for (std::size_t i = 0; i < s.size(); i += char_bytes(static_cast<unsigned char>(s[i])))
    cols += char_columns(s, i);
  return cols;
}

// A wide character that straddles the limit is taken whole: for "a" followed by U+3042 and cols 2,
// seen goes from 1 to 3 and the offset returned is 4.
std::size_t offset_of_column(const std::string& s, std::size_t cols) {
  std::size_t i = 0, seen = 0;
  while (i < s.size() && seen < cols) {
    seen += char_columns(s, i);
    i += char_bytes(static_cast<unsigned char>(s[i]));
  }
  return i;
}

}  // namespace e2e
