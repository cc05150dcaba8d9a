// End-to-end tests of the listing: the built program on real trees, its standard output
// checked byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using e2e::TempDir;

// Fixed instants (printed under TZ=UTC).
constexpr std::int64_t kT = 1700000000;       // Nov 14 2023 22:13:20
constexpr std::int64_t kT2 = kT + 86400;      // Nov 15 2023 22:13:20
constexpr std::int64_t kT3 = kT + 2 * 86400;  // for links: never printed, a link shows its target
constexpr const char* kWhen = "Nov 14 23 22:13:20";
constexpr const char* kWhen2 = "Nov 15 23 22:13:20";

// --- building the expected lines (ASCII names only; UTF-8 lines are written out literally) ----

std::string right_aligned(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}
std::string left_aligned(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// One side of a line: name in 12 columns, size (or "<dir>") in 7, then the time.
std::string side(const std::string& name, const std::string& size, const std::string& when) {
  return right_aligned(name, 12) + " " + right_aligned(size, 7) + " " + when;
}
std::string side(const std::string& name, std::int64_t size, const std::string& when) {
  return side(name, std::to_string(size), when);
}
std::string dir_side(const std::string& name, const std::string& when) {
  return side(name, "<dir>", when);
}

std::string header(const std::string& d1, const std::string& d2) {
  return left_aligned(d1, 39) + " " + left_aligned(d2, 39) + "\n";
}
std::string both(const std::string& left, char mark, const std::string& right) {
  return left + mark + right + "\n";
}
std::string left_only(const std::string& left) { return left + " \n"; }
std::string right_only(const std::string& right) { return std::string(40, ' ') + right + "\n"; }

// --- building trees ---------------------------------------------------------------------------

using e2e::sparse_file;

void file(const std::string& path, const std::string& contents, std::int64_t mtime) {
  e2e::file_at(path, contents, mtime);
}
void dir(const std::string& path, std::int64_t mtime) { e2e::dir_at(path, mtime); }
void symlink_to(const std::string& target, const std::string& link, std::int64_t mtime) {
  e2e::symlink_at(target, link, mtime);
}

// Runs the program in the tree's directory (so that the headers show the short operand names),
// with local time in UTC.
e2e::Result list(const TempDir& tree, std::vector<std::string> args) {
  return e2e::run_tavorin(args, tree.path(), {"TZ=UTC"});
}

// As list(), but stopped after a minute: for walks that might not end.
e2e::Result list_bounded(const TempDir& tree, std::vector<std::string> args) {
  std::vector<std::string> argv{"timeout", "60", e2e::tavorin_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::run_program(argv, tree.path(), {"TZ=UTC"});
}

using e2e::columns;

// --- the examples, byte for byte --------------------------------------------------------------

TEST(ListingExamples, MatchesGoldenListing) {
  TempDir tree;
  const std::string source = TAVORIN_SOURCE_DIR;
  e2e::make_dirs(tree / "examples");
  for (const char* side_name : {"left", "right"})
    std::filesystem::copy(source + "/examples/" + side_name,
                          tree / ("examples/" + std::string(side_name)),
                          std::filesystem::copy_options::recursive);
  e2e::Result stamp = e2e::run_program({"bash", source + "/examples/stamp.sh", tree / "examples"});
  ASSERT_EQ(stamp.status, 0) << stamp.err;

  e2e::Result r = list(tree, {"-r", "-c", "examples/left", "examples/right"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, e2e::read_file(source + "/tests/golden/examples.txt"));
}

// --- small cases, each on its own pair of trees L and R ---------------------------------------

struct ListingCase {
  const char* name;
  std::function<void(const TempDir&)> build;
  std::vector<std::string> args;
  std::function<std::string()> expected;
};

// What gtest prints for a case.
std::ostream& operator<<(std::ostream& os, const ListingCase& c) { return os << c.name; }

class ListingCaseTest : public testing::TestWithParam<ListingCase> {};

TEST_P(ListingCaseTest, PrintsExactly) {
  const ListingCase& c = GetParam();
  TempDir tree;
  c.build(tree);
  e2e::Result r = list_bounded(tree, c.args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.expected());
}

// One file alike on both sides, one in L only.
void alike_and_one_sided(const TempDir& t) {
  file(t / "L/a.txt", "alpha\n", kT);
  file(t / "R/a.txt", "alpha\n", kT);
  file(t / "L/b.txt", "beta\n", kT);
}

// Same size on both sides, different times; contents equal (same.txt) and not (other.txt).
void same_size_other_time(const TempDir& t) {
  file(t / "L/other.txt", "left\n", kT);
  file(t / "R/other.txt", "rght\n", kT2);
  file(t / "L/same.txt", "same\n", kT);
  file(t / "R/same.txt", "same\n", kT2);
}

// A file in L against a directory in R: one with contents, one empty file at the directory's time.
void file_against_directory(const TempDir& t) {
  file(t / "L/empty", "", kT);
  file(t / "L/x", "hello", kT);
  file(t / "R/x/inside.txt", "not compared\n", kT);
  dir(t / "R/x", kT);
  dir(t / "R/empty", kT);
}

// The edges of what a packed time can hold, in L only, and pairs one second apart.
void time_edges(const TempDir& t) {
  // Each time is listed in its own whole seconds, odd or even, in any year.
  file(t / "L/a1975", "x", 172067697);   // 1975-06-15 12:34:57
  file(t / "L/b1979", "x", 315532799);   // 1979-12-31 23:59:59, the last second before 1980
  file(t / "L/c1980", "x", 315532801);   // 1980-01-01 00:00:01
  file(t / "L/d2023", "x", kT + 1);      // an odd second
  file(t / "L/e2107", "x", 4354819199);  // 2107-12-31 23:59:59
  file(t / "L/f2108", "x", 4354819201);  // 2108-01-01 00:00:01, past what FAT can hold
  // One second apart: the same time, in any year.
  file(t / "L/p-near", "y", kT);
  file(t / "R/p-near", "y", kT + 1);
  file(t / "L/q-early", "z", 172067696);
  file(t / "R/q-early", "z", 172067697);
}

constexpr std::int64_t k2GiB = std::int64_t{1} << 31;
constexpr std::int64_t k4GiB = std::int64_t{1} << 32;

void sparse_pairs(const TempDir& t) {
  // Equal sizes past 2 GiB, one byte apart past 2 GiB.
  sparse_file(t / "L/big", k2GiB + 10, -1, 0, kT);
  sparse_file(t / "R/big", k2GiB + 10, k2GiB + 5, 'x', kT);
  // Equal sizes and contents past 2 GiB.
  sparse_file(t / "L/twin", k2GiB + 10, k2GiB + 5, 'x', kT);
  sparse_file(t / "R/twin", k2GiB + 10, k2GiB + 5, 'x', kT);
  // Sizes 4 GiB apart: the same in their low 32 bits.
  sparse_file(t / "L/wide", k4GiB + 10, -1, 0, kT);
  file(t / "R/wide", "0123456789", kT);
}

void symlinks(const TempDir& t) {
  file(t / "L/real.txt", "hello world", kT);  // 11 bytes; the link itself holds 8
  file(t / "R/real.txt", "hello world", kT);
  symlink_to("real.txt", t / "L/link", kT3);
  file(t / "R/link", "abc", kT2);
  symlink_to("nowhere/at/all", t / "L/dangling", kT2);  // 14 bytes
  // A loop through the parent on both sides.
  file(t / "L/sub/f.txt", "one\n", kT);
  file(t / "R/sub/f.txt", "three\n", kT);
  symlink_to("..", t / "L/sub/loop", kT);
  symlink_to("..", t / "R/sub/loop", kT);
}

// Links to a directory that is not being compared higher up: L/b is L/a under another name, and
// is entered like any directory; L/c, in L only, is listed as the directory it points to.
void directory_links(const TempDir& t) {
  file(t / "L/a/f.txt", "1", kT);
  dir(t / "L/a", kT2);
  symlink_to("a", t / "L/b", kT3);
  symlink_to("a", t / "L/c", kT3);
  file(t / "R/a/f.txt", "22", kT);
  file(t / "R/b/f.txt", "333", kT);
}

// Common sub-directories at two levels, named so that byte order differs from case-blind order.
void nested(const TempDir& t) {
  for (const char* d : {"", "/B", "/a", "/a/x", "/b"}) {
    file(t / ("L" + std::string(d) + "/f"), "1", kT);
    file(t / ("R" + std::string(d) + "/f"), "22", kT);
  }
  file(t / "L/a/x/same", "=", kT);
  file(t / "R/a/x/same", "=", kT);
  file(t / "L/only/g", "not entered\n", kT);
  dir(t / "L/only", kT2);
}

std::vector<ListingCase> cases() {
  return {
      {"SameHiddenByDefault",
       alike_and_one_sided,
       {"L", "R"},
       [] { return header("L", "R") + left_only(side("b.txt", 5, kWhen)); }},
      {"SameShownWithS",
       alike_and_one_sided,
       {"-s", "L", "R"},
       [] {
         return header("L", "R") + both(side("a.txt", 6, kWhen), '=', side("a.txt", 6, kWhen)) +
                left_only(side("b.txt", 5, kWhen));
       }},
      {"SameOnlyWithBigS",
       [](const TempDir& t) {
         file(t / "L/diff.txt", "1", kT);
         file(t / "R/diff.txt", "22", kT);
         file(t / "L/one.txt", "1", kT);
         file(t / "L/same.txt", "s", kT);
         file(t / "R/same.txt", "s", kT);
         // A pair with differences only: no header at all.
         file(t / "L/sub/x.txt", "1", kT);
         file(t / "R/sub/x.txt", "1", kT2);
         file(t / "R/sub/y.txt", "1", kT);
         // A pair with one alike entry: its header, after one blank line.
         file(t / "L/sub2/eq.txt", "eq", kT);
         file(t / "R/sub2/eq.txt", "eq", kT);
         file(t / "L/sub2/ne.txt", "ne", kT);
       },
       {"-r", "-S", "L", "R"},
       [] {
         return header("L", "R") +
                both(side("same.txt", 1, kWhen), '=', side("same.txt", 1, kWhen)) + "\n" +
                header("L/sub2", "R/sub2") +
                both(side("eq.txt", 2, kWhen), '=', side("eq.txt", 2, kWhen));
       }},
      {"OtherTimeIsADifference",
       same_size_other_time,
       {"L", "R"},
       [] {
         return header("L", "R") +
                both(side("other.txt", 5, kWhen), ' ', side("other.txt", 5, kWhen2)) +
                both(side("same.txt", 5, kWhen), ' ', side("same.txt", 5, kWhen2));
       }},
      {"OtherTimeIgnoredWithT",
       same_size_other_time,
       {"-t", "L", "R"},
       [] { return std::string(); }},
      {"OtherTimeIgnoredWithTShownWithS",
       same_size_other_time,
       {"-t", "-s", "L", "R"},
       [] {
         return header("L", "R") +
                both(side("other.txt", 5, kWhen), '=', side("other.txt", 5, kWhen2)) +
                both(side("same.txt", 5, kWhen), '=', side("same.txt", 5, kWhen2));
       }},
      {"OtherTimeWithContents",
       same_size_other_time,
       {"-c", "L", "R"},
       [] {
         return header("L", "R") +
                both(side("other.txt", 5, kWhen), '#', side("other.txt", 5, kWhen2)) +
                both(side("same.txt", 5, kWhen), '=', side("same.txt", 5, kWhen2));
       }},
      {"ContentsIgnoreTimeWithT",
       same_size_other_time,
       {"-c", "-t", "L", "R"},
       [] {
         return header("L", "R") +
                both(side("other.txt", 5, kWhen), '#', side("other.txt", 5, kWhen2));
       }},
      {"FileAgainstDirectory",
       file_against_directory,
       {"-r", "L", "R"},
       [] { return header("L", "R") + both(side("x", 5, kWhen), ' ', dir_side("x", kWhen)); }},
      {"FileAgainstDirectoryWithContents",
       file_against_directory,
       {"-r", "-c", "L", "R"},
       [] {
         return header("L", "R") + both(side("empty", 0, kWhen), '#', dir_side("empty", kWhen)) +
                both(side("x", 5, kWhen), '#', dir_side("x", kWhen));
       }},
      {"TimeEdges",
       time_edges,
       {"L", "R"},
       [] {
         return header("L", "R") + left_only(side("a1975", 1, "Jun 15 75 12:34:57")) +
                left_only(side("b1979", 1, "Dec 31 79 23:59:59")) +
                left_only(side("c1980", 1, "Jan  1 80 00:00:01")) +
                left_only(side("d2023", 1, "Nov 14 23 22:13:21")) +
                left_only(side("e2107", 1, "Dec 31  7 23:59:59")) +
                left_only(side("f2108", 1, "Jan  1  8 00:00:01"));
       }},
      {"TimeEdgesSamePrinted",
       time_edges,
       {"-S", "L", "R"},
       [] {
         return header("L", "R") +
                both(side("p-near", 1, kWhen), '=', side("p-near", 1, "Nov 14 23 22:13:21")) +
                both(side("q-early", 1, "Jun 15 75 12:34:56"), '=',
                     side("q-early", 1, "Jun 15 75 12:34:57"));
       }},
      {"SizesPast2GiBWithContents",
       sparse_pairs,
       {"-c", "-s", "L", "R"},
       [] {
         return header("L", "R") +
                both(side("big", k2GiB + 10, kWhen), '#', side("big", k2GiB + 10, kWhen)) +
                both(side("twin", k2GiB + 10, kWhen), '=', side("twin", k2GiB + 10, kWhen)) +
                both(side("wide", k4GiB + 10, kWhen), '#', side("wide", 10, kWhen));
       }},
      {"SizesPast4GiBWithoutContents",
       sparse_pairs,
       {"L", "R"},
       [] {
         return header("L", "R") +
                both(side("wide", k4GiB + 10, kWhen), ' ', side("wide", 10, kWhen));
       }},
      {"NamesKeepTheirCase",
       [](const TempDir& t) {
         file(t / "L/README.TXT", "a", kT);
         file(t / "R/README.TXT", "bb", kT);
         file(t / "L/Readme", "c", kT);
         file(t / "R/readme", "c", kT);
       },
       {"L", "R"},
       [] {
         return header("L", "R") +
                both(side("README.TXT", 1, kWhen), ' ', side("README.TXT", 2, kWhen)) +
                left_only(side("Readme", 1, kWhen)) + right_only(side("readme", 1, kWhen));
       }},
      {"Utf8NamesStayAligned",
       [](const TempDir& t) {
         file(t / "L/café.txt", "x", kT);
         file(t / "R/café.txt", "xy", kT);
         file(t / "L/日本語.txt", "abc", kT);
         file(t / "R/日本語.txt", "abc", kT);
         file(t / "R/ñ", "n", kT);
         file(t / "L/données/a", "1", kT);
         file(t / "R/données/a", "22", kT);
       },
       {"-r", "-s", "L", "R"},
       [] {
         return std::string(
             "L                                       R                                      \n"
             "    café.txt       1 Nov 14 23 22:13:20     café.txt       2 Nov 14 23 22:13:20\n"
             "                                                   ñ       1 Nov 14 23 22:13:20\n"
             "  日本語.txt       3 Nov 14 23 22:13:20=  日本語.txt       3 Nov 14 23 22:13:20\n"
             "\n"
             "L/données                               R/données                              \n"
             "           a       1 Nov 14 23 22:13:20            a       2 Nov 14 23 22:13:20\n");
       }},
      {"LinkListedAsItsTarget",
       symlinks,
       {"-r", "L", "R"},
       [] {
         return header("L", "R") + left_only(side("dangling", 14, kWhen2)) +
                both(side("link", 11, kWhen), ' ', side("link", 3, kWhen2)) + "\n" +
                header("L/sub", "R/sub") +
                both(side("f.txt", 4, kWhen), ' ', side("f.txt", 6, kWhen));
       }},
      {"LinkToDirectoryEntered",
       directory_links,
       {"-r", "L", "R"},
       [] {
         return header("L", "R") + left_only(dir_side("c", kWhen2)) + "\n" + header("L/a", "R/a") +
                both(side("f.txt", 1, kWhen), ' ', side("f.txt", 2, kWhen)) + "\n" +
                header("L/b", "R/b") + both(side("f.txt", 1, kWhen), ' ', side("f.txt", 3, kWhen));
       }},
      {"DepthFirstInByteOrder",
       nested,
       {"-r", "L", "R"},
       [] {
         std::string s = header("L", "R") + both(side("f", 1, kWhen), ' ', side("f", 2, kWhen)) +
                         left_only(dir_side("only", kWhen2));
         for (const char* d : {"/B", "/a", "/a/x", "/b"})
           s += "\n" + header("L" + std::string(d), "R" + std::string(d)) +
                both(side("f", 1, kWhen), ' ', side("f", 2, kWhen));
         return s;
       }},
      {"TrailingSlashNotDoubled",
       nested,
       {"-r", "L/", "R"},
       [] {
         std::string s = header("L/", "R") + both(side("f", 1, kWhen), ' ', side("f", 2, kWhen)) +
                         left_only(dir_side("only", kWhen2));
         for (const char* d : {"B", "a", "a/x", "b"})
           s += "\n" + header("L/" + std::string(d), "R/" + std::string(d)) +
                both(side("f", 1, kWhen), ' ', side("f", 2, kWhen));
         return s;
       }},
      {"WithoutRecursionNoSubDirectory",
       nested,
       {"L", "R"},
       [] {
         return header("L", "R") + both(side("f", 1, kWhen), ' ', side("f", 2, kWhen)) +
                left_only(dir_side("only", kWhen2));
       }},
      {"NothingToReportPrintsNothing",
       [](const TempDir& t) {
         file(t / "L/a", "1", kT);
         file(t / "R/a", "1", kT);
         file(t / "L/sub/b", "2", kT);
         file(t / "R/sub/b", "2", kT);
       },
       {"-r", "-c", "L", "R"},
       [] { return std::string(); }},
  };
}

INSTANTIATE_TEST_SUITE_P(Listing, ListingCaseTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<ListingCase>& info) {
                           return std::string(info.param.name);
                         });

// Every line that carries a mark has it in display column 40, whatever the names hold.
TEST(ListingColumns, MarkInColumnFortyWithUtf8Names) {
  TempDir tree;
  const std::vector<std::string> names = {"café.txt", "日本語.txt", "naïve", "Ünïcödé", "語"};
  for (const std::string& n : names) {
    file(tree / ("L/" + n), n, kT);
    file(tree / ("R/" + n), n + "!", kT);
  }
  e2e::Result r = list(tree, {"-c", "L", "R"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t lines = 0, pos = 0;
  for (std::size_t nl; (nl = r.out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string line = r.out.substr(pos, nl - pos);
    if (lines++ == 0) continue;  // the header
    std::size_t mark = line.find('#');
    ASSERT_NE(mark, std::string::npos) << line;
    EXPECT_EQ(columns(line.substr(0, mark)), 39u) << line;
    EXPECT_EQ(columns(line.substr(mark + 1)), 39u) << line;
  }
  EXPECT_EQ(lines, names.size() + 1);
}

}  // namespace
