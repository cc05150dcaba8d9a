// Helpers for end-to-end tests: temporary trees on disk and running the built program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// A fresh directory under the system's temporary directory, removed with everything in it.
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
  int status = -1;     // exit status, or -1 when the program did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs the built program with args in directory cwd (empty: the current one), with the extra
// environment entries env ("NAME=value") added; standard input is empty.
Result run_tavorin(const std::vector<std::string>& args, const std::string& cwd = "",
                   const std::vector<std::string>& env = {});

// Runs any program (argv[0] looked up on PATH) the same way.
Result run_program(const std::vector<std::string>& argv, const std::string& cwd = "",
                   const std::vector<std::string>& env = {});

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

}  // namespace e2e
