#include "compare/pair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/fake_host.h"
#include "report/listing.h"
#include "tests/option_letters.h"

namespace tavorin {
namespace {

using Service = FakeHost::Service;
using Strings = std::vector<std::string>;

// A run on a fake host (DOS rules unless given); compare() runs the comparison, checks that it
// left the paths, memory and handles as it found them, and returns the listing.
class Comparing {
 public:
  explicit Comparing(const Rules& rules = kDosRules) : host(rules), run(host), reporter(run) {
    run.program_name = "tav";
    if (rules.drives) {
      host.set_current_dir(1, "A:\\");
      host.set_current_dir(2, "B:\\");
    }
  }

  // Sets options from letters: c content, r recursive, s print same, S same only, t no time.
  void options(std::string_view letters) { set_option_letters(run.options, letters); }

  std::string compare(const std::string& dir1, const std::string& dir2,
                      const std::vector<const char*>& patterns = {}) {
    std::vector<char*> names;
    for (const char* p : patterns) names.push_back(const_cast<char*>(p));
    names.push_back(nullptr);
    PatternList list = make_pattern_list(run.rules, names.data());
    std::string d1 = dir1, d2 = dir2;
    compare_directories(run, reporter, d1, d2, patterns.empty() ? nullptr : &list);
    EXPECT_EQ(d1, dir1);
    EXPECT_EQ(d2, dir2);
    EXPECT_EQ(host.live_blocks(), 0u);
    EXPECT_EQ(host.open_handles(), 0);
    EXPECT_EQ(host.open_directories(), 0);
    return host.out;
  }

  FakeHost host;
  Run run;
  PairReporter reporter;
};

std::string blanks(std::size_t n) { return std::string(n, ' '); }

std::string header(const std::string& dir1, const std::string& dir2) {
  return dir1 + blanks(39 - dir1.size()) + ' ' + dir2 + blanks(39 - dir2.size()) + '\n';
}

// The listing side of an empty file dated 1980-01-01 00:00:00.
std::string empty_file(const std::string& name) {
  return blanks(12 - name.size()) + name + "       0 Jan  1 80 00:00:00";
}

TEST(CompareDirectories, ClassifiesEachName) {
  // One side of a row: 'f' a file, 'd' a directory, 'n' nothing of that name.
  struct Side {
    char kind;
    const char* contents;
    std::uint16_t time;
  };
  struct Row {
    const char* options;
    Side a, b;
    const char* mark;  // the mark of the line, "" when nothing is reported
    int opened;        // files opened for the content comparison
  };
  const Row rows[] = {
      {"", {'f', "abc", 0}, {'f', "abc", 0}, "", 0},
      {"s", {'f', "abc", 0}, {'f', "abc", 0}, "=", 0},
      {"S", {'f', "abc", 0}, {'f', "abc", 0}, "=", 0},
      {"", {'f', "abc", 0}, {'f', "abc", 1}, " ", 0},
      {"t", {'f', "abc", 0}, {'f', "abc", 1}, "", 0},
      {"ts", {'f', "abc", 0}, {'f', "abc", 1}, "=", 0},
      {"", {'f', "abc", 0}, {'f', "abcd", 0}, " ", 0},
      {"S", {'f', "abc", 0}, {'f', "abcd", 0}, "", 0},
      {"c", {'f', "abc", 0}, {'f', "abc", 0}, "", 2},
      {"cs", {'f', "abc", 0}, {'f', "abc", 0}, "=", 2},
      {"c", {'f', "abc", 0}, {'f', "abd", 0}, "#", 2},
      {"cS", {'f', "abc", 0}, {'f', "abd", 0}, "", 2},
      {"c", {'f', "abc", 0}, {'f', "abc", 1}, "=", 2},
      {"c", {'f', "abc", 0}, {'f', "abd", 1}, "#", 2},
      {"ct", {'f', "abc", 0}, {'f', "abd", 1}, "#", 2},
      {"c", {'f', "abc", 0}, {'f', "abcd", 0}, "#", 0},
      {"", {'f', "", 0}, {'d', "", 0}, "", 0},
      {"s", {'f', "", 0}, {'d', "", 0}, "=", 0},
      {"", {'f', "abc", 0}, {'d', "", 0}, " ", 0},
      {"c", {'f', "", 0}, {'d', "", 0}, "#", 0},  // a directory is never read as a file
      {"c", {'d', "", 0}, {'f', "", 0}, "#", 0},
      {"s", {'d', "", 0}, {'d', "", 5}, "", 0},
      {"cr", {'d', "", 0}, {'d', "", 0}, "", 0},
      {"c", {'f', "abc", 0}, {'n', "", 0}, " ", 0},
      {"c", {'n', "", 0}, {'d', "", 0}, " ", 0},
      {"S", {'n', "", 0}, {'f', "abc", 0}, "", 0},
      // 'p' a FIFO, socket or device: never opened, different unless both are one file
      {"c", {'p', "", 0}, {'p', "", 0}, "#", 0},
      {"c", {'p', "", 0}, {'f', "", 0}, "#", 0},
      {"cs", {'f', "", 0}, {'p', "", 0}, "#", 0},
      {"", {'p', "", 0}, {'p', "", 0}, "", 0},
      // 'h' one file under both names (the same identity): equal without being read
      {"cs", {'h', "abc", 0}, {'h', "abc", 0}, "=", 0},
      {"cs", {'h', "abc", 0}, {'h', "abc", 1}, "=", 0},
  };
  for (const Row& row : rows) {
    Comparing t;
    t.options(row.options);
    t.host.add_dir("c:/a");
    t.host.add_dir("c:/b");
    for (auto [side, path] : {std::pair{row.a, "c:/a/F"}, std::pair{row.b, "c:/b/F"}}) {
      if (side.kind == 'f') t.host.add_file(path, side.contents, 0, side.time);
      if (side.kind == 'p') t.host.add_file(path, side.contents, kAttrSpecial, side.time);
      if (side.kind == 'h') {
        t.host.add_file(path, side.contents, 0, side.time);
        t.host.set_id(path, FileId{9, 9, true});
      }
      if (side.kind == 'd') t.host.add_dir(path, kAttrDirectory, side.time);
    }
    const std::string out = t.compare("c:/a", "c:/b");
    const std::string where = std::string("options '") + row.options + "' " + row.a.kind +
                              row.a.contents + "/" + row.b.kind + row.b.contents;
    if (*row.mark == 0) {
      EXPECT_EQ(out, "") << where;
    } else {
      ASSERT_EQ(out.substr(0, 80), header("c:/a", "c:/b")) << where;
      ASSERT_GT(out.size(), 120u) << where;
      EXPECT_EQ(out[80 + 39], *row.mark) << where;
      if (row.b.kind == 'n') {
        EXPECT_EQ(out.size(), 80u + 41u) << where;
      }
      if (row.a.kind == 'n') {
        EXPECT_EQ(out.substr(80, 40), blanks(40)) << where;
      }
    }
    EXPECT_EQ(static_cast<int>(t.host.opened.size()), row.opened) << where;
  }
}

// Small trees and the whole listing of each: the order of names, the walk's order and the paths
// of sub-directories, names under both rule sets, file operands, an unreadable file.
TEST(CompareDirectories, ListsEachTree) {
  struct Row {
    const char* what;
    const Rules* rules;
    const char* options;
    // What the host holds: a path ending in '/' is a directory, "path=text" a file holding
    // text, any other path an empty file; each dated 1980-01-01 00:00:00.
    Strings tree;
    const char *dir1, *dir2;
    std::vector<const char*> patterns;
    std::string listing;
    Strings searches;         // the searches made, in order; not checked when empty
    bool unreadable = false;  // every open fails
  };
  const std::string dir = "   <dir> Jan  1 80 00:00:00";
  const Row rows[] = {
      {"names merge in name order, case ignored",
       &kDosRules,
       "",
       {"c:/a/B.C", "c:/a/A.C", "c:/b/C.C", "c:/b/b.c"},
       "c:/a",
       "c:/b",
       {},
       header("c:/a", "c:/b") + empty_file("a.c") + " \n" + blanks(40) + empty_file("c.c") + "\n",
       {}},
      {"names merge in name order, the same ones listed",
       &kDosRules,
       "s",
       {"c:/a/B.C", "c:/a/A.C", "c:/b/C.C", "c:/b/b.c"},
       "c:/a",
       "c:/b",
       {},
       header("c:/a", "c:/b") + empty_file("a.c") + " \n" + empty_file("b.c") + "=" +
           empty_file("b.c") + "\n" + blanks(40) + empty_file("c.c") + "\n",
       {}},
      {"empty directories print nothing",
       &kDosRules,
       "rs",
       {"c:/a/", "c:/b/"},
       "c:/a",
       "c:/b",
       {},
       "",
       {}},
      {"depth first in name order",
       &kDosRules,
       "r",
       {"c:/a/new.c", "c:/a/zz/", "c:/a/zz/y.c", "c:/b/zz/y.c", "c:/a/lib/", "c:/a/lib/x.c",
        "c:/a/lib/deep/", "c:/b/lib/deep/z.c", "c:/a/only1/", "c:/a/only1/in.c", "c:/b/only2/",
        "c:/b/only2/in.c"},
       "c:/a",
       "c:/b/",
       {},
       header("c:/a", "c:/b/") + empty_file("new.c") + " \n" + blanks(7) + "only1" + dir + " \n" +
           blanks(40) + blanks(7) + "only2" + dir + "\n" + "\n" + header("c:/a/lib", "c:/b/lib") +
           empty_file("x.c") + " \n" + "\n" + header("c:/a/lib/deep", "c:/b/lib/deep") +
           blanks(40) + empty_file("z.c") + "\n",
       {"c:/a/*.*", "c:/b/*.*", "c:/a/lib/*.*", "c:/b/lib/*.*", "c:/a/lib/deep/*.*",
        "c:/b/lib/deep/*.*", "c:/a/zz/*.*", "c:/b/zz/*.*"}},
      {"sub-directory paths after a drive and after a root",
       &kDosRules,
       "r",
       {"a:/s/f", "b:/s/"},
       "a:",
       "b:/",
       {},
       header("a:s", "b:/s") + empty_file("f") + " \n",
       {"a:*.*", "b:/*.*", "a:s/*.*", "b:/s/*.*"}},
      // A double-byte name whose second byte is the code of '\\' is one entry, entered like any
      // other, and needs the '/' of a sub-directory path after it.
      {"a double-byte name ending in the backslash code",
       &kDosRules,
       "r",
       {"a:/\x95\x5C/f", "b:/\x95\x5C/g/"},
       "a:/",
       "b:/",
       {},
       header("a:/\x95\x5C", "b:/\x95\x5C") + empty_file("f") + " \n" + blanks(40) +
           empty_file("g").replace(13, 7, "  <dir>") + "\n",
       {}},
      {"POSIX names are exact",
       &kPosixRules,
       "",
       {"/a/Makefile", "/b/makefile"},
       "/a",
       "/b",
       {},
       header("/a", "/b") + empty_file("Makefile") + " \n" + blanks(40) + empty_file("makefile") +
           "\n",
       {}},
      {"file operands restrict only the top level",
       &kDosRules,
       "r",
       {"c:/a/x.c", "c:/a/lib/in.c", "c:/a/src/in.c", "c:/b/lib/", "c:/b/src/"},
       "c:/a",
       "c:/b",
       {"LIB", "y.c"},
       header("c:/a/lib", "c:/b/lib") + empty_file("in.c") + " \n",
       {}},
      {"a file that cannot be read differs",
       &kDosRules,
       "c",
       {"c:/a/f=x", "c:/b/f=x"},
       "c:/a",
       "c:/b",
       {},
       header("c:/a", "c:/b") + blanks(11) + "f       1 Jan  1 80 00:00:00#" + blanks(11) +
           "f       1 Jan  1 80 00:00:00\n",
       {},
       true},
  };
  for (const Row& row : rows) {
    Comparing t(*row.rules);
    t.options(row.options);
    for (const std::string& entry : row.tree) {
      const std::size_t equals = entry.find('=');
      if (entry.back() == '/')
        t.host.add_dir(entry.substr(0, entry.size() - 1));
      else if (equals != std::string::npos)
        t.host.add_file(entry.substr(0, equals), entry.substr(equals + 1));
      else
        t.host.add_file(entry);
    }
    if (row.unreadable) t.host.fail(Service::Open, 1, true);
    EXPECT_EQ(t.compare(row.dir1, row.dir2, row.patterns), row.listing) << row.what;
    EXPECT_EQ(t.run.report.first_header, row.listing.empty()) << row.what;
    if (!row.searches.empty()) {
      EXPECT_EQ(t.host.searches, row.searches) << row.what;
    }
    // The same pair again in the run: the same listing, after a blank line if it said anything.
    t.host.out.clear();
    EXPECT_EQ(t.compare(row.dir1, row.dir2, row.patterns),
              row.listing.empty() ? "" : "\n" + row.listing)
        << row.what << ", again";
  }
}

TEST(CompareDirectories, DoesNotReenterAnAncestor) {
  Comparing t;
  t.options("r");
  t.host.add_dir("c:/a/x/up");
  t.host.add_file("c:/a/x/up/f");
  t.host.add_dir("c:/b/x/up");
  t.host.add_dir("c:/b/x/ok");
  t.host.add_dir("c:/a/x/ok");
  t.host.add_dir("c:/a/loop");
  t.host.add_dir("c:/b/loop");
  FileStatus top1, top2;
  ASSERT_TRUE(t.host.file_status("c:/a", top1));
  ASSERT_TRUE(t.host.file_status("c:/b/x", top2));
  t.host.set_id("c:/a/loop", top1.id);  // dir1's side leads back to dir1
  t.host.set_id("c:/b/x/up", top2.id);  // dir2's side leads back to its parent
  t.compare("c:/a", "c:/b");
  EXPECT_EQ(t.host.searches, (Strings{"c:/a/*.*", "c:/b/*.*", "c:/a/x/*.*", "c:/b/x/*.*",
                                      "c:/a/x/ok/*.*", "c:/b/x/ok/*.*"}));
}

// Under rules that fold case and keep each name as the directory holds it, a directory may
// still keep names apart by case: each entry of such a pair is opened by its own spelling,
// files and sub-directories alike, and pairs with the entry of that spelling on the other side.
TEST(CompareDirectories, NamesApartByCaseAreOpenedAsTheDirectoryHoldsThem) {
  Comparing t(kWindowsRules);
  t.options("rcs");
  for (const char* top : {"c:/a", "c:/b"}) {
    t.host.set_case_sensitive(top);
    t.host.add_file(std::string(top) + "/A.TXT", "upper");
    t.host.add_dir(std::string(top) + "/SUB");
    t.host.add_dir(std::string(top) + "/sub");
    t.host.add_file(std::string(top) + "/SUB/upper", "one");
    t.host.add_file(std::string(top) + "/sub/lower", "two");
  }
  t.host.add_file("c:/a/a.txt", "lower");
  t.host.add_file("c:/b/a.txt", "LOWER");
  auto line = [](const std::string& name, std::size_t size, char mark) {
    const std::string side = blanks(12 - name.size()) + name +
                             blanks(8 - std::to_string(size).size()) + std::to_string(size) +
                             " Jan  1 80 00:00:00";
    return side + mark + side + "\n";
  };
  EXPECT_EQ(t.compare("c:/a", "c:/b"),
            header("c:/a", "c:/b") + line("A.TXT", 5, '=') + line("a.txt", 5, '#') + "\n" +
                header("c:/a/SUB", "c:/b/SUB") + line("upper", 3, '=') + "\n" +
                header("c:/a/sub", "c:/b/sub") + line("lower", 3, '='));
  EXPECT_EQ(t.host.err, "");
}

TEST(CompareDirectories, SubDirectoryListExhaustsMemory) {
  Comparing t;
  t.options("r");
  t.host.add_file("c:/a/f");
  t.host.add_file("c:/b/f");
  // Allocations: dir1's order array, list of blocks and block, dir2's, then the list.
  t.host.fail(Service::Allocate, 7);
  std::string d1 = "c:/a", d2 = "c:/b";
  try {
    compare_directories(t.run, t.reporter, d1, d2, nullptr);
    ADD_FAILURE() << "not fatal";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(t.host.err, "tav: meMory exhausted.\n");
}

}  // namespace
}  // namespace tavorin
