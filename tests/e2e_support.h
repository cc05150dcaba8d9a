// Helpers for the tests that work on real trees (end-to-end, threaded, the POSIX host's):
// temporary trees on disk and running the built program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// A fresh directory under TMPDIR (else /tmp), named by its real path; removed with everything
// in it, at any depth and whatever its permissions.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

struct Result {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the built program with args in directory cwd (empty: the current one), with the extra
// environment entries env ("NAME=value") added; standard input is empty. XDG_CONFIG_HOME names
// a directory that does not exist unless env sets it, so that no configuration file of the user
// running the tests is read.
Result run_tavorin(const std::vector<std::string>& args, const std::string& cwd = "",
                   const std::vector<std::string>& env = {});

// Runs any program (argv[0] looked up on PATH) the same way.
Result run_program(const std::vector<std::string>& argv, const std::string& cwd = "",
                   const std::vector<std::string>& env = {});

// In a child just forked, with its standard handles set: changes to cwd (empty: stays), sets
// the environment as run_program does and runs argv in its place (argv[0] looked up on PATH);
// exits with 126 or 127 when it cannot.
[[noreturn]] void exec_program(const std::vector<std::string>& argv, const std::string& cwd,
                               const std::vector<std::string>& env);

// The built program's full path, as it names itself in its messages.
std::string tavorin_path();

// Creates a directory and any missing parents.
void make_dirs(const std::string& path);
// Creates (or replaces) a file with contents, making its parent directories.
void write_file(const std::string& path, const std::string& contents);
// Sets a file's modification time (seconds since the epoch); follows nothing.
void set_mtime(const std::string& path, std::int64_t seconds);
// Reads a whole file.
std::string read_file(const std::string& path);

// A file holding contents with modification time mtime, and a directory with that time.
void file_at(const std::string& path, const std::string& contents, std::int64_t mtime);
void dir_at(const std::string& path, std::int64_t mtime);
// A symbolic link at link pointing to target; the link's own time set to mtime.
void symlink_at(const std::string& target, const std::string& link, std::int64_t mtime);
// A file of size bytes that holds nothing but zeros, except byte value at offset when
// offset >= 0; sparse, so that sizes past 4 GiB cost no disk.
void sparse_file(const std::string& path, std::int64_t size, std::int64_t offset, char value,
                 std::int64_t mtime);
// Makes levels nested directories below root, each named name, through directory handles (a
// path this long cannot be passed whole), and a file "x" holding contents at the bottom.
void make_deep_tree(const std::string& root, const std::string& name, int levels,
                    const std::string& contents);
// Display columns of UTF-8 text: 2 for CJK ideographs and kana (U+2E80 to U+9FFF), 1 for any
// other character. Enough for the names the tests use.
std::size_t columns(const std::string& s);
// Byte offset at which the first cols display columns of s end (s.size() when shorter).
std::size_t offset_of_column(const std::string& s, std::size_t cols);

}  // namespace e2e
