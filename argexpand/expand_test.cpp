#include "argexpand/expand.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "argexpand/match.h"
#include "host/dos_pattern.h"
#include "host/testing/fake_host.h"

namespace tavorin {
namespace {

#define G "\x7F"

using Names = std::vector<std::string>;

struct Row {
  std::string pattern;
  Names names;
  int result;
};

void check_rows(FakeHost& host, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    Names out;
    EXPECT_EQ(expand_wildcard(host, row.pattern, out), row.result)
        << ::testing::PrintToString(row.pattern);
    EXPECT_EQ(out, row.names) << ::testing::PrintToString(row.pattern);
  }
}

// A DOS machine: C:\WORK holds files, a sub-directory, hidden and system entries and a tree
// under SRC; A:\SRC holds one file.
class ExpandDosTest : public ::testing::Test {
 protected:
  ExpandDosTest() : host(kDosRules) {
    host.set_current_dir(3, "C:\\WORK");
    host.add_volume_label("C:\\WORK", "DISK.C");
    host.add_file("C:\\WORK\\FOO.C");
    host.add_file("C:\\WORK\\BAR.TXT");
    host.add_dir("C:\\WORK\\SUB.C");
    host.add_file("C:\\WORK\\HID.C", "", kAttrHidden);
    host.add_file("C:\\WORK\\SYS.C", "", kAttrSystem);
    host.add_file("C:\\WORK\\RO.C", "", kAttrReadOnly);
    host.add_file("C:\\WORK\\SRC\\X.C");
    host.add_file("C:\\WORK\\SRC\\F.C");
    host.add_file("C:\\WORK\\SRC\\B\\X.C");
    host.add_file("C:\\WORK\\SRC\\B\\Y.C");
    host.add_file("C:\\WORK\\SRC\\A\\X.C");
    host.add_dir("C:\\WORK\\SRC\\C");
    host.add_dir("C:\\WORK\\SRC\\H", kAttrDirectory | kAttrHidden);
    host.add_file("C:\\WORK\\SRC\\H\\X.C");
    host.add_file(
        "C:\\WORK\\E\\\x05\x40"
        "B.C");
    host.add_file("A:\\SRC\\FOO.C");
  }
  FakeHost host;
};

TEST_F(ExpandDosTest, Rows) {
  check_rows(host,
             {
                 // the last level takes ordinary files only, read-only ones included
                 {"*.C", {"foo.c", "ro.c"}, 0},
                 {"*.*", {"foo.c", "bar.txt", "ro.c"}, 0},
                 {"C:*.c", {"c:foo.c", "c:ro.c"}, 0},
                 {"C:\\WORK\\F*.C", {"c:\\work\\foo.c"}, 0},
                 {"A:\\Src\\*.C", {"a:\\src\\foo.c"}, 0},
                 {G "foo,bar}.*", {"foo.c", "bar.txt"}, 0},
                 {"[fb]*", {}, 0},  // no dot follows, so no name with an extension fits
                 {"[fb]*.*", {"foo.c", "bar.txt"}, 0},
                 // directory levels: directories only, neither hidden nor system, never "." or ".."
                 {"src/*/x.c", {"src/b/x.c", "src/a/x.c"}, 0},
                 {"src/*.*/x.c", {"src/b/x.c", "src/a/x.c"}, 0},
                 {"SRC\\*\\*.C", {"src\\b\\x.c", "src\\b\\y.c", "src\\a\\x.c"}, 0},
                 {"C:\\WORK/src/*\\X.C", {"c:\\work/src/b\\x.c", "c:\\work/src/a\\x.c"}, 0},
                 {"*/*/y.c", {"src/b/y.c"}, 0},
                 // a stored leading 0x05 stands for 0xE5, a lead byte whose pair is not folded
                 {"e\\*.c",
                  {"e\\\xE5\x40"
                   "b.c"},
                  0},
                 // nothing found, a missing directory, a malformed pattern
                 {"*.zzz", {}, 0},
                 {"nosuch\\*.c", {}, 0},
                 {"[a.b]*", {}, -1},
                 {"*" G "foo", {}, -1},
                 {"src/[x/*.c", {}, -1},
             });
}

TEST_F(ExpandDosTest, SearchesLevelByLevelWithThePreFilter) {
  Names out;
  host.searches.clear();
  ASSERT_EQ(expand_wildcard(host, "src/*/*.c", out), 0);
  EXPECT_EQ(host.searches, (Names{"src/*", "src/b/*.*", "src/a/*.*", "src/c/*.*"}));
  host.searches.clear();
  out.clear();
  ASSERT_EQ(expand_wildcard(host, "Src/F" G "oo,x}.C", out), 0);
  EXPECT_EQ(host.searches, (Names{"src/f*.*"}));
}

TEST(ExpandPosixTest, NamesAsStoredAndExactCase) {
  FakeHost host(kPosixRules);
  host.set_current_dir(0, "/w");
  host.add_file("/w/Src/Main.c");
  host.add_file("/w/Src/Util.C");
  host.add_file("/w/Src/.hidden.c");
  host.add_file("/w/Src/sub/x.c");
  host.add_file("/w/Src/sub.d/x.c");
  host.add_file("/w/a\\b");
  host.add_file("/w/c:d");
  check_rows(host, {
                       {"Src/*.c", {"Src/Main.c"}, 0},
                       {"src/*.c", {}, 0},
                       {"Src/*.[cC]", {"Src/Main.c", "Src/Util.C"}, 0},
                       {"Src/*/x.c", {"Src/sub/x.c"}, 0},
                       {"Src/*.*/x.c", {"Src/sub/x.c", "Src/sub.d/x.c"}, 0},
                       {"/w/Src/M*", {}, 0},
                       {"/w/Src/M*.*", {"/w/Src/Main.c"}, 0},
                       {"a\\*", {"a\\b"}, 0},  // '\' and ':' are bytes of a name
                       {"c:*", {"c:d"}, 0},
                   });
}

struct PlanRow {
  const Rules* rules;
  std::string prefix, pattern;
  std::string search;
  std::size_t output_length;
  std::string component;
  std::size_t end;
};

TEST(PlanLevel, Rows) {
  const Rules* dos = &kDosRules;
  const Rules* posix = &kPosixRules;
  const PlanRow rows[] = {
      {dos, "", "src/*/*.c", "src/*", 4, "*", 5},
      {dos, "src/a/", "*.c", "src/a/*.*", 6, "*.c", 3},
      {dos, "", "C:*.c", "c:*.*", 2, "*.c", 5},
      {dos, "", "A:\\Src\\*.C", "a:\\src\\*.*", 7, "*.C", 10},
      {dos, "", "x.C", "x.c", 0, "x.C", 3},
      {dos, "", "ab*cd", "ab*", 0, "ab*cd", 5},
      {dos, "", "a.b*", "a.b*", 0, "a.b*", 4},
      {dos, "", "a*.b/c", "a*.*", 0, "a*.b", 4},
      {dos, "", G "a,b}/x", "*", 0, G "a,b}", 5},
      {dos, "", "d:x\\y[z]\\w", "d:x\\y*", 4, "y[z]", 8},
      {dos, "", "\x95\x5C*.c", "\x95\x5C*.*", 0, "\x95\x5C*.c", 5},  // 0x5C is a second byte
      // a lead byte takes the next byte along, unless that is a wildcard match_name reads
      {dos, "", "\x81X*", "\x81X*", 0, "\x81X*", 3},
      {dos, "", "\x81*X", "\x81*", 0, "\x81*X", 3},
      {dos, "", "\x81" G ",}", "\x81*", 0, "\x81" G ",}", 4},
      {posix, "", "Src/*.C", "Src/*.*", 4, "*.C", 7},
      {posix, "", "a\\b*", "a\\b*", 0, "a\\b*", 4},
      {posix, "", "c:*", "c:*", 0, "c:*", 3},
  };
  for (const PlanRow& row : rows) {
    LevelPlan plan = plan_level(*row.rules, row.prefix, row.pattern);
    const std::string what = std::string(row.rules->name) + " " + row.pattern;
    EXPECT_EQ(plan.search, row.search) << what;
    EXPECT_EQ(plan.output_length, row.output_length) << what;
    EXPECT_EQ(
        std::string(row.pattern).substr(plan.component_begin, plan.end - plan.component_begin),
        row.component)
        << what;
    EXPECT_EQ(plan.end, row.end) << what;
  }
}

// A random string of up to most pieces taken from pieces.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& pieces, int most) {
  std::string s;
  int length = std::uniform_int_distribution<int>(0, most)(rng);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int i = 0; i < length; ++i) s += pieces[pick(rng)];
  return s;
}

// Every string of up to most pieces from pieces.
std::vector<std::string> all_texts(const std::vector<std::string>& pieces, int most) {
  std::vector<std::string> all{""}, last{""};
  for (int length = 1; length <= most; ++length) {
    std::vector<std::string> longer;
    for (const std::string& s : last)
      for (const std::string& p : pieces) longer.push_back(s + p);
    all.insert(all.end(), longer.begin(), longer.end());
    last = std::move(longer);
  }
  return all;
}

// The expansion searches with a coarse pattern and lets match_name decide: that is sound only
// if the search passes every name that match_name accepts for the component. Random patterns
// (of single characters, whole sets and groups, malformed pieces among them) meet every name of
// up to three characters.
TEST(PreFilter, PassesEveryNameThatMatchNameAccepts) {
  struct Alphabet {
    const Rules* rules;
    std::vector<std::string> name_pieces, pattern_pieces;
  };
  const Alphabet alphabets[] = {
      {&kDosRules,
       {"a", "B", ".", ",", "}", "-", "\x83\x41", "\x81"},
       {"a",     "A",    "b",    ".",      "*",    "*",        "?",     "[",      "]",     "^",
        "-",     ",",    "}",    G,        "{",    "\x83\x41", "\x81",  "\x81" G, "\x81*", "\x81?",
        "[a-c]", "[^a]", "[]-]", G "a,b}", G ",}", G "ab,a}",  G "a.}", "[a.]"}},
      {&kPosixRules,
       {"a", "A", ".", "\xC3\xA9", "\\", ":", ",", "\xFF"},
       {"a",
        "A",
        ".",
        "*",
        "*",
        "?",
        "[",
        "]",
        "-",
        ",",
        "}",
        G,
        "\xC3\xA9",
        "\\",
        ":",
        "\xFF",
        "[a-\xC3\xA9]",
        "[^a]",
        G "a,\xC3\xA9}",
        G ",}",
        G "aA,a}"}},
  };
  std::mt19937 rng(20240521);
  int accepted = 0;
  for (const Alphabet& alphabet : alphabets) {
    const Rules& rules = *alphabet.rules;
    const std::vector<std::string> names = all_texts(alphabet.name_pieces, 3);
    for (int i = 0; i < 10000; ++i) {
      const std::string pattern = random_text(rng, alphabet.pattern_pieces, 5);
      const LevelPlan plan = plan_level(rules, "", pattern);
      ASSERT_EQ(plan.end, pattern.size());  // the pieces hold no separator
      const std::string filter = plan.search.substr(plan.output_length);
      for (const std::string& name : names) {
        if (match_name(rules, name, pattern) != 1) continue;
        ++accepted;
        EXPECT_TRUE(dos_pattern_matches(rules, filter, name))
            << rules.name << " name " << ::testing::PrintToString(name) << " pattern "
            << ::testing::PrintToString(pattern) << " filter " << ::testing::PrintToString(filter);
      }
    }
  }
  EXPECT_GT(accepted, 10000);  // the property was tried on many accepted names
}

TEST(LowerName, FoldsAsciiAndLeavesDoubleByteCharacters) {
  std::string dos = "C:\\BIN\\\x83\x41X\\T.EXE";
  EXPECT_EQ(lower_name(kDosRules, dos), "c:\\bin\\\x83\x41x\\t.exe");
  std::string posix = "/opt/Bin/Tavorin";
  EXPECT_EQ(lower_name(kPosixRules, posix), "/opt/Bin/Tavorin");
}

}  // namespace
}  // namespace tavorin
