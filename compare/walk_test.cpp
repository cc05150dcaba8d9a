// The walk's rules, through compare_directories on the fake host, each on one thread and on
// eight: every entry is listed; whatever cannot be read gets one message in the walk's order
// and keeps its marks; running out of descriptors, memory or threads is never taken for
// "unreadable"; time stamps less than 2 seconds apart are the same. However the walk is built,
// these must hold.
#include "compare/walk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "compare/pair.h"
#include "host/testing/fake_host.h"
#include "host/testing/locked_walk_host.h"
#include "report/listing.h"
#include "tests/option_letters.h"
#include "tests/trees.h"

namespace tavorin {
namespace {

using Service = FakeHost::Service;

// The fake's walk services behind one mutex; find_first_in throws std::bad_alloc, as a host
// whose own strings cannot grow would, from its throw_from-th call on (once, or for good).
class ThrowingHost : public LockedWalkHost {
 public:
  using LockedWalkHost::LockedWalkHost;
  int throw_from = 0;
  bool throw_forever = false;
  std::unique_ptr<Search> find_first_in(const Directory& dir, std::string_view pattern,
                                        std::uint8_t mask, FindRecord& out,
                                        HostError* error) override {
    {
      auto lock = enter();
      ++calls_;
      if (throw_from > 0 && (throw_forever ? calls_ >= throw_from : calls_ == throw_from))
        throw std::bad_alloc();
    }
    return LockedWalkHost::find_first_in(dir, pattern, mask, out, error);
  }

 private:
  int calls_ = 0;
};

struct Plan {
  const Rules* rules = &kPosixRules;
  std::string options;  // c content, r recursive, s print same, S same only, t no time
  std::function<void(FakeHost&)> tree;
  std::function<void(FakeHost&, ThrowingHost&)> faults;
};

struct Outcome {
  std::string out;       // standard output
  std::string err;       // the messages
  std::string together;  // both, as one file holding standard output and error shows them
  int status = 0;        // 1 after a fatal end
  bool troubled = false;
};

std::string top(const Plan& s, int side) {
  return s.rules->drives ? (side == 0 ? "c:/a" : "c:/b") : (side == 0 ? "/a" : "/b");
}

Outcome walk(const Plan& setup, unsigned threads) {
  FakeHost fake(*setup.rules);
  fake.add_dir(top(setup, 0));
  fake.add_dir(top(setup, 1));
  if (setup.tree) setup.tree(fake);
  ThrowingHost host(fake, threads);
  if (setup.faults) setup.faults(fake, host);
  fake.force_duplicate_handle(1, 2);  // standard error into the same file as standard output
  Run run(fake, host);
  run.program_name = "tav";
  run.threads = threads;
  set_option_letters(run.options, setup.options);
  Outcome outcome;
  PairReporter reporter(run);
  std::string d1 = top(setup, 0), d2 = top(setup, 1);
  try {
    compare_directories(run, reporter, d1, d2, nullptr);
    fake.flush_output();
  } catch (const FakeExit& e) {
    outcome.status = e.status;
  }
  // Whichever way the walk ended, it gave back every block, directory and file.
  EXPECT_EQ(fake.live_blocks(), 0u);
  EXPECT_EQ(fake.open_directories(), 0);
  EXPECT_EQ(fake.open_handles(), 0);
  outcome.out = fake.out;
  for (const std::string& e : fake.err_writes) outcome.err += e;
  outcome.together = fake.screen;
  outcome.troubled = run.troubled;
  return outcome;
}

// --- listing lines ------------------------------------------------------------------------------

std::string blanks(std::size_t n) { return std::string(n, ' '); }

std::string header(const std::string& dir1, const std::string& dir2) {
  return dir1 + blanks(39 - dir1.size()) + ' ' + dir2 + blanks(39 - dir2.size()) + '\n';
}

// One side of a line: a file of size bytes (size < 0: a directory) dated as the fake dates
// what it is given no time for, 1980-01-01 00:00:00, or as when says.
std::string side(const std::string& name, long size, const char* when = "Jan  1 80 00:00:00") {
  char field[32];
  if (size < 0)
    std::snprintf(field, sizeof field, " %7s", "<dir>");
  else
    std::snprintf(field, sizeof field, " %7ld", size);
  return blanks(12 - name.size()) + name + field + " " + when;
}

std::string both(const std::string& left, char mark, const std::string& right) {
  return left + mark + right + '\n';
}
std::string left_only(const std::string& left) { return left + " \n"; }
std::string right_only(const std::string& right) { return blanks(40) + right + '\n'; }

// --- every entry and no silent trouble
// ------------------------------------------------------------

// Counted identities against a plain map, through growth and the closing up of removed ones:
// consecutive inodes (as one directory's are), the same inode on two devices, counts above one,
// removals of what was never added.
TEST(IdCounts, AgreeWithAMapThroughAddsAndRemovals) {
  IdCounts counts;
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> expected;
  std::mt19937_64 random(7);
  auto id = [](std::uint64_t device, std::uint64_t inode) {
    FileId f;
    f.device = device;
    f.inode = inode;
    f.known = true;
    return f;
  };
  for (int round = 0; round < 200'000; ++round) {
    const std::uint64_t device = random() % 2, inode = 1000 + random() % 3000;
    const FileId f = id(device, inode);
    if (random() % 5 < 3) {
      counts.add(f);
      ++expected[{device, inode}];
    } else {
      counts.remove(f);
      auto found = expected.find({device, inode});
      if (found != expected.end() && --found->second == 0) expected.erase(found);
    }
    if (round % 1000 == 0) {
      for (std::uint64_t d = 0; d < 2; ++d)
        for (std::uint64_t n = 990; n < 4010; ++n)
          ASSERT_EQ(counts.contains(id(d, n)), expected.count({d, n}) > 0) << d << ' ' << n;
    }
  }
  FileId unknown = id(0, 1000);
  unknown.known = false;
  counts.add(unknown);
  EXPECT_FALSE(counts.contains(unknown));
}

TEST(Walk, EveryEntryIsListedAndWhatCannotBeReadIsTold) {
  struct Row {
    const char* what;
    Plan setup;
    std::string out, err;
  };
  const Row rows[] = {
      {"names that begin with a dot are entries",
       {&kPosixRules,
        "rc",
        [](FakeHost& h) {
          h.add_file("/a/.env", "KEY=1");
          h.add_file("/b/.env", "KEY=2");
          h.add_dir("/a/.git");
          h.add_file("/a/.git/HEAD", "ref");
          h.add_file("/b/..two", "x");
          h.add_dir("/a/.cache");
          h.add_dir("/b/.cache");
          h.add_file("/a/.cache/.x", "1");
          h.add_file("/b/.cache/.x", "22");
        },
        {}},
       header("/a", "/b") + right_only(side("..two", 1)) +
           both(side(".env", 5), '#', side(".env", 5)) + left_only(side(".git", -1)) + "\n" +
           header("/a/.cache", "/b/.cache") + both(side(".x", 1), '#', side(".x", 2)),
       ""},
      {"an unreadable sub-directory is an empty list, and says why",
       {&kPosixRules,
        "r",
        [](FakeHost& h) {
          h.add_file("/a/sub/x", "1");
          h.add_file("/a/sub/y", "1");
          h.add_dir("/b/sub");
          h.add_file("/b/sub/z", "1");
          h.set_unreadable("/b/sub");
        },
        {}},
       header("/a/sub", "/b/sub") + left_only(side("x", 1)) + left_only(side("y", 1)),
       "tav: /b/sub: Permission denied\n"},
      {"an unreadable top directory",
       {&kPosixRules,
        "",
        [](FakeHost& h) {
          h.add_file("/a/x", "1");
          h.add_file("/b/x", "1");
          h.set_unreadable("/a");
        },
        {}},
       header("/a", "/b") + right_only(side("x", 1)),
       "tav: /a: Permission denied\n"},
      {"both sides unreadable: dir1's first",
       {&kPosixRules,
        "r",
        [](FakeHost& h) {
          h.add_dir("/a/s");
          h.add_dir("/b/s");
          h.set_unreadable("/a/s", EIO);
          h.set_unreadable("/b/s");
        },
        {}},
       "",
       "tav: /a/s: Input/output error\ntav: /b/s: Permission denied\n"},
      {"an unreadable file of dir2 differs, and says why",
       {&kPosixRules,
        "c",
        [](FakeHost& h) {
          h.add_file("/a/key", "secret");
          h.add_file("/b/key", "secret");
          h.add_file("/a/same", "s");
          h.add_file("/b/same", "s");
          h.set_unreadable("/b/key");
        },
        {}},
       header("/a", "/b") + both(side("key", 6), '#', side("key", 6)),
       "tav: /b/key: Permission denied\n"},
      {"an unreadable file of dir1: dir2's is not opened",
       {&kPosixRules,
        "cs",
        [](FakeHost& h) {
          h.add_file("/a/key", "secret");
          h.add_file("/b/key", "secret");
          h.set_unreadable("/a/key");
          h.set_unreadable("/b/key", EIO);
        },
        {}},
       header("/a", "/b") + both(side("key", 6), '#', side("key", 6)),
       "tav: /a/key: Permission denied\n"},
      {"without -c no file is read, and nothing is told",
       {&kPosixRules,
        "s",
        [](FakeHost& h) {
          h.add_file("/a/key", "secret");
          h.add_file("/b/key", "secret");
          h.set_unreadable("/b/key");
        },
        {}},
       header("/a", "/b") + both(side("key", 6), '=', side("key", 6)),
       ""},
      {"files that cannot be read to their end",
       {&kPosixRules, "c",
        [](FakeHost& h) {
          h.add_file("/a/f", "1");
          h.add_file("/b/f", "1");
          h.add_file("/a/g", "2");
          h.add_file("/b/g", "2");
        },
        [](FakeHost& h, ThrowingHost&) { h.fail(Service::Read, 1, true, EIO); }},
       header("/a", "/b") + both(side("f", 1), '#', side("f", 1)) +
           both(side("g", 1), '#', side("g", 1)),
       "tav: /a/f: Input/output error\ntav: /a/g: Input/output error\n"},
      {"an entry whose status cannot be had is left out, and named",
       {&kPosixRules,
        "",
        [](FakeHost& h) {
          h.add_file("/a/odd", "1");
          h.add_file("/b/odd", "1");
          h.add_file("/b/ok", "1");
          h.set_status_failure("/b/odd", EIO);
        },
        {}},
       header("/a", "/b") + left_only(side("odd", 1)) + right_only(side("ok", 1)),
       "tav: /b/odd: Input/output error\n"},
      {"a search that fails half-way keeps what it read",
       {&kPosixRules,
        "",
        [](FakeHost& h) {
          for (const char* n : {"p", "q", "r"}) {
            h.add_file(std::string("/a/") + n, "1");
            h.add_file(std::string("/b/") + n, "1");
          }
          h.set_search_failure("/b", 3);  // ".", ".." and p
        },
        {}},
       header("/a", "/b") + left_only(side("q", 1)) + left_only(side("r", 1)),
       "tav: /b: Input/output error\n"},
      {"messages come in the walk's order, depth first",
       {&kPosixRules,
        "rc",
        [](FakeHost& h) {
          h.add_file("/a/d1/f", "1");
          h.add_file("/b/d1/f", "1");
          h.add_dir("/a/d1/deep");
          h.add_dir("/b/d1/deep");
          h.add_dir("/a/d2");
          h.add_dir("/b/d2");
          h.add_file("/a/top", "12");
          h.add_file("/b/top", "12");
          h.set_unreadable("/b/d1/f");
          h.set_unreadable("/a/d1/deep");
          h.set_unreadable("/b/d2");
          h.set_unreadable("/a/top");
        },
        {}},
       header("/a", "/b") + both(side("top", 2), '#', side("top", 2)) + "\n" +
           header("/a/d1", "/b/d1") + both(side("f", 1), '#', side("f", 1)),
       "tav: /a/top: Permission denied\ntav: /b/d1/f: Permission denied\n"
       "tav: /a/d1/deep: Permission denied\ntav: /b/d2: Permission denied\n"},
      {"under the DOS rules",
       {&kDosRules,
        "rc",
        [](FakeHost& h) {
          h.add_file("c:/a/.ENV", "1");
          h.add_file("c:/b/.env", "1");
          h.add_file("c:/a/sub/f", "1");
          h.add_file("c:/b/sub/f", "1");
          h.set_unreadable("c:/b/sub");
          h.set_unreadable("c:/a/.env");
        },
        {}},
       header("c:/a", "c:/b") + both(side(".env", 1), '#', side(".env", 1)) + "\n" +
           header("c:/a/sub", "c:/b/sub") + left_only(side("f", 1)),
       "tav: c:/a/.env: Permission denied\ntav: c:/b/sub: Permission denied\n"},
  };
  for (const Row& row : rows) {
    for (unsigned threads : {1u, 8u}) {
      const Outcome o = walk(row.setup, threads);
      const std::string what = std::string(row.what) + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(o.status, 0) << what;
      EXPECT_EQ(o.out, row.out) << what;
      EXPECT_EQ(o.err, row.err) << what;
      EXPECT_EQ(o.troubled, !row.err.empty()) << what;
    }
  }
}

// A message stands where the walk met its trouble: the listing before it is written out first.
TEST(Walk, MessagesStandWhereTheListingIs) {
  Plan setup;
  setup.options = "r";
  setup.tree = [](FakeHost& h) {
    h.add_file("/a/d1/x", "1");
    h.add_file("/a/d2/y", "1");
    h.add_dir("/b/d1");
    h.add_dir("/b/d2");
    h.set_unreadable("/b/d2");
  };
  for (unsigned threads : {1u, 8u}) {
    EXPECT_EQ(walk(setup, threads).together, header("/a/d1", "/b/d1") + left_only(side("x", 1)) +
                                                 "tav: /b/d2: Permission denied\n\n" +
                                                 header("/a/d2", "/b/d2") + left_only(side("y", 1)))
        << threads << " threads";
  }
}

// --- resources that run out -------------------------------------------------------------------

// Some 60 directory pairs of some 240 files, of every kind the fake holds.
void generated(FakeHost& h) {
  trees::Profile profile = trees::fake_profile(false, false, 1);
  profile.depth = 2;
  profile.min_dirs = 2;
  trees::plant(trees::generate(profile, 7), h, "/a", "/b");
}

// A run ended by resources: status 1, one message naming what needed them and why, and the
// listing up to there.
void expect_ended_by(const Outcome& o, const std::string& full, const std::string& reason,
                     const std::string& what) {
  EXPECT_EQ(o.status, 1) << what;
  EXPECT_TRUE(full.starts_with(o.out)) << what << ": the listing differs before the end";
  EXPECT_TRUE(o.err.starts_with("tav: /") && o.err.ends_with(": " + reason + "\n") &&
              o.err.find('\n') == o.err.size() - 1)
      << what << ": " << o.err;
}

// Under any limit of descriptors, a run lists what a run without one lists, or ends with a
// message saying so; never is a directory or file taken for unreadable. From the few a pair
// needs at once (its two directories and a search; under -c, two files beside them), every run
// completes, as many threads as it has.
TEST(Walk, UnderADescriptorLimitTheListingIsCompleteOrTheRunEndsSayingWhy) {
  for (const char* options : {"r", "rc"}) {
    Plan setup;
    setup.options = options;
    setup.tree = generated;
    const Outcome full = walk(setup, 1);
    ASSERT_EQ(full.err, "");
    const int least = setup.options == "rc" ? 4 : 3;
    for (int limit = 1; limit <= 24; ++limit) {
      setup.faults = [limit](FakeHost& h, ThrowingHost&) { h.set_handle_limit(limit); };
      for (unsigned threads : {1u, 8u}) {
        const Outcome o = walk(setup, threads);
        const std::string what = std::string("-") + options + ", at most " + std::to_string(limit) +
                                 " open, " + std::to_string(threads) + " threads";
        if (limit >= least) {
          EXPECT_EQ(o.status, 0) << what;
          EXPECT_EQ(o.err, "") << what;
          EXPECT_TRUE(o.out == full.out) << what << ": the listing differs";
        } else {
          expect_ended_by(o, full.out, "Too many open files", what);
        }
      }
    }
  }
}

// Resources that run out once are found again: the run completes without a word. Resources
// that stay short end the run with the reason, never with a silent difference.
TEST(Walk, ResourcesThatRunOutAreLookedForAgainThenEndTheRun) {
  struct Row {
    const char* what;
    Service service;
    int code;
    const char* reason;
  };
  const Row rows[] = {
      {"open files", Service::Open, EMFILE, "Too many open files"},
      {"directories", Service::OpenDirectory, ENFILE, "Too many open files in system"},
      {"searches", Service::FindFirst, ENOMEM, "Cannot allocate memory"},
  };
  Plan setup;
  setup.options = "rc";
  setup.tree = generated;
  const Outcome full = walk(setup, 1);
  for (const Row& row : rows) {
    for (unsigned threads : {1u, 8u}) {
      const std::string what = std::string(row.what) + ", " + std::to_string(threads) + " threads";
      for (int nth : {1, 5, 12}) {
        setup.faults = [&](FakeHost& h, ThrowingHost&) {
          h.fail(row.service, nth, false, row.code);
        };
        const Outcome once = walk(setup, threads);
        EXPECT_EQ(once.status, 0) << what << ", once at " << nth;
        EXPECT_EQ(once.err, "") << what << ", once at " << nth;
        EXPECT_TRUE(once.out == full.out) << what << ", once at " << nth;
        setup.faults = [&](FakeHost& h, ThrowingHost&) {
          h.fail(row.service, nth, true, row.code);
        };
        expect_ended_by(walk(setup, threads), full.out, row.reason,
                        what + ", for good from " + std::to_string(nth));
      }
    }
  }
}

// Memory the host cannot have for its own strings (std::bad_alloc) is looked for again once,
// then ends the run with a message: never an uncaught exception.
TEST(Walk, MemoryTheHostCannotHaveEndsTheRunWithAMessage) {
  Plan setup;
  setup.options = "rc";
  setup.tree = generated;
  const Outcome full = walk(setup, 1);
  for (unsigned threads : {1u, 8u}) {
    for (int nth : {1, 5, 30}) {
      const std::string what =
          std::to_string(threads) + " threads, from call " + std::to_string(nth);
      setup.faults = [&](FakeHost&, ThrowingHost& h) {
        h.throw_from = nth;
        h.throw_forever = true;
      };
      const Outcome o = walk(setup, threads);
      EXPECT_EQ(o.status, 1) << what;
      EXPECT_EQ(o.err, "tav: memory exhausted.\n") << what;
      EXPECT_TRUE(full.out.starts_with(o.out)) << what;
      if (threads > 1) continue;
      // On one thread the first failure ends the run; a worker's is tried again.
      setup.faults = [&](FakeHost&, ThrowingHost& h) { h.throw_from = nth; };
      EXPECT_EQ(walk(setup, threads).err, "tav: memory exhausted.\n") << what;
    }
  }
}

// --- time stamps
// ----------------------------------------------------------------------------------

// Two time stamps less than 2 seconds apart are the same, so that a copy on a FAT volume, which
// keeps even seconds, equals its original whichever way the volume rounded; each entry is listed
// with its own seconds, and a time of any year keeps its value.
TEST(Walk, TimesLessThanTwoSecondsApartAreTheSame) {
  struct Row {
    const char* what;
    std::int64_t original, copy;
    const char *listed1, *listed2;
    char mark;  // with -s: '=' the same, ' ' a difference
  };
  const Row rows[] = {
      {"even original, its copy", 1700000000, 1700000000, "Nov 14 23 22:13:20",
       "Nov 14 23 22:13:20", '='},
      {"odd original, copy rounded down", 1700000001, 1700000000, "Nov 14 23 22:13:21",
       "Nov 14 23 22:13:20", '='},
      {"odd original, copy rounded up", 1700000001, 1700000002, "Nov 14 23 22:13:21",
       "Nov 14 23 22:13:22", '='},
      {"1 second apart, from even", 1700000000, 1700000001, "Nov 14 23 22:13:20",
       "Nov 14 23 22:13:21", '='},
      {"2 seconds apart", 1700000000, 1700000002, "Nov 14 23 22:13:20", "Nov 14 23 22:13:22", ' '},
      {"2 seconds apart, both odd", 1700000001, 1700000003, "Nov 14 23 22:13:21",
       "Nov 14 23 22:13:23", ' '},
      {"across 1970", -1, 0, "Dec 31 69 23:59:59", "Jan  1 70 00:00:00", '='},
      {"across 1980", 315532799, 315532800, "Dec 31 79 23:59:59", "Jan  1 80 00:00:00", '='},
      {"across 2038", 2147483647, 2147483648, "Jan 19 38 03:14:07", "Jan 19 38 03:14:08", '='},
      {"across 2108", 4354819199, 4354819200, "Dec 31  7 23:59:59", "Jan  1  8 00:00:00", '='},
      {"in 2108, 2 apart", 4354819201, 4354819203, "Jan  1  8 00:00:01", "Jan  1  8 00:00:03", ' '},
      {"in 1901", -2147483647, -2147483648, "Dec 13  1 20:45:53", "Dec 13  1 20:45:52", '='},
      {"in 9999, 1 apart", 253402300798, 253402300799, "Dec 31 99 23:59:58", "Dec 31 99 23:59:59",
       '='},
      {"in 9999, 2 apart", 253402300797, 253402300799, "Dec 31 99 23:59:57", "Dec 31 99 23:59:59",
       ' '},
  };
  for (const Rules* rules : {&kPosixRules, &kDosRules}) {
    for (const Row& row : rows) {
      Plan setup;
      setup.rules = rules;
      setup.options = "s";
      setup.tree = [&](FakeHost& h) {
        h.add_file(top(setup, 0) + "/f", "x");
        h.add_file(top(setup, 1) + "/f", "x");
        h.set_full_time(top(setup, 0) + "/f", row.original);
        h.set_full_time(top(setup, 1) + "/f", row.copy);
      };
      const std::string expected =
          header(top(setup, 0), top(setup, 1)) +
          both(side("f", 1, row.listed1), row.mark, side("f", 1, row.listed2));
      for (unsigned threads : {1u, 8u}) {
        EXPECT_EQ(walk(setup, threads).out, expected)
            << rules->name << ": " << row.what << ", " << threads << " threads";
      }
      // Under -c the same contents at other times are listed as the same; at the same time
      // they are not listed.
      setup.options = "c";
      const std::string same = header(top(setup, 0), top(setup, 1)) +
                               both(side("f", 1, row.listed1), '=', side("f", 1, row.listed2));
      EXPECT_EQ(walk(setup, 1).out, row.mark == '=' ? "" : same) << rules->name << ": " << row.what;
    }
  }
}

}  // namespace
}  // namespace tavorin
