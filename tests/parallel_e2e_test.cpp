// The built program with worker threads against the program on one thread, on generated trees
// on disk: the same listing, messages and exit status for every option that changes the work.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/trees.h"

namespace {

using e2e::TempDir;

constexpr std::int64_t kT = 1700000000;  // Nov 14 2023 22:13:20 UTC

// A pair of trees A and B under root, the same for every seed, of every kind the generator
// makes on disk: files alike and differing in size, in bytes and in time, files and directories
// on one side only, a file beside a directory, links to files, to nothing and back up the tree,
// FIFOs, one file under both names, large files, and names with blanks, UTF-8 and bytes that
// are not.
void make_trees(const std::string& root, unsigned seed) {
  trees::plant(trees::generate(trees::hostile_profile(), seed), root);
}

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
    make_trees(t.path(), seed);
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
// cannot open it (and says so) and reports its files as being on dir1's side only.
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
    EXPECT_EQ(r.err, e2e::tavorin_path() + ": B/sub: No such file or directory\n")
        << threads << " threads";
    std::string expected = "rm -rf B/sub\n";
    for (int i = 0; i < 50; ++i) expected += "rm -rf B/sub/sub\n";
    EXPECT_EQ(r.out, expected) << threads << " threads";
  }
}

// File operands restrict the top pair to their names, on every number of threads alike.
TEST(ParallelE2e, FileOperandsGiveTheSameOutput) {
  TempDir t;
  make_trees(t.path(), 7);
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
