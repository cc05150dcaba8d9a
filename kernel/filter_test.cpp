/*
 * Runs EntryFilter over a fixed table that stands for a directory tree and compares what is kept,
 * joined into one string, with the expected list. A helper plays the part of the walk, so the
 * tests cover both the verdict on an entry and what follows for the entries below a directory left
 * out. The refusals of add() are tested apart, on filters of their own.
 */
#include "kernel/filter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavorin {
namespace {

struct Entry {
  const char* below;
  const char* name;
  bool directory;
};

// What a filter keeps of a small tree read as the walk reads it (a directory left out is
// never read), as the paths kept, one string.
std::string kept(const Rules& rules, const std::vector<std::string>& excludes,
                 const std::vector<std::string>& includes) {
  // A directory's row must come before the rows below it, since the table is gone through once and
  // an entry counts only when its directory has been read. The expected strings follow this order
  // too.
  static const Entry kTree[] = {
      {"", "build", true},     {"", "main.c", false},       {"", "Main.O", false},
      {"", ".git", true},      {"", "README", false},       {"", "src", true},
      {"src", "build", false}, {"src", "util.c", false},    {"src", "util.o", false},
      {"src", "lib", true},    {"src/lib", "x.c", false},   {"", "doc", true},
      {"doc", "build", true},  {"doc", "guide.txt", false},
  };
  EntryFilter filter;
  // A refused pattern would leave the filter unchanged and the result misleading, so each one must
  // be accepted; the pattern is printed when it is not.
  for (const std::string& p : excludes) EXPECT_EQ(filter.add(rules, p, false), "") << p;
  for (const std::string& p : includes) EXPECT_EQ(filter.add(rules, p, true), "") << p;
  std::vector<std::string> read = {""};  // the directories read
  std::string out;
  for (const Entry& e : kTree) {
    // Excluding "lib" keeps "src/lib" out of read, so src/lib/x.c is skipped here without keeps()
    // being asked about it.
    if (std::find(read.begin(), read.end(), e.below) == read.end()) continue;
    const std::string below = e.below;
    if (!filter.keeps(rules, &below, e.name, e.directory)) continue;
    // The test for an empty below keeps a '/' from the front of top-level paths, which must equal
    // the below of their children's rows.
    const std::string path = std::string(e.below) + (*e.below ? "/" : "") + e.name;
    if (e.directory) read.push_back(path);
    if (!out.empty()) out += ' ';
    out += path;
  }
  return out;
}

TEST(EntryFilter, WhatEachPatternKeeps) {
  struct Row {
    std::vector<std::string> excludes, includes;
    const char* kept;
  };
  const Row rows[] = {
      {{},
       {},
       "build main.c Main.O .git README src src/build src/util.c src/util.o src/lib src/lib/x.c "
       "doc doc/build doc/guide.txt"},
      // A name pattern at every depth, files and directories alike.
      {{"build"},
       {},
       "main.c Main.O .git README src src/util.c src/util.o src/lib src/lib/x.c doc doc/guide.txt"},
      {{"*.o"},
       {},
       "build main.c Main.O .git README src src/build src/util.c src/lib src/lib/x.c doc doc/build "
       "doc/guide.txt"},
      {{".*"},
       {},
       "build main.c Main.O README src src/build src/util.c src/util.o src/lib src/lib/x.c doc "
       "doc/build doc/guide.txt"},
      // A trailing '/': directories only.
      {{"build/"},
       {},
       "main.c Main.O .git README src src/build src/util.c src/util.o src/lib src/lib/x.c doc "
       "doc/guide.txt"},
      // With a '/': the path below the operand, whole.
      {{"/build"},
       {},
       "main.c Main.O .git README src src/build src/util.c src/util.o src/lib src/lib/x.c doc "
       "doc/build doc/guide.txt"},
      {{"doc/build"},
       {},
       "build main.c Main.O .git README src src/build src/util.c src/util.o src/lib src/lib/x.c "
       "doc doc/guide.txt"},
      {{"src/*.o"},
       {},
       "build main.c Main.O .git README src src/build src/util.c src/lib src/lib/x.c doc doc/build "
       "doc/guide.txt"},
      {{"*/build"},
       {},
       "build main.c Main.O .git README src src/util.c src/util.o src/lib src/lib/x.c doc "
       "doc/guide.txt"},
      // Includes choose among files; directories stay; an exclude wins.
      {{}, {"*.c"}, "build main.c .git src src/util.c src/lib src/lib/x.c doc doc/build"},
      {{},
       {"*.c", "README"},
       "build main.c .git README src src/util.c src/lib src/lib/x.c doc doc/build"},
      {{"lib"}, {"*.c"}, "build main.c .git src src/util.c doc doc/build"},
      {{"util.*"}, {"*.c"}, "build main.c .git src src/lib src/lib/x.c doc doc/build"},
      {{}, {"src/*"}, "build .git src src/build src/util.c src/util.o src/lib doc doc/build"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(kept(kPosixRules, row.excludes, row.includes), row.kept)
        << ::testing::PrintToString(row.excludes) << ::testing::PrintToString(row.includes);
}

// The same two patterns under both rule sets. With kDosRules "*.o" also drops Main.O, and
// "SRC\LIB" becomes a path that matches src/lib, taking x.c with it. With kPosixRules the second
// has no '/', so it is compared with names and matches none of them.
TEST(EntryFilter, DosRulesIgnoreCaseAndTakeBackslashes) {
  EXPECT_EQ(kept(kDosRules, {"*.o", "SRC\\LIB"}, {}),
            "build main.c .git README src src/build src/util.c doc doc/build doc/guide.txt");
  EXPECT_EQ(
      kept(kPosixRules, {"*.o", "SRC\\LIB"}, {}),
      "build main.c Main.O .git README src src/build src/util.c src/lib src/lib/x.c doc doc/build "
      "doc/guide.txt");
}

// The expected text is only the start of the message, hence the substr() below. "//" is refused as
// naming nothing, because its slashes are stripped as trailing ones before the search for an empty
// component.
TEST(EntryFilter, RefusedPatternsAddNothing) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "it names nothing"},     {"/", "it names nothing"},
      {"//", "it names nothing"},   {"a//b", "it holds an empty component"},
      {"[abc", "a '[' has no ']'"}, {"x\\", "a '\\' ends it"},
  };
  for (const auto& [pattern, error] : rows) {
    EntryFilter filter;
    const std::string got = filter.add(kPosixRules, pattern, false);
    EXPECT_EQ(got.substr(0, std::string(error).size()), error) << pattern;
    EXPECT_TRUE(filter.empty()) << pattern;
  }
}

}  // namespace
}  // namespace tavorin
