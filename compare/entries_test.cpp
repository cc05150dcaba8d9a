/*
 * Checks directory reading, name filtering and the entry list's memory against a fake host, under
 * DOS and POSIX rules. A typical test builds a Reading, adds files to its host, may arrange for a
 * service to fail at a given call, then reads and compares the names, troubles, call counts or
 * live blocks. read can be repeated on one Reading because it frees the earlier list first;
 * read_path does not, so the tests call it once per Reading. A memory failure goes through fatal,
 * which surfaces here as a FakeExit exception.
 */
#include "compare/entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/testing/fake_host.h"
#include "kernel/run.h"

namespace tavorin {
namespace {

using Service = FakeHost::Service;

// A run on a fake host under one rule set, with the list it reads.
class Reading {
 public:
  explicit Reading(const Rules& rules) : host(rules), run(host) { run.program_name = "tav"; }

  // Reads path afresh and returns the names in list order, copied into strings so that they
  // outlive the list the next call frees.
  std::vector<std::string> read(std::string path, const std::vector<const char*>& patterns = {}) {
    std::vector<char*> names;
    for (const char* p : patterns) names.push_back(const_cast<char*>(p));
    // The pattern array carries no count; a null pointer marks its end.
    names.push_back(nullptr);
    PatternList list = make_pattern_list(run.rules, names.data());
    free_entry_list(host, entries);
    troubles.clear();
    ReadChoices choices;
    // No patterns means a null pointer, not an empty list: an empty list matches nothing, so it
    // would filter out every name.
    choices.patterns = patterns.empty() ? nullptr : &list;
    // The opened directory is a temporary that lives until read_directory returns, which is as
    // long as the raw pointer is needed.
    if (const char* failure = read_directory(host, run.rules, times,
                                             host.open_directory(nullptr, path, nullptr).get(),
                                             choices, entries, troubles))
      fatal(run, failure);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < entries.count; ++i) out.emplace_back(entries.name(i));
    return out;
  }

  // Reads the directory at path into entries (unfiltered unless choices say otherwise); a
  // memory failure ends the run with its site's message, as the walk ends it.
  void read_path(const std::string& path, const ReadChoices& choices = {}) {
    if (const char* failure = read_directory(host, run.rules, times,
                                             host.open_directory(nullptr, path, nullptr).get(),
                                             choices, entries, troubles))
      fatal(run, failure);
  }

  // A missing name throws, so that a test stops there instead of checking the fields of some
  // default record.
  DirEntry entry(std::string_view name) const {
    for (std::size_t i = 0; i < entries.count; ++i)
      if (entries.name(i) == name) return entries.entry(i);
    throw std::runtime_error("no entry " + std::string(name));
  }

  // Must stay declared before run, which is constructed from it: members are initialised in
  // declaration order.
  FakeHost host;
  Run run;
  TimeStampCache times;
  EntryList entries;
  std::vector<ReadTrouble> troubles;
};

using Names = std::vector<std::string>;

// Every entry but "." and ".." is listed, names that begin with a dot as much as hidden and
// system ones; a volume label is not.
TEST(ReadDirectory, FoldsNamesAndLeavesOutOnlyDotAndDotDotAndVolumeLabels) {
  Reading r(kDosRules);
  r.host.add_file("c:/d/README.TXT");
  r.host.add_file("c:/d/.profile");
  r.host.add_file("c:/d/IO.SYS", "", kAttrHidden | kAttrSystem);
  r.host.add_dir("c:/d/SUB");
  r.host.add_dir("c:/d/.git");
  r.host.add_file("c:/d/..x");
  r.host.add_volume_label("c:/d", "DISK1");
  // Folding is to lower case, and the order is that of the folded names: '.' sorts before the
  // letters, so "..x" comes before ".git".
  EXPECT_EQ(r.read("c:/d"), (Names{"..x", ".git", ".profile", "io.sys", "readme.txt", "sub"}));

  Reading p(kPosixRules);
  for (const char* name : {".env", "...", ".Git", "a"}) p.host.add_file(std::string("/d/") + name);
  p.host.add_dir("/d/.cache");
  // Without folding, capitals sort before small letters, which puts ".Git" ahead of ".cache".
  EXPECT_EQ(p.read("/d"), (Names{"...", ".Git", ".cache", ".env", "a"}));
}

// An entry whose status cannot be had is left out with its reason; a search that fails ends
// the list with the directory's; a resource that runs out ends the reading at once.
TEST(ReadDirectory, WhatCannotBeReadIsHandedBackBesideTheList) {
  Reading r(kPosixRules);
  for (const char* name : {"a", "b", "c", "d"}) r.host.add_file(std::string("/d/") + name);
  r.host.set_status_failure("/d/b", EIO);
  auto troubles = [&] {
    std::string text;
    for (const ReadTrouble& t : r.troubles) text += "[" + t.name + ": " + t.error.reason + "]";
    return text;
  };
  EXPECT_EQ(r.read("/d"), (Names{"a", "c", "d"}));
  EXPECT_EQ(troubles(), "[b: Input/output error]");
  // An I/O error on one entry is not a shortage of resources, so the reading went on past b to c
  // and d.
  EXPECT_FALSE(starved(r.troubles));

  // The count starts afresh here, whatever the first read used. "." comes from find-first, then
  // "..", a and b from three find-nexts; the fourth fails before c. The directory's own trouble
  // carries an empty name.
  r.host.fail(Service::FindNext, 4, false, EACCES);
  EXPECT_EQ(r.read("/d"), (Names{"a"}));
  EXPECT_EQ(troubles(), "[b: Input/output error][: Permission denied]");

  r.host.fail(Service::FindFirst, 1, false, EMFILE);
  EXPECT_EQ(r.read("/d"), Names{});
  EXPECT_EQ(troubles(), "[: Too many open files]");
  EXPECT_TRUE(starved(r.troubles));

  // Running out of memory on c stops the reading there: d is not listed although nothing is wrong
  // with it, while a, read before, is kept.
  r.host.set_status_failure("/d/c", ENOMEM);
  EXPECT_EQ(r.read("/d"), (Names{"a"}));
  EXPECT_EQ(troubles(), "[b: Input/output error][c: Cannot allocate memory]");
  EXPECT_TRUE(starved(r.troubles));
}

TEST(ReadDirectory, RecordFields) {
  Reading r(kDosRules);
  // The last two arguments are a packed DOS time and date: the hour starts at bit 11, the years
  // since 1980 at bit 9 and the month at bit 5, so 13, 3 and 5 give 5 March 1993.
  r.host.add_file("c:/d/plain", "12345", 0, 8 << 11, (13 << 9) | (3 << 5) | 5);
  r.host.add_file("c:/d/ro", "", kAttrReadOnly);
  r.host.add_dir("c:/d/sub");
  r.host.add_dir("c:/d/rosub", kAttrDirectory | kAttrReadOnly);
  r.host.add_file("c:/d/late", "", 0, 0, 0x21, std::int64_t{5} << 32);
  // Past what 32 bits hold, signed or unsigned, as is the size of 5 << 32 above; a narrower field
  // anywhere on the way would cut either one.
  r.host.set_full_time("c:/d/late", 5000000000);
  r.read("c:/d");

  const DirEntry plain = r.entry("plain");
  // Mode bits: 0x8000 is a regular file, 0x4000 a directory, 0x0100 read and 0x0080 write
  // permission for the owner. The read-only attribute takes away 0x0080, hence 0x8100 and 0x4100
  // below.
  EXPECT_EQ(plain.mode, 0x8180);
  EXPECT_EQ(plain.size, 5);
  EXPECT_EQ(plain.time_stamp, 731318400);  // 1993-03-05 08:00:00 in the fake's local time
  EXPECT_EQ(plain.name_length, 5u);
  EXPECT_EQ(r.entry("ro").mode, 0x8100);
  EXPECT_EQ(r.entry("sub").mode, 0x4180);
  EXPECT_EQ(r.entry("rosub").mode, 0x4100);
  EXPECT_TRUE(entry_is_directory(r.entry("sub")));
  EXPECT_FALSE(entry_is_directory(plain));
  const DirEntry late = r.entry("late");
  EXPECT_EQ(late.size, std::int64_t{5} << 32);
  EXPECT_EQ(late.time_stamp, 5000000000);
  FileStatus status;
  ASSERT_TRUE(r.host.file_status("c:/d/sub", status));
  // The identity in a listing must equal the one file_status gives: the look-ahead's loop test
  // compares listed sub-directories with top directories identified through file_status.
  EXPECT_EQ(r.entry("sub").id, status.id);
}

// Names are folded before they are ordered: '_' (0x5F) sorts before 'm' (0x6D) but after 'M'
// (0x4D), so "read_me" precedes "readme" only in lower case. Compared as signed bytes, 0x82 and
// 0x83 would be negative and come first.
TEST(ReadDirectory, OrderIsByUnsignedBytesPrefixFirst) {
  Reading r(kDosRules);
  for (const char* name :
       {"README", "\x83\x41.TXT", "A\x82\xA0", "ABC.TXT", "READ_ME", "AB", "ABC"})
    r.host.add_file(std::string("c:/d/") + name);
  // Shift-JIS characters sort after ASCII at the same position; their trail bytes, even in
  // the range of 'A' to 'Z', are not folded.
  EXPECT_EQ(r.read("c:/d"),
            (Names{"ab", "abc", "abc.txt", "a\x82\xA0", "read_me", "readme", "\x83\x41.txt"}));
}

// Patterns drop directories that do not match as well as files: SRC is missing from the first
// result. The walk therefore passes them for the top pair alone; below it, read_side sets none.
TEST(ReadDirectory, PatternsFilterFilesAndDirectories) {
  Reading r(kDosRules);
  r.host.add_file("c:/d/MAIN.C");
  r.host.add_file("c:/d/MAIN.OBJ");
  r.host.add_dir("c:/d/SRC");
  EXPECT_EQ(r.read("c:/d", {"Main.C"}), (Names{"main.c"}));
  EXPECT_EQ(r.read("c:/d", {"x.c", "src"}), (Names{"src"}));
}

TEST(ReadDirectory, PosixKeepsNamesAsOnDiskAndFiltersByExactName) {
  Reading r(kPosixRules);
  for (const char* name : {"README.TXT", "Main.C", "main.c", "a"})
    r.host.add_file(std::string("/d/") + name);
  EXPECT_EQ(r.read("/d"), (Names{"Main.C", "README.TXT", "a", "main.c"}));
  EXPECT_EQ(r.read("/d", {"Main.C"}), (Names{"Main.C"}));
  EXPECT_EQ(r.read("/d", {"MAIN.C"}), (Names{}));
}

TEST(ReadDirectory, SearchPatternAndPathRestored) {
  struct Row {
    const Rules& rules;
    const char* path;
    const char* searched;
  };
  // A separator is added unless the path already ends in one. Under DOS rules "a:" gets none
  // either, because "a:/" would name the drive's root instead of its current directory. Under
  // POSIX rules the colon and the backslash are ordinary characters, so both paths get a slash.
  const Row rows[] = {
      {kDosRules, "a:", "a:*.*"},
      {kDosRules, "a:/", "a:/*.*"},
      {kDosRules, "a:\\", "a:\\*.*"},
      {kDosRules, "work", "work/*.*"},
      {kDosRules, "c:/x\\", "c:/x\\*.*"},
      {kDosRules, "\x95\x5C", "\x95\x5C/*.*"},  // the 0x5C is a trail byte, not a separator
      {kPosixRules, "/", "/*.*"},
      {kPosixRules, "a:", "a:/*.*"},
      {kPosixRules, "x\\", "x\\/*.*"},
  };
  for (const Row& row : rows) {
    Reading r(row.rules);
    // "a:" alone stands for the current directory of that drive, so the fake needs one set for it.
    r.host.set_current_dir(1, "A:\\");
    r.host.add_file("a:/f");
    r.host.add_dir(row.path);
    r.read_path(row.path);
    ASSERT_EQ(r.host.searches.size(), 1u);
    EXPECT_EQ(r.host.searches[0], row.searched) << row.rules.name << " " << row.path;
  }
}

TEST(ReadDirectory, FailedSearchGivesEmptyList) {
  Reading r(kDosRules);
  r.host.add_file("c:/d/a");
  r.host.fail(Service::FindFirst);
  // Returns without calling fatal: a failed search is a trouble, not a memory failure, and it
  // leaves no block allocated.
  r.read_path("c:/d");
  EXPECT_EQ(r.entries.count, 0u);
  EXPECT_EQ(r.entries.order, nullptr);
  EXPECT_EQ(r.host.live_blocks(), 0u);
}

TEST(ReadDirectory, FindNextFailureKeepsWhatWasReadSorted) {
  Reading r(kDosRules);
  // Added in descending order, so that c, d, e in the result shows the partial list was still
  // sorted after the failure.
  for (const char* name : {"E", "D", "C", "B", "A"}) r.host.add_file(std::string("c:/d/") + name);
  // Delivered: ".", "..", E, D, C; the fifth find-next fails.
  r.host.fail(Service::FindNext, 5);
  r.read_path("c:/d");
  ASSERT_EQ(r.entries.count, 3u);
  EXPECT_EQ(r.entries.name(0), "c");
  EXPECT_EQ(r.entries.name(2), "e");
}

TEST(ReadDirectory, EachAllocationSiteHasItsMessage) {
  struct Row {
    Service service;
    int nth;
    int files;
    const char* err;
  };
  // The order array, the arena's list of blocks, its first block; the array enlarged when a
  // second batch of 1,024 names is appended, and the second block then.
  const Row rows[] = {
      {Service::Allocate, 1, 1, "tav: memOry exhausted.\n"},
      {Service::Allocate, 2, 1, "tav: memorY exhausted.\n"},
      {Service::Allocate, 3, 1, "tav: memorY exhausted.\n"},
      {Service::Reallocate, 1, 1105, "tav: memoRy exhausted.\n"},
      {Service::Allocate, 4, 1025, "tav: memorY exhausted.\n"},
  };
  for (const Row& row : rows) {
    Reading r(kDosRules);
    for (int i = 0; i < row.files; ++i) r.host.add_file("c:/d/f" + std::to_string(i));
    r.host.fail(row.service, row.nth);
    try {
      r.read_path("c:/d");
      // Reached when the read returns normally, that is, when the chosen call never came; a change
      // in the number or order of allocations shows up here.
      ADD_FAILURE() << row.err << " not reached";
    } catch (const FakeExit& e) {
      EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(r.host.err, row.err);
    // The whole message goes out in a single write.
    EXPECT_EQ(r.host.err_writes.size(), 1u);
  }
}

// The order array takes 80 slots at a time, enlarged once for each later batch of names.
TEST(ReadDirectory, ArrayGrowsBy80) {
  struct Row {
    int files;
    std::size_t capacity;
    int reallocations;
  };
  // 81 names arrive in one batch, so 160 slots are taken at once without reallocating. 1,105 come
  // in two: 1,040 slots for the first 1,024 names, then one enlargement to 1,120.
  for (const Row& row : {Row{80, 80, 0}, Row{81, 160, 0}, Row{1105, 1120, 1}}) {
    Reading r(kDosRules);
    for (int i = 0; i < row.files; ++i) r.host.add_file("c:/d/f" + std::to_string(i));
    r.read("c:/d");
    EXPECT_EQ(r.entries.count, static_cast<std::size_t>(row.files));
    EXPECT_EQ(r.entries.capacity, row.capacity) << row.files;
    EXPECT_EQ(r.host.calls(Service::Reallocate), row.reallocations) << row.files;
  }
}

TEST(ReadDirectory, MoreEntriesThanA16BitCountHolds) {
  Reading r(kPosixRules);
  const int files = 70000;
  // Added in descending order so that sorting has work to do. Starting at 100000 gives the numbers
  // equal width, which makes byte order the same as numeric order. A 16-bit count would wrap to
  // 4,464.
  for (int i = files - 1; i >= 0; --i) r.host.add_file("/d/f" + std::to_string(100000 + i));
  Names names = r.read("/d");
  ASSERT_EQ(names.size(), static_cast<std::size_t>(files));
  EXPECT_EQ(names.front(), "f100000");
  EXPECT_EQ(names.back(), "f169999");
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Capacity grows by 80 up to 16,320, then by half: 16,320 gives 24,480 and that gives 36,720.
// Growth by a factor keeps the number of reallocations small for very large directories.
TEST(NextCapacity, LinearUpTo16BitSizeThenGeometric) {
  EXPECT_EQ(next_capacity(0), 80u);
  EXPECT_EQ(next_capacity(80), 160u);
  EXPECT_EQ(next_capacity(16240), 16320u);
  EXPECT_EQ(next_capacity(16320), 24480u);
  EXPECT_EQ(next_capacity(24480), 36720u);
}

TEST(FreeEntryList, ReleasesEverything) {
  Reading r(kDosRules);
  r.host.add_dir("c:/empty");
  r.host.add_file("c:/d/a");
  r.host.add_file("c:/d/b");
  r.read("c:/empty");
  EXPECT_EQ(r.entries.count, 0u);
  // An empty directory allocates no order array, so a null order goes with a count of zero.
  EXPECT_EQ(r.entries.order, nullptr);
  r.read("c:/d");
  // The three blocks are the order array, the arena's list of blocks and its first block, the same
  // sites that EachAllocationSiteHasItsMessage makes fail.
  EXPECT_EQ(r.host.live_blocks(), 3u);
  free_entry_list(r.host, r.entries);
  EXPECT_EQ(r.host.live_blocks(), 0u);
  EXPECT_EQ(r.entries.count, 0u);
}

TEST(MatchesPatternList, DosIgnoresAsciiCaseOnly) {
  // Writable arrays rather than literals, because the pattern array is made of char*, like a
  // program's arguments.
  char a[] = "Main.C", b[] = "\x83\x41", c[] = "x";
  char* names[] = {a, b, c, nullptr};
  const PatternList list = make_pattern_list(kDosRules, names);
  EXPECT_TRUE(matches_pattern_list(kDosRules, "MAIN.c", list));
  EXPECT_TRUE(matches_pattern_list(kDosRules, "\x83\x41", list));
  EXPECT_FALSE(matches_pattern_list(kDosRules, "\x83\x61", list));  // a trail byte is not a letter
  // The whole name has to match; being the beginning of "Main.C" is not enough.
  EXPECT_FALSE(matches_pattern_list(kDosRules, "main", list));
  const PatternList exact = make_pattern_list(kPosixRules, names);
  EXPECT_FALSE(matches_pattern_list(kPosixRules, "main.c", exact));
  EXPECT_TRUE(matches_pattern_list(kPosixRules, "Main.C", exact));
  char* none[] = {nullptr};
  // An empty list matches no name, which is why callers that want no filtering pass a null pointer
  // instead.
  EXPECT_FALSE(matches_pattern_list(kDosRules, "x", make_pattern_list(kDosRules, none)));
}

}  // namespace
}  // namespace tavorin
