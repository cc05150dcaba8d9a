// The built program on hostile trees and machines: special files, trees deeper than any stack,
// standard output that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using e2e::TempDir;

constexpr std::int64_t kT = 1700000000;  // Nov 14 2023 22:13:20 UTC

// Runs the program in dir under TZ=UTC, stopped after a minute should it hang; threads sets
// TAVORIN_THREADS (0: the program's own choice).
e2e::Result run_bounded(const std::string& dir, const std::vector<std::string>& args,
                        unsigned threads = 0) {
  std::vector<std::string> argv{"timeout", "60", e2e::tavorin_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env{"TZ=UTC"};
  if (threads > 0) env.push_back("TAVORIN_THREADS=" + std::to_string(threads));
  return e2e::run_program(argv, dir, env);
}

std::string side(const std::string& name, const std::string& size) {
  return std::string(12 - name.size(), ' ') + name + std::string(8 - size.size(), ' ') + size +
         " Nov 14 23 22:13:20";
}

void fifo(const std::string& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
  e2e::set_mtime(path, kT);
}

// FIFOs, sockets and devices are never opened by -c: a pair of them differs without being read,
// unless both sides are one file.
TEST(SpecialFiles, NeverOpenedAndDifferUnlessTheSameFile) {
  TempDir t;
  e2e::dir_at(t / "l", kT);
  e2e::dir_at(t / "r", kT);
  fifo(t / "l/fifo");
  fifo(t / "r/fifo");
  fifo(t / "l/shared");
  ASSERT_EQ(link((t / "l/shared").c_str(), (t / "r/shared").c_str()), 0);  // one FIFO, two names
  fifo(t / "l/vs-file");
  e2e::file_at(t / "r/vs-file", "", kT);
  ASSERT_EQ(symlink("/dev/zero", (t / "l/zero").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (t / "r/zero").c_str()), 0);

  e2e::Result r = run_bounded(t.path(), {"-c", "-s", "l", "r"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // /dev/zero's own time is the machine's: only the marks and the names are checked for it.
  const std::string head = std::string("l") + std::string(38, ' ') + " r" + std::string(38, ' ');
  ASSERT_GE(r.out.size(), head.size());
  EXPECT_EQ(r.out.substr(0, head.size() + 1), head + "\n");
  const std::string lines = r.out.substr(head.size() + 1);
  EXPECT_NE(lines.find(side("fifo", "0") + "#" + side("fifo", "0") + "\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find(side("shared", "0") + "=" + side("shared", "0") + "\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find(side("vs-file", "0") + "#" + side("vs-file", "0") + "\n"), std::string::npos)
      << lines;
  const std::size_t zero = lines.find("        zero");
  ASSERT_NE(zero, std::string::npos) << lines;
  EXPECT_EQ(lines[zero + 39], '=') << lines;
}

// 20,000 levels: no native stack frame per level, no path resolved again per level; on one
// thread and with workers reading ahead.
TEST(DeepTrees, TwentyThousandLevelsCompareAndListTheBottom) {
  TempDir t;
  const int levels = 20000;
  e2e::make_dirs(t / "A");
  e2e::make_dirs(t / "B");
  e2e::make_deep_tree(t / "A", "d", levels, "one\n");
  e2e::make_deep_tree(t / "B", "d", levels, "other\n");
  for (unsigned threads : {1u, 8u}) {
    e2e::Result r = run_bounded(t.path(), {"-r", "-c", "A", "B"}, threads);
    std::string tail;
    for (int i = 0; i < levels; ++i) tail += "/d";
    EXPECT_EQ(r.status, 0) << threads << " threads";
    EXPECT_EQ(r.err, "") << threads << " threads";
    // The bottom files' times are the machine's: the line is checked around them.
    const std::string header = "A" + tail + " B" + tail + "\n";
    ASSERT_EQ(r.out.size(), header.size() + 80) << threads << " threads";
    EXPECT_TRUE(r.out.substr(0, header.size()) == header) << "not the deep pair's header";
    const std::string line = r.out.substr(header.size());
    EXPECT_EQ(line.substr(0, 20), "           x       4");
    EXPECT_EQ(line.substr(39, 21), "#           x       6");
    EXPECT_EQ(line.back(), '\n');
  }
}

// A deep tree whose every level also has a sibling still to enter: the walk keeps the
// directories of such levels open, up to a bound past which it opens them by path again.
TEST(DeepTrees, LevelsWithSiblingsStillToEnter) {
  TempDir t;
  const int levels = 600;
  std::string path1 = t / "A", path2 = t / "B";
  std::string expected;
  std::string rel;
  for (int i = 0; i < levels; ++i) {
    e2e::make_dirs(path1 + "/z");
    e2e::make_dirs(path2 + "/z");
    e2e::file_at(path1 + "/z/f", "1", kT);
    e2e::file_at(path2 + "/z/f", "22", kT);
    path1 += "/a";
    path2 += "/a";
    e2e::make_dirs(path1);
    e2e::make_dirs(path2);
  }
  // Depth first in name order: all the "a" levels first, then each "z" from the bottom up.
  std::vector<std::string> a_paths;
  std::string a;
  for (int i = 0; i < levels; ++i) {
    a_paths.push_back(a);
    a += "/a";
  }
  for (int i = levels - 1; i >= 0; --i) {
    const std::string d1 = "A" + a_paths[i] + "/z", d2 = "B" + a_paths[i] + "/z";
    if (!expected.empty()) expected += "\n";
    auto pad = [](const std::string& s) {
      return s.size() >= 39 ? s : s + std::string(39 - s.size(), ' ');
    };
    expected += pad(d1) + " " + pad(d2) + "\n" + side("f", "1") + " " + side("f", "2") + "\n";
  }
  // On one thread, and with workers reading ahead within their bound of open directories.
  for (unsigned threads : {1u, 8u}) {
    e2e::Result r = run_bounded(t.path(), {"-r", "A", "B"}, threads);
    EXPECT_EQ(r.status, 0) << threads << " threads";
    EXPECT_EQ(r.err, "") << threads << " threads";
    EXPECT_TRUE(r.out == expected) << threads << " threads: " << r.out.substr(0, 400);
  }
}

// A listing that cannot be written ends the run with the reason and status 1; a reader that
// goes away ends it quietly.
TEST(OutputErrors, FullDiskIsReportedWithStatusOne) {
  TempDir t;
  e2e::file_at(t / "a/x", "1", kT);
  e2e::dir_at(t / "b", kT);
  e2e::Result r = e2e::run_program(
      {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", e2e::tavorin_path(), "a", "b"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, e2e::tavorin_path() + ": write error: No space left on device\n");
}

TEST(OutputErrors, ReaderClosingThePipeEndsTheRunQuietly) {
  TempDir t;
  for (int i = 0; i < 4000; ++i) e2e::file_at(t / ("a/file" + std::to_string(i)), "1", kT);
  e2e::dir_at(t / "b", kT);
  struct Row {
    const char* trap;  // how the shell leaves SIGPIPE to the program
    const char* status;
  };
  for (const Row& row : {Row{"", "141"}, Row{"trap '' PIPE;", "1"}}) {
    const std::string script =
        std::string(row.trap) + " \"$0\" a b | head -c 1 >/dev/null; echo ${PIPESTATUS[0]} >status";
    e2e::Result r = e2e::run_program({"bash", "-c", script, e2e::tavorin_path()}, t.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << row.trap;
    EXPECT_EQ(e2e::read_file(t / "status"), std::string(row.status) + "\n") << row.trap;
  }
}

// Thousands of file operands: each entry is looked up among them (in a sorted index), and only
// the named ones are compared.
TEST(ManyOperands, OnlyTheNamedFilesAreCompared) {
  TempDir t;
  const int files = 4000;
  std::vector<std::string> args{"-s"};
  for (int i = 0; i < files; ++i) {
    const std::string name = "f" + std::to_string(i);
    e2e::file_at(t / ("a/" + name), "x", kT);
    e2e::file_at(t / ("b/" + name), i % 2 ? "x" : "yy", kT);
    if (i % 4 < 2) args.push_back("a/" + name);  // half of them, odd and even alike
  }
  args.push_back("b");
  e2e::Result r = run_bounded(t.path(), args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i)
    if (i % 4 < 2) names.push_back("f" + std::to_string(i));
  std::sort(names.begin(), names.end());
  std::string expected =
      std::string("a") + std::string(38, ' ') + " b" + std::string(38, ' ') + "\n";
  for (const std::string& name : names) {
    const bool same = std::stoi(name.substr(1)) % 2 == 1;
    expected += side(name, "1") + (same ? "=" : " ") + side(name, same ? "1" : "2") + "\n";
  }
  EXPECT_TRUE(r.out == expected) << r.out.substr(0, 400);
}

}  // namespace
