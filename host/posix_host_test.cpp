// Tests of the POSIX host on real temporary directories.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "argexpand/split.h"
#include "host/host.h"
#include "host/local_time.h"
#include "tests/e2e_support.h"

namespace tavorin {
namespace {

using e2e::TempDir;

// Keeps the current directory and returns to it at the end.
class SavedCwd {
 public:
  // The directory is held as an open descriptor, not as a path, so the way back does not depend on
  // the length of its name. O_CLOEXEC keeps the descriptor out of programs a test starts.
  SavedCwd() : fd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~SavedCwd() {
    // Later tests that use relative names would run in the wrong place, so a failed return is
    // recorded as a test failure instead of passing unnoticed.
    if (fchdir(fd_) != 0) ADD_FAILURE() << "cannot return to the current directory";
    close(fd_);
  }

 private:
  int fd_;
};

// Sets TZ for the scope of a test and restores the old value afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const std::string& zone) {
    // The value is copied at once, because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone.c_str(), 1);
    // The C library rereads TZ here; localtime_r is not required to do so by itself.
    tzset();
  }
  ~ScopedTz() {
    // An unset TZ and an empty one are different states, so a variable that did not exist before
    // is removed, not set to an empty string.
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Creates or empties the file. A failed ASSERT in here returns from this helper only, so the
// calling test is marked failed but runs on.
void make_file(const std::string& path, const std::string& contents) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
  close(fd);
}

// A file that cannot be opened reads as an empty string, just like an empty file, so a comparison
// with "" does not prove that the file exists.
std::string file_contents(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  ssize_t n;
  while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  if (fd >= 0) close(fd);
  return out;
}

// The first timespec is the access time, left alone by UTIME_OMIT; the second is the modification
// time, set to a whole second with no fraction. With flags 0 a symbolic link is followed.
void set_mtime(const std::string& path, std::int64_t seconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The argument array is static so that its pointers stay valid for as long as any host made from
// it lives. The trailing null is not counted in the argument count of 1.
std::unique_ptr<Host> plain_host() {
  static char name[] = "tavorin";
  static char* argv[] = {name, nullptr};
  return make_native_host(1, argv);
}

// Every entry a search delivers, by name; empty when find_first gives no search.
std::map<std::string, FindRecord> find_all(Host& host, const std::string& pattern,
                                           std::uint8_t mask) {
  std::map<std::string, FindRecord> found;
  FindRecord r;
  auto search = host.find_first(pattern, mask, r);
  if (!search) return found;
  // find_first has already filled r with the first entry, so it is stored before find_next is
  // asked for another; a plain while loop would lose it.
  do found[r.name] = r;
  while (host.find_next(*search, r, nullptr));
  return found;
}

// Drops the records, so that a test can compare just which names were delivered.
std::set<std::string> names_of(const std::map<std::string, FindRecord>& found) {
  std::set<std::string> names;
  for (const auto& [name, r] : found) names.insert(name);
  return names;
}

// The words the program's own argument splitter makes of a command tail, a wildcard word marked.
std::vector<std::string> split_tail(const std::string& tail) {
  // The mark makes an expandable word differ from the plain argument it came from. A tail that
  // forgets to quote "*.c" thus fails the comparison even though the letters agree.
  std::vector<std::string> words;
  for (const Word& w : split_words(kPosixRules, tail))
    words.push_back(w.wildcard ? "(wildcard) " + w.literal : w.literal);
  return words;
}

// The command tail the POSIX host writes for a program started with args.
std::string tail_for(const std::vector<std::string>& args) {
  std::vector<std::string> storage = {"tavorin"};
  storage.insert(storage.end(), args.begin(), args.end());
  // The pointers are taken only once storage has its final size. Growing the vector afterwards
  // could move the strings and leave these pointers dangling.
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The temporary host lives until the end of this statement, and storage outlives it, so the
  // arguments are still there when the tail is written.
  return make_native_host(static_cast<int>(storage.size()), argv.data())->command_tail();
}

TEST(PosixHostFind, MaskSelectsDirectoriesAndHiddenNames) {
  TempDir tmp;
  make_file(tmp / "a.txt", "hello");
  make_file(tmp / ".hidden", "");
  make_file(tmp / "ro", "");
  // Without write permission the file is to show as read-only. Unlike directories and hidden
  // names, it is still expected under mask 0.
  ASSERT_EQ(chmod((tmp / "ro").c_str(), 0444), 0);
  ASSERT_EQ(mkdir((tmp / "sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp / ".hsub").c_str(), 0755), 0);
  auto host = plain_host();

  // Directories and hidden names are extras that appear when their bit is in the mask; ordinary
  // files come with each of these masks. An entry that is both needs both bits: .hsub is absent
  // under the directory bit alone and under the hidden bit alone, and present in the last case.
  const struct {
    std::uint8_t mask;
    std::set<std::string> names;
  } cases[] = {
      {0, {"a.txt", "ro"}},
      {kAttrDirectory, {".", "..", "a.txt", "ro", "sub"}},
      {kAttrHidden, {".hidden", "a.txt", "ro"}},
      {kAttrDirectory | kAttrHidden | kAttrSystem | kAttrReadOnly,
       {".", "..", ".hidden", ".hsub", "a.txt", "ro", "sub"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names_of(find_all(*host, tmp / "*.*", c.mask)), c.names) << int(c.mask);

  auto all = find_all(*host, tmp / "*.*", 0x17);
  const std::map<std::string, std::uint8_t> attributes = {
      {".", kAttrDirectory},
      {"..", kAttrDirectory},
      {".hidden", kAttrHidden},
      {".hsub", kAttrDirectory | kAttrHidden},
      {"a.txt", 0},
      {"ro", kAttrReadOnly},
      {"sub", kAttrDirectory},
  };
  for (const auto& [name, attr] : attributes) EXPECT_EQ(int(all[name].attributes), attr) << name;
  EXPECT_EQ(all["a.txt"].size, 5);
  // A directory's size is given as 0, whatever stat reports for it.
  EXPECT_EQ(all["sub"].size, 0);
  struct stat st;
  ASSERT_EQ(stat((tmp / "sub").c_str(), &st), 0);
  // The identity is made of the device and inode numbers, so it can be checked against a direct
  // stat of the same path.
  EXPECT_EQ(all["sub"].id, (FileId{static_cast<std::uint64_t>(st.st_dev),
                                   static_cast<std::uint64_t>(st.st_ino), true}));
}

TEST(PosixHostFind, NamePatterns) {
  TempDir tmp;
  for (const char* name : {"a.txt", "b.txt", "ab", "abc.c", "A.TXT"}) make_file(tmp / name, "");
  // The name matches "a*" and "a*.*", but mask 0 leaves directories out, so it must not turn up in
  // the results below.
  ASSERT_EQ(mkdir((tmp / "a.dir").c_str(), 0755), 0);
  auto host = plain_host();

  const std::set<std::string> every = {"a.txt", "b.txt", "ab", "abc.c", "A.TXT"};
  // Matching is case-sensitive: "a.txt" does not find A.TXT. "*.*" and "a*.*" also match names
  // without a dot, such as ab, while "a?" needs exactly two characters and so finds ab but not
  // abc.c.
  const struct {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"a.txt", {"a.txt"}},
      {"A.TXT", {"A.TXT"}},
      {"?.txt", {"a.txt", "b.txt"}},
      {"a?", {"ab"}},
      {"*.*", every},
      {"*", every},
      {"a*", {"a.txt", "ab", "abc.c"}},
      {"a*.*", {"a.txt", "ab", "abc.c"}},
      {"*.c", {"abc.c"}},
      {"zzz", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names_of(find_all(*host, tmp / c.pattern, 0)), c.names) << c.pattern;

  FindRecord r;
  // No match, a missing directory and a plain file used as a directory all give a null search, not
  // one that is merely empty.
  EXPECT_EQ(host->find_first(tmp / "zzz", 0x17, r), nullptr);
  EXPECT_EQ(host->find_first(tmp / "missing/*.*", 0x17, r), nullptr);
  EXPECT_EQ(host->find_first(tmp / "a.txt/*.*", 0x17, r), nullptr);

  {
    // The inner block returns to the old directory before the rest of the test runs. A pattern
    // without a slash is looked up in the current directory.
    SavedCwd cwd;
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    EXPECT_EQ(names_of(find_all(*host, "*.txt", 0)), (std::set<std::string>{"a.txt", "b.txt"}));
  }
  // Takes the first component of the temporary path: for "/tmp/abc" the next slash is at 4, so
  // substr(1, 3) gives "tmp". That name must be among the entries of the root.
  std::string top = tmp.path().substr(1, tmp.path().find('/', 1) - 1);
  auto root = names_of(find_all(*host, "/*", kAttrDirectory));
  for (const std::string& name : {std::string("."), std::string(".."), top})
    EXPECT_TRUE(root.count(name)) << name;
}

TEST(PosixHostFind, SymbolicLinksDescribeTheirTargets) {
  TempDir tmp;
  make_file(tmp / "file", "12345");
  ASSERT_EQ(mkdir((tmp / "dir").c_str(), 0755), 0);
  // Link targets are relative and resolve from the directory that holds the link, so they work
  // whatever the current directory is.
  ASSERT_EQ(symlink("file", (tmp / "to_file").c_str()), 0);
  ASSERT_EQ(symlink("dir", (tmp / "to_dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tmp / "dangling").c_str()), 0);
  // A link to itself can never be resolved. The search is expected to fall back to the link, with
  // size 4 for the target text "loop".
  ASSERT_EQ(symlink("loop", (tmp / "loop").c_str()), 0);
  auto host = plain_host();
  auto all = find_all(*host, tmp / "*.*", 0x17);

  // With follow the identity is that of the target, as stat gives it; without it, that of the link
  // itself, as lstat gives it. The two kinds of links below need one each.
  auto id_of = [](const std::string& path, bool follow) {
    struct stat st;
    EXPECT_EQ(follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  true};
  };
  EXPECT_EQ(all["to_file"].attributes, 0);
  EXPECT_EQ(all["to_file"].size, 5);
  EXPECT_EQ(all["to_file"].id, id_of(tmp / "file", true));
  EXPECT_EQ(all["to_dir"].attributes, kAttrDirectory);
  EXPECT_EQ(all["to_dir"].size, 0);
  EXPECT_EQ(all["to_dir"].id, id_of(tmp / "dir", true));
  EXPECT_EQ(all["dangling"].attributes, 0);
  EXPECT_EQ(all["dangling"].size, 7);  // the link itself: the length of its target
  EXPECT_EQ(all["dangling"].id, id_of(tmp / "dangling", false));
  EXPECT_EQ(all["loop"].size, 4);
  EXPECT_EQ(all["loop"].id, id_of(tmp / "loop", false));

  FileStatus status;
  // Unlike a search, which delivers a dangling link as an entry of its own, file_status fails when
  // the target is missing.
  ASSERT_TRUE(host->file_status(tmp / "to_dir", status));
  EXPECT_TRUE(status.is_directory);
  EXPECT_FALSE(host->file_status(tmp / "dangling", status));
  // The existence test follows links too, so an operand that is a dangling link names nothing.
  EXPECT_FALSE(host->exists(tmp / "dangling"));
  EXPECT_FALSE(host->exists(tmp / "loop"));
  EXPECT_FALSE(host->exists(tmp / "nowhere"));
  EXPECT_TRUE(host->exists(tmp / "to_dir"));
}

// The time a search gives for a file of modification time t.
std::int64_t found_time(Host& host, const std::string& path, std::int64_t t) {
  set_mtime(path, t);
  FindRecord r;
  // A path without wildcards serves as a pattern that matches just that one file, and mask 0 is
  // enough for an ordinary one.
  auto search = host.find_first(path, 0, r);
  EXPECT_NE(search, nullptr) << path;
  EXPECT_TRUE(r.has_full_time);
  return r.full_time;
}

// A search gives the modification time in whole seconds as it is, odd or even, of any year and
// in any zone: the walk, not the host, decides which times count as the same.
TEST(PosixHostTime, WholeSecondsOfAnyYearInEveryZone) {
  const std::int64_t times[] = {
      -2147483648,              // 1901-12-13 20:45:52, the earliest many file systems keep
      -31535999,                // 1969-01-01 00:00:01
      -1,                       // 1969-12-31 23:59:59
      0,           315532799,   // 1979-12-31 23:59:59
      315532800,   315532801,   // 1980-01-01 00:00:01
      951831917,                // 2000-02-29 13:45:17
      2147483647,  2147483648,  // either side of 2038-01-19 03:14:08
      4354819199,               // 2107-12-31 23:59:59
      4354819201,               // 2108-01-01 00:00:01
      7258118401,               // 2200
  };
  for (const char* zone : {"UTC0", "Europe/Berlin", "Australia/Lord_Howe"}) {
    // The zone is set before the host is made and stays in force for the searches. The expected
    // value is t itself in each zone, so any local-time conversion that leaked into the result
    // would show.
    ScopedTz tz(zone);
    TempDir tmp;
    make_file(tmp / "f", "");
    auto host = plain_host();
    for (std::int64_t t : times) EXPECT_EQ(found_time(*host, tmp / "f", t), t) << zone << " " << t;
  }
}

// Instants in year where the daylight-saving flag of local time changes.
std::vector<std::int64_t> transitions(int year) {
  // Scans the year hour by hour for a change of the flag, then bisects the hour in which it
  // happened. The zone is whatever TZ holds at the time of the call, so the caller sets it first.
  std::tm start{};
  start.tm_year = year - 1900;
  // Days of the month count from 1; the 0 left by the initialiser would mean the last day of the
  // previous month.
  start.tm_mday = 1;
  // timegm reads the fields as UTC, so the scan starts at the same instant in each zone.
  std::int64_t from = timegm(&start);
  auto dst = [](std::int64_t t) {
    std::time_t v = static_cast<std::time_t>(t);
    std::tm tm;
    localtime_r(&v, &tm);
    return tm.tm_isdst;
  };
  std::vector<std::int64_t> found;
  // 366 days cover a leap year; in other years the scan runs one day into the next.
  for (std::int64_t t = from; t < from + 366 * 86400; t += 3600) {
    if (dst(t) == dst(t + 3600)) continue;
    std::int64_t lo = t, hi = t + 3600;  // dst(lo) != dst(hi): narrow to the first changed second
    // lo keeps the old flag and hi the new one until they are neighbours. For Berlin in March
    // 2023, t is 1679788800 and hi 1679792400; each midpoint still has the old flag, so lo climbs
    // to 1679792399 and hi, 01:00 UTC, is the answer.
    while (hi - lo > 1) {
      std::int64_t mid = lo + (hi - lo) / 2;
      (dst(mid) == dst(lo) ? lo : hi) = mid;
    }
    found.push_back(hi);
  }
  return found;
}

// Year, month, day, hour, minute and second of t in local time.
std::vector<int> local_fields(std::int64_t t) {
  std::time_t value = static_cast<std::time_t>(t);
  std::tm tm;
  // A time whose year does not fit the fields gives an empty vector.
  if (!localtime_r(&value, &tm)) return {};
  // The daylight-saving flag is left out on purpose: both instances of a repeated hour then
  // compare equal.
  return {tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// make_time without a daylight-saving request agrees with mktime: every local time converts to
// an instant that reads back as the same local time (either instance of a repeated hour), and
// a local time skipped by a change of offset gives what mktime gives.
TEST(PosixHostTime, MakeTimeAgreesWithMktime) {
  int zones_tried = 0;
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC"}) {
    // Zones whose data is not installed are passed over, since the C library could otherwise treat
    // the name as UTC without any error and the test would prove nothing about them.
    if (access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) != 0) continue;
    ++zones_tried;
    ScopedTz tz(zone);
    auto host = plain_host();
    // Around each change, times from two hours before to two hours after are sampled. The step of
    // 599 seconds does not divide an hour, so minutes and seconds vary. UTC has no changes and
    // relies on the random times alone.
    std::vector<std::int64_t> times;
    for (int year : {1981, 2007, 2023, 2099})
      for (std::int64_t at : transitions(year))
        for (std::int64_t d = -7200; d <= 7200; d += 599) times.push_back(at + d);
    // The fixed seed repeats the same times on each run, so a failure can be reproduced.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> any(315532800, 4354819199);  // 1980 to 2107
    for (int i = 0; i < 300; ++i) times.push_back(any(random));

    for (std::int64_t t : times) {
      std::time_t value = static_cast<std::time_t>(t);
      std::tm tm;
      ASSERT_TRUE(localtime_r(&value, &tm));
      LocalTime local = from_tm(tm);
      // -1 leaves the choice of daylight-saving time to the conversion. Keeping the flag from
      // localtime_r would give away which instance of a repeated hour was meant.
      local.is_dst = -1;
      std::optional<std::int64_t> made = host->make_time(local);
      ASSERT_TRUE(made) << zone << " " << t;
      // Local readings are compared, not instants: in the hour repeated in autumn, the result may
      // lie an hour away from t and still be right.
      EXPECT_EQ(local_fields(*made), local_fields(t)) << zone << " " << t;

      // The same fields, and the fields an hour on written as minutes past 59: mktime's answer,
      // or the other instance of the same repeated local time.
      for (int shift : {0, 60}) {
        // The shift also reaches local times that do not exist. In Berlin on 2023-03-26, 01:30
        // with 60 added is minute 90 of hour 1, that is 02:30, which the clocks skipped that day.
        LocalTime odd = local;
        odd.minute += shift;
        // mktime rewrites the structure it is given, so it works on a separate copy and the host
        // still receives the fields unnormalised.
        std::tm expected = to_tm(odd);
        const std::int64_t want = std::mktime(&expected);
        std::optional<std::int64_t> got = host->make_time(odd);
        ASSERT_TRUE(got);
        // A different instant is accepted only when it reads as the same local time as mktime's
        // answer.
        if (*got != want) {
          EXPECT_EQ(local_fields(*got), local_fields(want)) << zone << " " << t << " " << shift;
        }
      }
    }
  }
  // With no zone tried, the loop checked nothing, so the test reports itself as skipped, not
  // passed.
  if (zones_tried == 0) GTEST_SKIP() << "no time zone data";
}

TEST(PosixHostTime, MakeTimeAndLocalTime) {
  {
    // The rule is spelled out in TZ itself, so this test needs no installed zone data: one hour
    // ahead of UTC, with summer time from the last Sunday of March to the last Sunday of October.
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    auto host = plain_host();
    // The fields run second, minute, hour, day, month, year, flag. Months count from 0 and years
    // from 1900, so 10 and 123 in the first row mean November 2023.
    const struct {
      std::int64_t t;
      LocalTime local;
    } cases[] = {
        {1700000000, {20, 13, 23, 14, 10, 123, 0}},  // 2023-11-14 23:13:20 CET
        {1688169600, {0, 0, 2, 1, 6, 123, 1}},       // 2023-07-01 02:00:00 CEST
    };
    for (const auto& c : cases) {
      auto local = host->local_time(c.t);
      ASSERT_TRUE(local) << c.t;
      EXPECT_EQ(std::vector<int>({local->second, local->minute, local->hour, local->day,
                                  local->month, local->year, local->is_dst}),
                std::vector<int>({c.local.second, c.local.minute, c.local.hour, c.local.day,
                                  c.local.month, c.local.year, c.local.is_dst}))
          << c.t;
      LocalTime undecided = c.local;
      undecided.is_dst = -1;
      EXPECT_EQ(host->make_time(undecided), c.t);
    }
    // Out-of-range fields are normalised: month 12 is January of the next year, day 0 the
    // last day of the month before.
    EXPECT_EQ(host->make_time({0, 0, 12, 1, 12, 123, -1}), 1704106800);  // 2024-01-01 12:00
    EXPECT_EQ(host->make_time({0, 0, 12, 0, 0, 124, -1}), 1704020400);   // 2023-12-31 12:00
    // Fields too large for any representable time must give no value, not a wrapped-around one.
    EXPECT_EQ(host->make_time({0, 0, 0, 1, INT_MAX, INT_MAX, -1}), std::nullopt);
    EXPECT_EQ(host->local_time(INT64_MAX), std::nullopt);
  }
  ScopedTz tz("UTC0");
  // mktime returns -1 both for this second and for failure. The optional result keeps them apart:
  // one second before 1970 is a value, not an error.
  EXPECT_EQ(plain_host()->make_time({59, 59, 23, 31, 11, 69, 0}), -1);  // a real second
}

TEST(PosixHostFiles, OpenFileModesAndDirectories) {
  TempDir tmp;
  // The permission check below depends on the mask, so it is fixed here. It belongs to the whole
  // process and is put back at the end.
  mode_t old_mask = umask(022);
  auto host = plain_host();
  std::string f = tmp / "f";
  char buffer[64];

  // A directory is refused even for reading, although the system's own open would allow it.
  EXPECT_EQ(host->open_file(tmp.path(), kOpenRead), -1);
  EXPECT_EQ(host->open_file(tmp / "missing", kOpenRead), -1);

  int h = host->open_file(f, kOpenWrite | kOpenCreate | kOpenTruncate);
  ASSERT_GE(h, 0);
  EXPECT_EQ(host->write_file(h, "hello world", 11), 11);
  EXPECT_TRUE(host->close_file(h));
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  h = host->open_file(f, kOpenWrite | kOpenAppend);
  ASSERT_GE(h, 0);
  EXPECT_EQ(host->write_file(h, "!", 1), 1);
  host->close_file(h);

  h = host->open_file(f, kOpenRead);
  ASSERT_GE(h, 0);
  host->advise_sequential(h);
  // The file now holds the 12 bytes "hello world!". From offset 6 six bytes remain, so a request
  // for 64 returns 6, and the next read returns 0 for the end of the file. Seeking -1 from the end
  // then gives 11, and -2 from there gives 9.
  EXPECT_EQ(host->seek_file(h, 6, Seek::Set), 6);
  EXPECT_EQ(host->read_file(h, buffer, sizeof buffer, nullptr), 6);
  EXPECT_EQ(std::string(buffer, 6), "world!");
  EXPECT_EQ(host->read_file(h, buffer, sizeof buffer, nullptr), 0);
  EXPECT_EQ(host->seek_file(h, -1, Seek::End), 11);
  EXPECT_EQ(host->seek_file(h, -2, Seek::Current), 9);
  host->close_file(h);

  // Opening with truncation is enough to empty the file; nothing is written.
  h = host->open_file(f, kOpenWrite | kOpenTruncate);
  ASSERT_GE(h, 0);
  host->close_file(h);
  EXPECT_EQ(file_contents(f), "");
  umask(old_mask);
}

TEST(PosixHostFiles, CreateNewFileNeverOpensWhatExists) {
  TempDir tmp;
  mode_t old_mask = umask(022);
  auto host = plain_host();
  make_file(tmp / "old", "keep");
  ASSERT_EQ(symlink("old", (tmp / "to_old").c_str()), 0);
  ASSERT_EQ(symlink("target", (tmp / "dangling").c_str()), 0);

  // The handle can be read as well as written, which the round trip of one byte below shows.
  int h = host->create_new_file(tmp / "new");
  ASSERT_GE(h, 0);
  char c = 0;
  EXPECT_EQ(host->write_file(h, "x", 1), 1);
  EXPECT_EQ(host->seek_file(h, 0, Seek::Set), 0);
  EXPECT_EQ(host->read_file(h, &c, 1, nullptr), 1);
  EXPECT_EQ(c, 'x');
  host->close_file(h);
  struct stat st;
  ASSERT_EQ(stat((tmp / "new").c_str(), &st), 0);
  // A new file made this way is open to its owner alone, narrower than the 0644 expected of
  // open_file under the same mask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A symbolic link counts as an existing name even when its target is missing. Following
  // "dangling" would create "target", which the check after the loop rules out.
  for (const char* name : {"old", "to_old", "dangling", "new"})
    EXPECT_EQ(host->create_new_file(tmp / name), -1) << name;
  EXPECT_EQ(file_contents(tmp / "old"), "keep");
  EXPECT_FALSE(host->exists(tmp / "target"));
  umask(old_mask);
}

TEST(PosixHostFiles, PathsLongerThanTheSystemLimit) {
  TempDir tmp;
  const std::string component(200, 'd');
  int fd = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string relative;
  // The tree is built one level at a time from a descriptor, because a single call with the full
  // path would fail once it passes the limit. Each level adds 201 characters; with a PATH_MAX of
  // 4096 the loop stops after 22 levels, at 4421.
  while (relative.size() <= PATH_MAX + 200) {
    ASSERT_EQ(mkdirat(fd, component.c_str(), 0755), 0);
    int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    relative += (relative.empty() ? "" : "/") + component;
  }
  const std::string deep = tmp / relative;
  auto host = plain_host();

  FileStatus status;
  ASSERT_TRUE(host->file_status(deep, status));
  EXPECT_TRUE(status.is_directory);
  int h = host->open_file(deep + "/f", kOpenWrite | kOpenCreate);
  ASSERT_GE(h, 0);
  EXPECT_EQ(host->write_file(h, "data", 4), 4);
  host->close_file(h);
  EXPECT_TRUE(host->exists(deep + "/f"));
  ASSERT_TRUE(host->file_status(deep + "/f", status));
  EXPECT_EQ(status.size, 4);
  auto found = find_all(*host, deep + "/*.*", 0);
  ASSERT_EQ(names_of(found), std::set<std::string>{"f"});
  EXPECT_EQ(found["f"].size, 4);
  EXPECT_EQ(host->create_new_file(deep + "/f"), -1);
  h = host->create_new_file(deep + "/g");
  ASSERT_GE(h, 0);
  host->close_file(h);
  EXPECT_TRUE(host->delete_file(deep + "/f"));
  EXPECT_FALSE(host->exists(deep + "/f"));
  EXPECT_FALSE(host->delete_file(deep + "/f"));

  // Declared after tmp and so destroyed before it: the process leaves the temporary directory
  // before that is removed.
  SavedCwd cwd;
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  // The relative path is over the limit too, so shortening an absolute path would not be enough to
  // pass.
  EXPECT_TRUE(host->exists(relative + "/g"));
  // The descriptor still refers to the deepest directory, which chdir could not reach by its full
  // name.
  ASSERT_EQ(fchdir(fd), 0);
  std::string here;
  ASSERT_TRUE(host->current_directory(0, here));
  EXPECT_EQ(here, deep);
  close(fd);
}

TEST(PosixHostStartUp, CommandTailSplitsBackToTheArguments) {
  // An empty argument must survive as a word of its own, while no arguments must give no words.
  // Backslashes matter most before a quote and at the end of an argument, where they could
  // otherwise swallow the quote that follows.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-r", "a", "b"},
      {""},
      {"a", "", "b"},
      {"two words", "tab\there", "new\nline"},
      {"say \"hi\"", "\"", "\"\"", "it's", "'", "''"},
      {"back\\\"slash", "\\\"", "\\'", "\\{", "mid\\dle"},
      {"trailing\\", "trailing blank\\", "two trailing \\\\", "x \"\\", "\\"},
      {"\\\\server\\share", "a\\ b"},
      {"*.c", "a?", "[ab]", "{a,b}", "x\\{a,b}", "}", "a,b", "\x7F"},
  };
  for (const auto& args : cases) {
    std::string tail = tail_for(args);
    EXPECT_EQ(split_tail(tail), args) << tail;
  }
}

// Arguments made of everything the splitter reads come back byte for byte, none of them a
// wildcard word.
TEST(PosixHostStartUp, RandomArgumentsSplitBackUnexpanded) {
  // The backslash is listed twice to make it twice as likely as the others, since runs of it are
  // the hardest to quote. The last piece is one two-byte UTF-8 character, added whole.
  const std::vector<std::string> pieces = {"a", "-",  " ",  "\t", "\n",   "\"",
                                           "'", "\\", "\\", "{",  "}",    "*",
                                           "?", "[",  "]",  ",",  "\x7F", "\xC3\xA9"};
  std::mt19937 rng(8);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(0, 5), length(0, 8);
  for (int i = 0; i < 5000; ++i) {
    // Zero arguments and zero-length arguments are both within the ranges, so empty lists and
    // empty words are drawn too.
    std::vector<std::string> args(static_cast<std::size_t>(count(rng)));
    for (std::string& a : args)
      for (int n = length(rng); n > 0; --n) a += pieces[pick(rng)];
    std::string tail = tail_for(args);
    ASSERT_EQ(split_tail(tail), args) << ::testing::PrintToString(tail);
  }
}

TEST(PosixHostStartUp, ArgumentsAndBareTail) {
  std::string words[] = {"tavorin", "-r", "dir\\x", "it's", "a\"b", "two words"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                  words[4].data(), words[5].data(), nullptr};
  auto host = make_native_host(6, argv);
  // The program's name is not part of the tail. A backslash before an ordinary letter needs no
  // quoting, so dir\x stays bare; a quote character or a blank gets the word quoted, with quote
  // characters inside it escaped.
  EXPECT_EQ(host->command_tail(), "-r dir\\x \"it\\'s\" \"a\\\"b\" \"two words\"");

  std::vector<std::string> args = host->arguments();
  ASSERT_EQ(args.size(), 6u);
  // The first argument is compared separately below, because the host replaces the bare name it
  // was given with an absolute path.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            std::vector<std::string>(words + 1, words + 6));
  ASSERT_FALSE(args[0].empty());
  EXPECT_EQ(args[0][0], '/');
  FileStatus self, exe;
  ASSERT_TRUE(host->file_status(args[0], self));
  // Comparing identities, not path strings, shows that the first argument names the running
  // executable however its path is spelled.
  ASSERT_TRUE(host->file_status("/proc/self/exe", exe));
  EXPECT_EQ(self.id, exe.id);
}

TEST(PosixHostPrograms, ExecutableIsARegularFileWithTheExecuteBit) {
  TempDir tmp;
  auto host = plain_host();
  make_file(tmp / "run", "#!/bin/sh\n");
  make_file(tmp / "data", "");
  ASSERT_EQ(chmod((tmp / "run").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp / "dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("run", (tmp / "link").c_str()), 0);
  ASSERT_EQ(symlink("missing", (tmp / "dangling").c_str()), 0);
  EXPECT_TRUE(host->is_executable(tmp / "run"));
  EXPECT_TRUE(host->is_executable(tmp / "link"));
  EXPECT_FALSE(host->is_executable(tmp / "data"));
  // The directory has execute bits too, so permission alone does not make something a program.
  EXPECT_FALSE(host->is_executable(tmp / "dir"));
  EXPECT_FALSE(host->is_executable(tmp / "dangling"));
  EXPECT_FALSE(host->is_executable(tmp / "missing"));
}

TEST(PosixHostPrograms, HandleCopiesAndWhatStartedProgramsInherit) {
  auto host = plain_host();
  // A saved copy is numbered above 9 and not inherited.
  const int saved = host->duplicate_handle(1);
  ASSERT_GE(saved, 10);
  // Close-on-exec is what keeps the saved copy out of started programs.
  EXPECT_EQ(fcntl(saved, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // A copy onto a handle above 2 is inherited when its source is.
  ASSERT_TRUE(host->force_duplicate_handle(1, 7));
  EXPECT_EQ(fcntl(7, F_GETFD) & FD_CLOEXEC, 0);
  // The shell can redirect to descriptor 7 only if it was open when the shell started, so its exit
  // status tells whether the copy was inherited.
  EXPECT_EQ(host->start_program("/bin/sh", {"sh", "-c", "true >&7"}), 0);
  // The saved copy is closed on exec, and the new one must take that over; a plain dup2 would
  // clear the flag and the next program would inherit it.
  ASSERT_TRUE(host->force_duplicate_handle(saved, 7));
  EXPECT_EQ(fcntl(7, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_NE(host->start_program("/bin/sh", {"sh", "-c", "true >&7 2>/dev/null"}), 0);
  close(7);
  close(saved);
  // Handle 7 has just been closed, so there is nothing to copy and the call must report failure.
  EXPECT_FALSE(host->force_duplicate_handle(7, 8));
}

TEST(PosixHostPrograms, EnvironmentReplacesWhatItInstalled) {
  {
    auto host = plain_host();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host->set_env("TAVORIN_PROBE", std::to_string(i)));
    EXPECT_EQ(host->get_env("TAVORIN_PROBE"), "2");
    // An equals sign would end the name early in a NAME=value entry, and an empty name identifies
    // nothing, so both are refused.
    EXPECT_FALSE(host->set_env("BAD=NAME", "x"));
    EXPECT_FALSE(host->set_env("", "x"));
  }
  // What the host installed outlives it.
  ASSERT_NE(std::getenv("TAVORIN_PROBE"), nullptr);
  EXPECT_STREQ(std::getenv("TAVORIN_PROBE"), "2");
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("TAVORIN_PROBE");
}

TEST(PosixHostPrograms, StartProgramResults) {
  auto host = plain_host();
  ASSERT_TRUE(host->set_env("TAVORIN_PROBE", "inherited"));
  EXPECT_EQ(host->get_env("TAVORIN_PROBE"), "inherited");
  // An exit status fills the low byte and a signal number is shifted above it: signal 9 gives 9 <<
  // 8, or 2304, which no exit status from 0 to 255 can equal. -1 means the program could not be
  // started.
  const struct {
    const char* path;
    std::vector<std::string> argv;
    int result;
  } cases[] = {
      {"/bin/sh", {"sh", "-c", "exit 3"}, 3},
      {"/bin/sh", {"sh", "-c", "exit 0"}, 0},
      {"/bin/sh", {"sh", "-c", "exit 255"}, 255},
      {"/bin/sh", {"sh", "-c", "kill -9 $$"}, 9 << 8},
      {"/bin/sh", {"sh", "-c", "test \"$TAVORIN_PROBE\" = inherited"}, 0},
      {"/nonexistent/program", {"program"}, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host->start_program(c.path, c.argv), c.result) << c.argv.back();
  unsetenv("TAVORIN_PROBE");
}

// Everything a program writes to its standard output, read as it comes.
std::string read_to_end(ProgramOutput& program) {
  std::string text;
  char buffer[1000];
  for (;;) {
    HostError error;
    // 0 is the end of the output and a negative count a failure; both end the loop, but the
    // failure is recorded with its reason first.
    const std::int64_t n = program.read(buffer, sizeof buffer, &error);
    EXPECT_GE(n, 0) << error.reason;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Output and messages come apart, however much of each; the status is the program's; input
// reads nothing; a signal that ends the program is told.
TEST(PosixHostPrograms, StartReadingResults) {
  auto host = plain_host();
  // In the long case the script writes 3000 times 100 bytes to each stream. The output must arrive
  // whole, 300000 bytes, while the messages kept stop at kMostProgramErrors.
  const struct {
    const char* script;
    std::size_t output, errors;
    int status;
  } cases[] = {
      {"printf out; printf err >&2; exit 3", 3, 3, 3},
      {"cat; exit 0", 0, 0, 0},  // standard input is empty
      // More of each than a pipe holds, interleaved: neither waits on the other.
      {"i=0; while [ $i -lt 3000 ]; do printf '%0100d' $i; printf '%0100d' $i >&2; "
       "i=$((i+1)); done",
       300000, kMostProgramErrors, 0},
      {"printf x; kill -9 $$", 1, 0, 9 << 8},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ProgramOutput> program = host->start_reading("/bin/sh", {"sh", "-c", c.script});
    ASSERT_TRUE(program) << c.script;
    // The output is read to its end before finish is called, so the program is not cut off while
    // it still writes.
    const std::string output = read_to_end(*program);
    std::string errors;
    EXPECT_EQ(program->finish(errors), c.status) << c.script;
    EXPECT_EQ(output.size(), c.output) << c.script;
    EXPECT_EQ(errors.size(), c.errors) << c.script;
    // Equal lengths could hide swapped or mixed streams, so the short case is also compared by
    // content.
    if (c.output == 3) {
      EXPECT_EQ(output + errors, "outerr");
    }
  }
  EXPECT_FALSE(host->start_reading("/nonexistent/program", {"program"}));
  EXPECT_EQ(host->last_failure(), "No such file or directory");
}

// A program stopped, or whose pipe is closed, while it still writes ends; nothing waits on it.
TEST(PosixHostPrograms, StartReadingStopsAProgramThatGoesOn) {
  auto host = plain_host();
  {
    // exec puts sleep in the shell's own process, so the signal reaches sleep itself and the
    // status is the one it ended with.
    auto program = host->start_reading("/bin/sh", {"sh", "-c", "printf first; exec sleep 60"});
    ASSERT_TRUE(program);
    char buffer[5];
    EXPECT_EQ(program->read(buffer, 5, nullptr), 5);
    program->stop();
    std::string errors;
    EXPECT_EQ(program->finish(errors), SIGTERM << 8);
  }
  {
    auto program = host->start_reading("/bin/sh", {"sh", "-c", "exec yes"});
    ASSERT_TRUE(program);
    char buffer[5];
    EXPECT_EQ(program->read(buffer, 5, nullptr), 5);
    std::string errors;
    // Nothing called stop here: yes would write for ever, and it ends because finish closes the
    // pipe it writes to.
    EXPECT_EQ(program->finish(errors), SIGPIPE << 8);
  }
  // Destroyed unfinished, it is stopped and waited for.
  auto program = host->start_reading("/bin/sh", {"sh", "-c", "exec sleep 60"});
  ASSERT_TRUE(program);
  const auto start = std::chrono::steady_clock::now();
  program.reset();
  // The limit lies well under the 60 seconds of the sleep, so passing it means the program was
  // ended, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(PosixHostStreams, OutputIsBufferedUntilFlushedOrAProgramStarts) {
  TempDir tmp;
  // Text the test framework still has buffered must go out before descriptor 1 is redirected, or
  // it would land in the file under test.
  std::fflush(stdout);
  int saved_out = dup(1), saved_err = dup(2);
  int out = open((tmp / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open((tmp / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_TRUE(out >= 0 && err >= 0);
  // The files were opened close-on-exec, but dup2 does not carry that flag over, so the shell
  // started below inherits 1 and 2 and writes to the same files.
  dup2(out, 1);
  dup2(err, 2);

  auto host = plain_host();
  const std::string big(200000, 'x');
  host->write_output("first\n");
  // Only a snapshot is taken here. It is checked after the real streams are back, since a failure
  // message printed now would go into the file.
  std::string before_flush = file_contents(tmp / "out");
  host->write_error("oops\n");
  host->write_output(big);
  host->write_output("\nbefore\n");
  // Starting a program has to flush first; otherwise "after" would reach the file ahead of the
  // text written before it.
  host->start_program("/bin/sh", {"sh", "-c", "echo after"});
  host->write_output("last\n");
  host->flush_output();
  // The host goes while 1 and 2 still lead to the files, so anything it might write on its way out
  // does not reach the real streams.
  host.reset();

  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(out);
  close(err);
  EXPECT_EQ(before_flush, "");
  EXPECT_EQ(file_contents(tmp / "out"), "first\n" + big + "\nbefore\nafter\nlast\n");
  EXPECT_EQ(file_contents(tmp / "err"), "oops\n");
}

}  // namespace
}  // namespace tavorin
