// The built program on real trees: every entry listed, what cannot be read told with the
// system's reason, limits of descriptors, processes and address space that give the one-thread
// listing or a message and status 1 (never an abort), and FAT copies that compare equal. Runs
// that need a right withheld or a limit that binds are made as an unprivileged user when the
// tests run as root, who is refused nothing.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/trees.h"

namespace {

using e2e::TempDir;

constexpr std::int64_t kT = 1700000000;  // Nov 14 2023 22:13:20 UTC
constexpr uid_t kNobody = 65534;

// What a child runs under: limits (0: none) and, when the tests run as root, an unprivileged
// user, so that rights withheld and the limit of processes bind.
struct Limits {
  rlim_t files = 0;
  rlim_t processes = 0;
  rlim_t address_kib = 0;
};

bool running_as_root() { return geteuid() == 0; }

// Hands the tree at root to the unprivileged user when the tests run as root.
void give_to_runner(const std::string& root) {
  if (!running_as_root()) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) FAIL() << "chown " << entry.path();
  if (lchown(root.c_str(), kNobody, kNobody) != 0) FAIL() << "chown " << root;
}

// Runs the built program with args in cwd, in UTC, with the extra environment env, under
// limits, with no descriptor open but its standard ones.
e2e::Result run_limited(const std::vector<std::string>& args, const std::string& cwd,
                        const Limits& limits, const std::vector<std::string>& env = {}) {
  TempDir scratch;
  const std::string out_path = scratch / "out", err_path = scratch / "err";
  const std::string program = e2e::tavorin_path();
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings{"TZ=UTC0"};
  settings.insert(settings.end(), env.begin(), env.end());
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(125);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (std::string& s : settings) putenv(s.data());
    if (running_as_root() &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(124);
    auto limit = [](int resource, rlim_t value) {
      if (value == 0) return true;
      const rlimit r{value, value};
      return setrlimit(resource, &r) == 0;
    };
    if (!limit(RLIMIT_NOFILE, limits.files) || !limit(RLIMIT_NPROC, limits.processes) ||
        !limit(RLIMIT_AS, limits.address_kib * 1024))
      _exit(123);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  e2e::Result r;
  // A signal shows as 128 + its number, as the shell shows it (an abort is 134).
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = e2e::read_file(out_path);
  r.err = e2e::read_file(err_path);
  return r;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

std::string header(const std::string& dir1, const std::string& dir2) {
  return dir1 + blanks(39 - dir1.size()) + ' ' + dir2 + blanks(39 - dir2.size()) + '\n';
}

// One side of a line: a file of size bytes (size < 0: a directory) at the time when shows.
std::string side(const std::string& name, long size, const char* when = "Nov 14 23 22:13:20") {
  char field[32];
  if (size < 0)
    std::snprintf(field, sizeof field, " %7s", "<dir>");
  else
    std::snprintf(field, sizeof field, " %7ld", size);
  return blanks(12 - name.size()) + name + field + " " + when;
}

// The copy of a project as a new user meets it: a differing .env, a .git/ on one side only, a
// directory and a file that cannot be read; listed alike on one thread and on eight, each
// trouble told once with the system's reason.
TEST(Trouble, DotEntriesListedAndWhatCannotBeReadTold) {
  TempDir t;
  e2e::file_at(t / "project/.env", "KEY=1\n", kT);
  e2e::file_at(t / "backup/.env", "KEY=2\n", kT);
  e2e::file_at(t / "project/.git/HEAD", "ref: main\n", kT);
  e2e::file_at(t / "project/key.pem", "private", kT);
  e2e::file_at(t / "backup/key.pem", "private", kT);
  e2e::file_at(t / "project/secret/notes", "n", kT);
  e2e::file_at(t / "backup/secret/notes", "n", kT);
  e2e::file_at(t / "project/src/main.c", "int main;", kT);
  e2e::file_at(t / "backup/src/main.c", "int main;", kT);
  for (const char* dir : {"project/.git", "project/secret", "backup/secret", "project/src",
                          "backup/src", "project", "backup"})
    e2e::set_mtime(t / dir, kT);
  give_to_runner(t.path());
  ASSERT_EQ(chmod((t / "backup/secret").c_str(), 0), 0);
  ASSERT_EQ(chmod((t / "backup/key.pem").c_str(), 0), 0);

  const std::string program = e2e::tavorin_path();
  const std::string listing = header("project", "backup") + side(".env", 6) + "#" +
                              side(".env", 6) + "\n" + side(".git", -1) + " \n" +
                              side("key.pem", 7) + "#" + side("key.pem", 7) + "\n\n" +
                              header("project/secret", "backup/secret") + side("notes", 1) + " \n";
  const std::string messages = program + ": backup/key.pem: Permission denied\n" + program +
                               ": backup/secret: Permission denied\n";
  for (const char* threads : {"1", "8"}) {
    const e2e::Result r = run_limited({"-r", "-c", "project", "backup"}, t.path(), {},
                                      {std::string("TAVORIN_THREADS=") + threads});
    EXPECT_EQ(r.status, 0) << threads << " threads";
    EXPECT_EQ(r.out, listing) << threads << " threads";
    EXPECT_EQ(r.err, messages) << threads << " threads";
  }
  // In command mode the dot entries get their commands like any other.
  const e2e::Result commands =
      run_limited({"-r", "-c", "-b", "cp $1 ${DIR2}", "project", "backup"}, t.path(), {});
  EXPECT_EQ(commands.out,
            "cp project/.env backup\ncp project/key.pem backup\ncp project/secret/notes "
            "backup/secret\n");
}

// Some 60 directory pairs of some 1,100 files as root/A and root/B, alike and differing.
void generated(const std::string& root) {
  trees::Profile profile = trees::diff_profile();
  profile.depth = 3;
  profile.min_dirs = 3;
  trees::plant(trees::generate(profile, 7), root);
}

// Under a limit of descriptors from 8 up, one thread and eight list what a run without a limit
// lists, or end with the reason and status 1: never a directory listed as empty or a file
// taken for different without a word.
TEST(Trouble, DescriptorLimitsGiveTheListingOrAMessage) {
  if (TAVORIN_SANITIZED_ADDRESS)
    GTEST_SKIP() << "the sanitizers' checks need descriptors that the limit leaves none of";
  TempDir t;
  generated(t.path());
  give_to_runner(t.path());
  for (const char* options : {"-r", "-rc"}) {
    const e2e::Result full = run_limited({options, "A", "B"}, t.path(), {});
    ASSERT_EQ(full.status, 0);
    ASSERT_EQ(full.err, "");
    ASSERT_GT(full.out.size(), 2000u);
    for (rlim_t files : {8, 9, 10, 12, 16, 24, 32, 64}) {
      for (const char* threads : {"1", "8"}) {
        const std::string what = std::string(options) + ", " + std::to_string(files) +
                                 " descriptors, " + threads + " threads";
        const e2e::Result r = run_limited({options, "A", "B"}, t.path(), {files, 0, 0},
                                          {std::string("TAVORIN_THREADS=") + threads});
        if (r.status == 0) {
          EXPECT_EQ(r.err, "") << what;
          EXPECT_TRUE(r.out == full.out) << what << ": the listing differs";
        } else {
          EXPECT_EQ(r.status, 1) << what;
          EXPECT_TRUE(r.err.ends_with(": Too many open files\n")) << what << ": " << r.err;
          EXPECT_TRUE(full.out.starts_with(r.out)) << what;
        }
        // A pair needs a few at once (two directories and a search, or two files): from 8 on
        // every run completes.
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      }
    }
  }
}

// Threads the system will not start (one process allowed) mean fewer threads: never an abort.
TEST(Trouble, ThreadsTheSystemWillNotStartMeanFewerThreads) {
  TempDir t;
  generated(t.path());
  give_to_runner(t.path());
  const e2e::Result full = run_limited({"-rc", "A", "B"}, t.path(), {});
  ASSERT_EQ(full.status, 0);
  for (const char* threads : {"2", "8", "256"}) {
    const e2e::Result r = run_limited({"-rc", "A", "B"}, t.path(), {0, 1, 0},
                                      {std::string("TAVORIN_THREADS=") + threads});
    EXPECT_EQ(r.status, 0) << threads << " threads, one process: " << r.err;
    EXPECT_EQ(r.err, "") << threads << " threads, one process";
    EXPECT_TRUE(r.out == full.out) << threads << " threads, one process";
  }
}

// Under a small address space, threads that cannot be had and memory that runs out give a
// complete listing or the memory message and status 1: never an abort. The smallest limit
// leaves a few MiB above what loading the program and its libraries maps before main.
TEST(Trouble, AddressSpaceLimitsNeverAbort) {
  if (TAVORIN_SANITIZED)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limits leave";
  TempDir t;
  generated(t.path());
  give_to_runner(t.path());
  const e2e::Result full = run_limited({"-rc", "A", "B"}, t.path(), {});
  ASSERT_EQ(full.status, 0);
  for (rlim_t kib : {14000, 21000, 69000}) {
    for (const char* threads : {"1", "8", "256"}) {
      const std::string what = std::to_string(kib) + " KiB, " + threads + " threads";
      const e2e::Result r = run_limited({"-rc", "A", "B"}, t.path(), {0, 0, kib},
                                        {std::string("TAVORIN_THREADS=") + threads});
      if (r.status == 0) {
        EXPECT_TRUE(r.out == full.out) << what;
        EXPECT_EQ(r.err, "") << what;
      } else {
        EXPECT_EQ(r.status, 1) << what << ": " << r.err;
        EXPECT_TRUE(r.err.ends_with(" exhausted.\n") ||
                    r.err.ends_with(": Cannot allocate memory\n"))
            << what << ": " << r.err;
        EXPECT_TRUE(full.out.starts_with(r.out)) << what;
      }
    }
  }
}

// An original and its copy on a FAT volume, which keeps even seconds, rounded down (as Linux
// does) or up (as Windows does), compare equal; 2 seconds apart is a difference. Each side is
// listed with its own seconds, in any year.
TEST(Trouble, FatCopiesCompareEqualToTheirOriginals) {
  struct Row {
    const char* name;
    std::int64_t original, copy;
    const char *listed1, *listed2;
    char mark;
  };
  const Row rows[] = {
      {"even", kT, kT, "Nov 14 23 22:13:20", "Nov 14 23 22:13:20", '='},
      {"odd-down", kT + 1, kT, "Nov 14 23 22:13:21", "Nov 14 23 22:13:20", '='},
      {"odd-up", kT + 1, kT + 2, "Nov 14 23 22:13:21", "Nov 14 23 22:13:22", '='},
      {"one-apart", kT, kT + 1, "Nov 14 23 22:13:20", "Nov 14 23 22:13:21", '='},
      {"two-apart", kT, kT + 2, "Nov 14 23 22:13:20", "Nov 14 23 22:13:22", ' '},
      {"two-odd", kT + 1, kT + 3, "Nov 14 23 22:13:21", "Nov 14 23 22:13:23", ' '},
      {"y1901", -2147483647, -2147483648, "Dec 13  1 20:45:53", "Dec 13  1 20:45:52", '='},
      {"y1969", -1, 0, "Dec 31 69 23:59:59", "Jan  1 70 00:00:00", '='},
      {"y1979", 315532799, 315532800, "Dec 31 79 23:59:59", "Jan  1 80 00:00:00", '='},
      {"y2038", 2147483647, 2147483648, "Jan 19 38 03:14:07", "Jan 19 38 03:14:08", '='},
      {"y2107", 4354819199, 4354819200, "Dec 31  7 23:59:59", "Jan  1  8 00:00:00", '='},
      {"y2108", 4354819201, 4354819203, "Jan  1  8 00:00:01", "Jan  1  8 00:00:03", ' '},
  };
  TempDir t;
  std::string expected = header("L", "R");
  for (const Row& row : rows) {
    e2e::file_at(t / "L/" + row.name, "x", row.original);
    e2e::file_at(t / "R/" + row.name, "x", row.copy);
  }
  give_to_runner(t.path());
  // Sorted by name, as the listing goes.
  std::vector<const Row*> sorted;
  for (const Row& row : rows) sorted.push_back(&row);
  std::sort(sorted.begin(), sorted.end(),
            [](const Row* a, const Row* b) { return std::string(a->name) < b->name; });
  for (const Row* row : sorted)
    expected +=
        side(row->name, 1, row->listed1) + row->mark + side(row->name, 1, row->listed2) + "\n";
  const e2e::Result r = run_limited({"-s", "L", "R"}, t.path(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected);
}

}  // namespace
