// The walk with worker threads against the walk on one thread, on generated trees of the fake
// host: the same listing, messages and end, under both rule sets, every option that changes
// the work, injected faults, and within the bounds of memory and directory handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compare/pair.h"
#include "compare/walk.h"
#include "host/testing/fake_host.h"
#include "host/testing/locked_walk_host.h"
#include "report/listing.h"
#include "tests/option_letters.h"
#include "tests/trees.h"

namespace tavorin {
namespace {

using Service = FakeHost::Service;

// The fake host's walk services behind one mutex, with faults of its own (allocations of one size
// fail for good), a record of the most blocks and directories it held at once, and an optional
// pause in the reporting thread's directory reads that lets workers take work first.
class TestHost : public LockedWalkHost {
 public:
  TestHost(FakeHost& fake, unsigned threads) : LockedWalkHost(fake, threads), fake_(fake) {}

  std::size_t fail_allocation_of = 0;  // bytes; 0: none
  std::size_t fail_reallocation_to = 0;
  std::chrono::microseconds main_pause{0};
  std::thread::id main_thread = std::this_thread::get_id();
  std::size_t most_blocks = 0;
  int most_directories = 0;
  int most_big_files = 0;  // files named "big..." read from the storage and open at once

  int open_file_in(const Directory& dir, std::string_view name, unsigned mode,
                   HostError* error) override {
    const int handle = LockedWalkHost::open_file_in(dir, name, mode, error);
    if (handle >= 0 && name.starts_with("big")) {
      auto lock = enter();
      big_.insert(handle);
    }
    return handle;
  }
  std::int64_t read_at(int handle, std::int64_t offset, void* buffer, std::size_t count,
                       bool cached_only, HostError* error) override {
    if (!cached_only) {
      auto lock = enter();
      if (big_.count(handle)) {
        from_storage_.insert(handle);
        most_big_files = std::max(most_big_files, static_cast<int>(from_storage_.size()));
      }
    }
    return LockedWalkHost::read_at(handle, offset, buffer, count, cached_only, error);
  }
  bool close_file(int handle) override {
    {
      auto lock = enter();
      big_.erase(handle);  // the fake never gives a closed handle's number again
      from_storage_.erase(handle);
    }
    return LockedWalkHost::close_file(handle);
  }

  void* allocate(std::size_t size) override {
    auto lock = enter();
    if (size == fail_allocation_of) return nullptr;
    void* block = inner().allocate(size);
    most_blocks = std::max(most_blocks, fake_.live_blocks());
    return block;
  }
  void* reallocate(void* block, std::size_t size) override {
    auto lock = enter();
    if (size == fail_reallocation_to) return nullptr;
    return inner().reallocate(block, size);
  }
  std::unique_ptr<Directory> open_directory(const Directory* parent, std::string_view name,
                                            HostError* error) override {
    std::unique_ptr<Directory> dir = LockedWalkHost::open_directory(parent, name, error);
    auto lock = enter();
    most_directories = std::max(most_directories, fake_.open_directories());
    return dir;
  }
  std::unique_ptr<Search> find_first_in(const Directory& dir, std::string_view pattern,
                                        std::uint8_t mask, FindRecord& out,
                                        HostError* error) override {
    if (main_pause.count() > 0 && std::this_thread::get_id() == main_thread)
      std::this_thread::sleep_for(main_pause);
    return LockedWalkHost::find_first_in(dir, pattern, mask, out, error);
  }

 private:
  FakeHost& fake_;
  std::set<int> big_;
  std::set<int> from_storage_;  // of big_, those read from the storage
};

// The pair of trees a walk compares on the fake host: generated for a seed, and the fixed shapes
// some tests add.
class TreeMaker {
 public:
  TreeMaker(FakeHost& host, const Rules& rules) : host_(host), rules_(rules) {
    root1_ = rules.drives ? "c:/a" : "/a";
    root2_ = rules.drives ? "c:/b" : "/b";
  }
  const std::string& root1() const { return root1_; }
  const std::string& root2() const { return root2_; }

  // The generated pair for seed, filled depth levels down, with at most large files of 1 MiB
  // and more (which are compared one pair at a time).
  void make(unsigned seed, int depth, int large) {
    trees::Profile profile =
        trees::fake_profile(rules_.fold_case, rules_.charset == Charset::ShiftJis, large);
    profile.depth = depth;
    trees::plant(trees::generate(profile, seed), host_, root1_, root2_);
  }

  // A sub-directory on dir1's side that leads back to the top pair, and one whose identity is
  // that of a directory elsewhere in the tree (entered, since it is no ancestor).
  void add_links(const std::string& rel) {
    FileId top, other;
    FileStatus status;
    host_.add_dir(root1_ + rel + "/loop/x");
    host_.add_dir(root2_ + rel + "/loop/x");
    ASSERT_TRUE(host_.file_status(root1_, status));
    top = status.id;
    host_.set_id(root1_ + rel + "/loop", top);
    host_.add_dir(root1_ + "/zz/elsewhere/inner");
    host_.add_file(root1_ + "/zz/elsewhere/inner/f", "1");
    host_.add_dir(root2_ + "/zz/elsewhere/inner");
    host_.add_dir(root1_ + rel + "/twin");
    host_.add_dir(root2_ + rel + "/twin");
    host_.add_file(root2_ + rel + "/twin/g", "2");
    ASSERT_TRUE(host_.file_status(root1_ + "/zz/elsewhere", status));
    other = status.id;
    host_.set_id(root1_ + rel + "/twin", other);
  }

  // A directory pair of large files, alike or differing in the last byte, between small ones.
  void add_large(const std::string& rel, int files) {
    for (int i = 0; i < files; ++i) {
      const std::string n = std::to_string(i);
      std::string data((1 << 20) + 1000 * i, 'L');
      host_.add_file(root1_ + rel + "/big" + n, data, 0, 9);
      if (i % 3 == 0) data.back() = 'M';
      host_.add_file(root2_ + rel + "/big" + n, data, 0, 9);
      for (const char* small : {"/c", "/d"}) {
        host_.add_file(root1_ + rel + small + n, "small", 0, 9);
        host_.add_file(root2_ + rel + small + n, i % 2 ? "small" : "smalL", 0, 9);
      }
    }
  }

  // A directory pair holding, on dir1's side, one file of a name this long.
  void add_long(const std::string& rel, std::size_t length) {
    host_.add_dir(root1_ + rel);
    host_.add_dir(root2_ + rel);
    host_.add_file(root1_ + rel + "/" + std::string(length, 'q'), "q");
  }

  // A directory pair with this many files on dir1's side and none on dir2's.
  void add_wide(const std::string& rel, int files) {
    host_.add_dir(root1_ + rel);
    host_.add_dir(root2_ + rel);
    for (int i = 0; i < files; ++i) host_.add_file(root1_ + rel + "/w" + std::to_string(i), "w");
  }

 private:
  FakeHost& host_;
  const Rules& rules_;
  std::string root1_, root2_;
};

// What one walk gave: its listing, messages and end, and the host's record.
struct Outcome {
  std::string out, err;
  int status = 0;
  std::size_t most_blocks = 0;
  int most_directories = 0;
  int most_big_files = 0;
  int threads_seen = 0;
};

struct Case {
  const Rules* rules = &kDosRules;
  unsigned seed = 1;
  int depth = 3;
  int large_files = 0;
  std::string options;                    // c r s S t e (e: a command template, executed)
  std::vector<const char*> patterns;      // file operands' names
  std::function<void(TreeMaker&)> extra;  // more of the tree
  std::function<void(FakeHost&, TestHost&)> faults;
  std::chrono::microseconds main_pause{0};
};

Outcome walk(const Case& setup, unsigned threads) {
  FakeHost fake(*setup.rules);
  TreeMaker tree(fake, *setup.rules);
  tree.make(setup.seed, setup.depth, setup.large_files);
  if (setup.extra) setup.extra(tree);
  TestHost host(fake, threads);
  host.main_pause = setup.main_pause;
  if (setup.faults) setup.faults(fake, host);
  Run run(fake, host);
  run.program_name = "tav";
  run.threads = threads;
  set_option_letters(run.options, setup.options);
  if (setup.options.find('e') != std::string::npos) {
    run.options.command_template = "copy $1 $2";
    run.options.execute_command = true;
  }
  std::vector<char*> names;
  for (const char* p : setup.patterns) names.push_back(const_cast<char*>(p));
  names.push_back(nullptr);
  const PatternList list = make_pattern_list(run.rules, names.data());
  Outcome outcome;
  PairReporter reporter(run);
  std::string d1 = tree.root1(), d2 = tree.root2();
  try {
    compare_directories(run, reporter, d1, d2, setup.patterns.empty() ? nullptr : &list);
    EXPECT_EQ(d1, tree.root1());
    EXPECT_EQ(d2, tree.root2());
  } catch (const FakeExit& e) {
    outcome.status = e.status;
  }
  // Whatever way the walk ended, it gave back every block, directory and file.
  EXPECT_EQ(fake.live_blocks(), 0u);
  EXPECT_EQ(fake.open_directories(), 0);
  EXPECT_EQ(fake.open_handles(), 0);
  outcome.out = fake.out;
  outcome.err = fake.err;
  outcome.most_blocks = host.most_blocks;
  outcome.most_directories = host.most_directories;
  outcome.most_big_files = host.most_big_files;
  outcome.threads_seen = static_cast<int>(host.calling_threads());
  return outcome;
}

// Where two listings part: the first line that differs, on each side.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  return "\n  one thread: " + a.substr(line, a.find('\n', at) - line) +
         "\n  more:       " + b.substr(line, b.find('\n', at) - line);
}

// The walk on 1, 2, 3 and 8 threads gives the same listing, messages and end.
void expect_same_walks(const Case& setup, const std::string& what) {
  const Outcome one = walk(setup, 1);
  for (unsigned threads : {2u, 3u, 8u}) {
    const Outcome more = walk(setup, threads);
    EXPECT_EQ(more.status, one.status) << what << ", " << threads << " threads";
    EXPECT_EQ(more.err, one.err) << what << ", " << threads << " threads";
    EXPECT_TRUE(more.out == one.out) << what << ", " << threads << " threads: the listing differs"
                                     << first_difference(one.out, more.out);
  }
}

TEST(Threads, SameListingForEveryOptionUnderBothRuleSets) {
  const char* const option_sets[] = {"",    "r",   "rc",  "rs",   "rS", "rt",
                                     "rct", "rcs", "rcS", "rcst", "c",  "cs"};
  constexpr auto npos = std::string_view::npos;
  for (const Rules* rules : {&kDosRules, &kPosixRules}) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      for (const char* options : option_sets) {
        Case setup;
        setup.rules = rules;
        setup.seed = seed;
        setup.options = options;
        setup.large_files = seed == 1 && std::string_view(options).find('c') != npos ? 3 : 0;
        expect_same_walks(setup, std::string(rules->drives ? "DOS" : "POSIX") + " seed " +
                                     std::to_string(seed) + " options '" + options + "'");
      }
    }
  }
}

TEST(Threads, SameListingWithFileOperandsAndLinksBackUp) {
  Case setup;
  setup.options = "rc";
  setup.large_files = 1;
  setup.extra = [](TreeMaker& tree) { tree.add_links(""); };
  expect_same_walks(setup, "links");
  setup.patterns = {"loop", "TWIN", "zz", "Read1"};
  expect_same_walks(setup, "links and operands");
  // The walk's loop test: the link back up is never entered, the other is.
  const Outcome out = walk(setup, 8);
  EXPECT_EQ(out.out.find("loop/x"), std::string::npos);
  EXPECT_NE(out.out.find("c:/a/twin"), std::string::npos) << out.out;
}

// A directory of many entries has its names queried in batches that several threads take, and
// its sort shared out: the same lists, in the same order, as one thread reads.
TEST(Threads, BigDirectoriesAreReadTheSameBySeveralThreads) {
  for (const Rules* rules : {&kDosRules, &kPosixRules}) {
    Case setup;
    setup.rules = rules;
    setup.options = "rcs";
    setup.depth = 1;
    setup.extra = [](TreeMaker& tree) {
      tree.add_wide("/many", 5000);
      tree.add_wide("/many/inner", 3000);
    };
    expect_same_walks(setup, rules->drives ? "DOS, big directories" : "POSIX, big directories");
  }
}

// Large files are compared in ranges that several threads share, except on storage that seeks,
// where one pair at a time is read, wherever the walk and the workers take them.
TEST(Threads, LargeFilesInSharedRangesOrOnePairAtATime) {
  for (bool seeking : {false, true}) {
    Case setup;
    setup.options = "rcs";
    setup.depth = 1;
    setup.extra = [](TreeMaker& tree) {
      tree.add_large("/large", 6);
      tree.add_large("/large/more", 4);
    };
    setup.faults = [seeking](FakeHost& fake, TestHost&) {
      fake.seeking = seeking;
      fake.uncached = seeking;
    };
    const std::string what = seeking ? "large files, storage that seeks" : "large files";
    for (int round = 0; round < 6; ++round) expect_same_walks(setup, what);
    if (seeking) {
      EXPECT_LE(walk(setup, 8).most_big_files, 2);
    }
  }
}

// Every allocation site fails on both kinds of walk at the same place: the listing up to there,
// then the site's message and status 1.
TEST(Threads, MemoryFailureEndsTheRunWhereTheWalkComesToIt) {
  struct Row {
    const char* message;
    std::size_t allocation, reallocation;
  };
  // The one block of the record of a 300-character name, the order array of 1,100 entries
  // enlarged (to 1,120 slots) by the second of its batches, and the 97 slots of sum97's
  // sub-directory list.
  const Row rows[] = {
      {"tav: memorY exhausted.\n", 314, 0},
      {"tav: memoRy exhausted.\n", 0, 1120 * sizeof(std::uint32_t)},
      {"tav: meMory exhausted.\n", 97 * sizeof(std::uint32_t), 0},
  };
  for (const Row& row : rows) {
    Case setup;
    setup.options = "rc";
    setup.depth = 3;
    setup.extra = [](TreeMaker& tree) {
      tree.add_wide("/mid/wide", 1100);  // two batches of names: the array grows
      tree.add_wide("/mid/sum97", 97);   // 97 + 0 entries: 97 slots for sub-directories
      tree.add_long("/mid/long", 300);   // a record longer than the smallest block
    };
    setup.faults = [&](FakeHost&, TestHost& host) {
      host.fail_allocation_of = row.allocation;
      host.fail_reallocation_to = row.reallocation;
    };
    // The failing directories sit below a directory with siblings before it, so that some of
    // the listing comes first.
    const Outcome one = walk(setup, 1);
    EXPECT_EQ(one.status, 1) << row.message;
    EXPECT_EQ(one.err, row.message);
    EXPECT_NE(one.out, "") << row.message;
    expect_same_walks(setup, row.message);
  }
}

TEST(Threads, FaultsOfTheHostGiveTheSameListing) {
  struct Row {
    const char* what;
    Service service;
  };
  const Row rows[] = {
      {"reads fail", Service::Read},
      {"opens fail", Service::Open},
      {"time conversions fail", Service::MakeTime},
      {"local times fail", Service::LocalTime},
  };
  for (const Row& row : rows) {
    Case setup;
    setup.options = "rcs";
    setup.faults = [&](FakeHost& fake, TestHost&) { fake.fail(row.service, 1, true); };
    expect_same_walks(setup, row.what);
  }
}

// With -e a command may change the trees: nothing is read or compared ahead of it, so every
// service is called from the one thread.
TEST(Threads, CommandsToRunKeepTheWalkOnOneThread) {
  Case setup;
  setup.options = "rce";
  setup.main_pause = std::chrono::microseconds(500);
  EXPECT_EQ(walk(setup, 8).threads_seen, 1);
  setup.options = "rc";
  EXPECT_GT(walk(setup, 8).threads_seen, 1) << "no worker took any work";
}

// Workers read ahead by a bounded number of entries and keep a bounded number of directories
// open, however wide and deep the tree.
TEST(Threads, LookAheadStaysWithinItsBounds) {
  Case wide;
  wide.options = "r";
  wide.depth = 0;
  wide.extra = [](TreeMaker& tree) {
    for (int d = 0; d < 600; ++d) tree.add_wide("/w" + std::to_string(d), 30);
  };
  const Outcome one = walk(wide, 1), eight = walk(wide, 8);
  EXPECT_TRUE(one.out == eight.out);
  // 18,000 records in all. Ahead of the walk: at most 256 pairs read, and 128 pairs left
  // waiting to be released, of 32 blocks each here.
  EXPECT_LT(eight.most_blocks, one.most_blocks + (256 + 128 + 8) * 32);

  // 320 levels, each with a sibling still to enter: the directories kept open stay bounded.
  Case deep;
  deep.options = "r";
  deep.depth = 0;
  deep.extra = [](TreeMaker& tree) {
    std::string rel;
    for (int i = 0; i < 320; ++i) {
      tree.add_wide(rel + "/z", 1);
      rel += "/a";
      tree.add_wide(rel, 0);
    }
  };
  const Outcome deep_one = walk(deep, 1), deep_eight = walk(deep, 8);
  EXPECT_TRUE(deep_one.out == deep_eight.out);
  EXPECT_LE(deep_one.most_directories, 2 * 256 + 4);
  EXPECT_LE(deep_eight.most_directories, 2 * 256 + 2 * 8 + 4);
}

}  // namespace
}  // namespace tavorin
