// The built program with worker threads against the program on one thread, on generated trees
// on disk: the same listing, messages and exit status for every option that changes the work.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using e2e::TempDir;

constexpr std::int64_t kT = 1700000000;  // Nov 14 2023 22:13:20 UTC

// A pair of trees A and B under root, the same for every seed: files alike and differing in
// size, in bytes and in time, files and directories on one side only, a file beside a
// directory, links to files, to directories, to nothing and back up the tree, FIFOs, one file
// under both names, large files, and names with blanks, UTF-8 and bytes that are not.
class Trees {
 public:
  Trees(const std::string& root, unsigned seed) : root_(root), rng_(seed) {
    e2e::make_dirs(root + "/A");
    e2e::make_dirs(root + "/B");
    make("", 3);
    for (const std::string& path : dirs_) e2e::set_mtime(path, kT);
  }

 private:
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

  std::string name(std::set<std::string>& taken) {
    static const char* const stems[] = {"notes", "a b",      "café",      "日本",  "x", "Data",
                                        "data",  "\xff\xfe", "tab\there", "-lead", "z"};
    for (;;) {
      std::string n = stems[pick(std::size(stems))] + std::to_string(pick(50));
      if (pick(3) == 0) n += ".c";
      if (taken.insert(n).second) return n;
    }
  }

  std::string bytes(std::size_t size) {
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(pick(256));
    return s;
  }

  void file(const std::string& path, const std::string& data, std::int64_t mtime) {
    e2e::file_at(path, data, mtime);
  }

  void dir(const std::string& path) {
    e2e::make_dirs(path);
    dirs_.push_back(path);
  }

  void make(const std::string& rel, int depth) {
    std::set<std::string> taken;
    const int entries = 2 + pick(12);
    for (int e = 0; e < entries; ++e) {
      const std::string n = name(taken);
      const std::string a = root_ + "/A" + rel + "/" + n, b = root_ + "/B" + rel + "/" + n;
      switch (pick(16)) {
        case 0:
        case 1: {  // alike
          const std::string data = bytes(pick(4000));
          file(a, data, kT);
          file(b, data, kT);
          break;
        }
        case 2: {  // one byte differs
          std::string data = bytes(1 + pick(4000));
          file(a, data, kT);
          data[pick(static_cast<unsigned>(data.size()))] ^= 0x20;
          file(b, data, kT);
          break;
        }
        case 3:
          file(a, bytes(pick(100)), kT);
          file(b, bytes(100 + pick(100)), kT);
          break;
        case 4: {  // the same bytes, times apart (one second: the same in 2-second steps)
          const std::string data = bytes(pick(300));
          file(a, data, kT);
          file(b, data, kT + (pick(2) ? 1 : 60));
          break;
        }
        case 5: file(pick(2) ? a : b, bytes(pick(50)), kT); break;
        case 6: dir(pick(2) ? a : b); break;
        case 7:  // a FIFO on one side or both
          ASSERT_EQ(mkfifo(a.c_str(), 0644), 0);
          if (pick(2))
            ASSERT_EQ(mkfifo(b.c_str(), 0644), 0);
          else
            file(b, "", kT);
          break;
        case 8:  // one file under both names
          file(a, "shared", kT);
          ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
          break;
        case 9:  // links to a file, and to nothing
          file(a + ".t", "target", kT);
          file(b + ".t", "target", kT);
          e2e::symlink_at(n + ".t", a, kT);
          e2e::symlink_at(pick(2) ? n + ".t" : "nowhere", b, kT);
          break;
        case 10:  // a link back up to the top, on one side
          e2e::symlink_at(rel.empty() ? "." : "..", a, kT);
          dir(b);
          break;
        case 11:  // a file beside a directory
          file(a, "", kT);
          dir(b);
          break;
        case 12: {  // a large file: alike, or differing at the end
          if (large_ >= 2) break;
          ++large_;
          std::string data = bytes((1 << 20) + pick(300000));
          file(a, data, kT);
          if (pick(2)) data.back() ^= 1;
          file(b, data, kT);
          break;
        }
        default:
          dir(a);
          dir(b);
          if (depth > 0) make(rel + "/" + n, depth - 1);
      }
    }
  }

  std::string root_;
  std::mt19937 rng_;
  std::vector<std::string> dirs_;
  int large_ = 0;
};

e2e::Result run(const std::string& cwd, const std::vector<std::string>& args, unsigned threads) {
  return e2e::run_tavorin(args, cwd, {"TZ=UTC", "TAVORIN_THREADS=" + std::to_string(threads)});
}

TEST(ParallelE2e, SameOutputOnEveryNumberOfThreads) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"-r"},
      {"-r", "-c"},
      {"-r", "-c", "-s"},
      {"-r", "-S", "-c"},
      {"-r", "-t"},
      {"-r", "-c", "-t"},
      {"-r", "-s", "-t"},
      {"-c"},
      {"-r", "-a", "-c"},
      {"-r", "-c", "-b", "cp $1 ${DIR2}"},
      {"-r", "-s", "-d", "-b", "echo $1 $2"},
  };
  for (unsigned seed = 1; seed <= 3; ++seed) {
    TempDir t;
    Trees trees(t.path(), seed);
    for (std::vector<std::string> args : option_sets) {
      args.push_back("A");
      args.push_back("B");
      const e2e::Result one = run(t.path(), args, 1);
      EXPECT_EQ(one.status, 0);
      for (unsigned threads : {2u, 4u, 16u}) {
        const e2e::Result more = run(t.path(), args, threads);
        const std::string what = "seed " + std::to_string(seed) + ", " + args[0] + " " +
                                 (args.size() > 3 ? args[1] : "") + "..., " +
                                 std::to_string(threads) + " threads";
        EXPECT_EQ(more.status, one.status) << what;
        EXPECT_EQ(more.err, one.err) << what;
        EXPECT_TRUE(more.out == one.out) << what << ": the listing differs";
      }
    }
  }
}

// With -e a command may change what the walk comes to later: a pair is read only after the
// commands of the pairs before it have run, however many threads there are. Here the command
// of the top pair's only report removes dir2's side of the sub-directory, so that the walk
// finds it empty and reports its file as being on dir1's side only.
TEST(ParallelE2e, CommandsRunBeforeTheWalkReadsFurther) {
  for (unsigned threads : {1u, 8u}) {
    TempDir t;
    e2e::file_at(t / "A/x", "1", kT);
    e2e::file_at(t / "B/x", "22", kT);
    for (int i = 0; i < 50; ++i) {
      const std::string f = "/sub/f" + std::to_string(i);
      e2e::file_at(t / ("A" + f), "same", kT);
      e2e::file_at(t / ("B" + f), "same", kT);
    }
    const e2e::Result r = run(t.path(), {"-r", "-e", "rm -rf ${DIR2}/sub", "A", "B"}, threads);
    EXPECT_EQ(r.status, 0) << threads << " threads";
    EXPECT_EQ(r.err, "") << threads << " threads";
    std::string expected = "rm -rf B/sub\n";
    for (int i = 0; i < 50; ++i) expected += "rm -rf B/sub/sub\n";
    EXPECT_EQ(r.out, expected) << threads << " threads";
  }
}

// File operands restrict the top pair to their names, on every number of threads alike.
TEST(ParallelE2e, FileOperandsGiveTheSameOutput) {
  TempDir t;
  Trees trees(t.path(), 7);
  e2e::file_at(t / "A/picked", "1", kT);
  e2e::file_at(t / "B/picked", "22", kT);
  e2e::file_at(t / "A/other", "same", kT);
  e2e::file_at(t / "B/other", "same", kT);
  const std::vector<std::string> args = {"-r", "-c", "-s", "A/picked", "A/other", "B"};
  const e2e::Result one = run(t.path(), args, 1);
  EXPECT_EQ(one.status, 0);
  EXPECT_NE(one.out.find("picked"), std::string::npos) << one.out;
  for (unsigned threads : {3u, 8u}) {
    const e2e::Result more = run(t.path(), args, threads);
    EXPECT_EQ(more.status, one.status);
    EXPECT_EQ(more.err, one.err);
    EXPECT_TRUE(more.out == one.out) << threads << " threads";
  }
}

}  // namespace
