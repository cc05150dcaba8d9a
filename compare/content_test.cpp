#include "compare/content.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compare/crew.h"
#include "host/testing/fake_host.h"
#include "host/testing/locked_walk_host.h"

namespace tavorin {
namespace {

using Service = FakeHost::Service;
using Strings = std::vector<std::string>;

class Contents : public ::testing::Test {
 protected:
  Contents() : host(kDosRules) { host.set_current_dir(1, "A:\\"); }

  // The comparison's result; failure holds what it said of a file it could not read.
  int compare(std::string_view dir1, std::string_view dir2, std::string_view name,
              std::int64_t size) {
    auto d1 = host.open_directory(nullptr, dir1, nullptr);
    auto d2 = host.open_directory(nullptr, dir2, nullptr);
    failure = ContentFailure{};
    int result = compare_file_contents(host, d1.get(), d2.get(), name, size, &failure);
    EXPECT_EQ(host.open_handles(), 0);
    return result;
  }
  // Which file failed, and why ("-1" when none did).
  std::string failed() const {
    return std::to_string(failure.side) + (failure.side < 0 ? "" : " " + failure.error.reason);
  }

  FakeHost host;
  ContentFailure failure;
};

TEST_F(Contents, EmptyFilesAreOpenedAndClosedWithNothingRead) {
  host.add_file("c:/a/e");
  host.add_file("c:/b/e");
  EXPECT_EQ(compare("c:/a", "c:/b", "e", 0), 0);
  EXPECT_EQ(host.opened, (Strings{"c:/a/e", "c:/b/e"}));
  EXPECT_EQ(host.bytes_read, 0);
}

TEST_F(Contents, ComparesExactlyTheGivenSize) {
  host.add_file("c:/a/f", "abcdef");
  host.add_file("c:/b/f", "abcdefXYZ");  // grown since it was listed
  host.add_file("c:/b/g", "abc");        // shrunk
  host.add_file("c:/a/g", "abcdef");
  EXPECT_EQ(compare("c:/a", "c:/b", "f", 6), 0);
  EXPECT_EQ(host.bytes_read, 12);
  EXPECT_EQ(compare("c:/a", "c:/b", "g", 6), 1);
  EXPECT_EQ(failed(), "-1");  // a file that ends early differs; it is no failure to read
}

// A file that cannot be opened or read differs, and the comparison says which one and why.
TEST_F(Contents, MissingOrUnreadableFilesDiffer) {
  host.add_file("c:/b/only2", "x");
  host.add_file("c:/a/only1", "x");
  host.add_file("c:/a/f", "x");
  host.add_file("c:/b/f", "x");
  host.add_dir("c:/a/d");
  host.add_file("c:/b/d");
  host.add_file("c:/a/locked", "x");
  host.add_file("c:/b/locked", "x");
  host.set_unreadable("c:/b/locked");
  EXPECT_EQ(compare("c:/a", "c:/b", "only2", 1), 1);
  EXPECT_EQ(failed(), "0 No such file or directory");
  EXPECT_EQ(host.opened, (Strings{"c:/a/only2"}));  // dir2's file is never opened
  EXPECT_EQ(compare("c:/a", "c:/b", "only1", 1), 1);
  EXPECT_EQ(failed(), "1 No such file or directory");
  EXPECT_EQ(compare("c:/a", "c:/b", "d", 0), 1);
  EXPECT_EQ(failed(), "0 Is a directory");
  EXPECT_EQ(compare("c:/a", "c:/b", "locked", 1), 1);
  EXPECT_EQ(failed(), "1 Permission denied");
  host.fail(Service::Read, 2, false, EIO);
  EXPECT_EQ(compare("c:/a", "c:/b", "f", 1), 1);
  EXPECT_EQ(failed(), "1 Input/output error");
  host.fail(Service::Open, 1, false, EMFILE);
  EXPECT_EQ(compare("c:/a", "c:/b", "f", 1), 1);
  EXPECT_EQ(failed(), "0 Too many open files");
  EXPECT_EQ(failure.error.failure, Failure::Handles);
  EXPECT_EQ(compare("c:/a", "c:/b", "f", 1), 0);
  EXPECT_EQ(failed(), "-1");
}

TEST_F(Contents, PathsJoinWithoutDoubleSeparators) {
  host.add_file("a:/f");
  host.add_file("c:/x/f");
  compare("a:/", "a:", "f", 0);
  compare("c:/x\\", "c:/x", "f", 0);
  EXPECT_EQ(host.opened, (Strings{"a:/f", "a:f", "c:/x\\f", "c:/x/f"}));
}

TEST_F(Contents, ShortReadsAreContinuedAcrossReads) {
  std::string data(kLongestRead * 2 + 3, 'q');
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  std::string last = data;
  last.back() ^= 1;
  host.add_file("c:/a/f", data);
  host.add_file("c:/b/f", data);
  host.add_file("c:/a/g", data);
  host.add_file("c:/b/g", last);
  host.set_short_reads(1000);
  const auto size = static_cast<std::int64_t>(data.size());
  EXPECT_EQ(compare("c:/a", "c:/b", "f", size), 0);
  EXPECT_EQ(compare("c:/a", "c:/b", "g", size), 1);
}

// The reads start small and grow: a pair that differs in its first bytes costs one first read
// of each side, one that differs further on no more than the reads up to there.
TEST_F(Contents, ReadsGrowFromASmallFirstReadAndStopAtTheFirstDifference) {
  const std::size_t second = kFirstRead * kReadGrowth;
  std::string data(kFirstRead + second + 2 * kLongestRead, 'z');
  const auto size = static_cast<std::int64_t>(data.size());
  struct Row {
    std::size_t at;      // the byte that differs
    std::int64_t bytes;  // bytes read of both sides
  };
  const Row rows[] = {
      {0, 2 * kFirstRead},
      {kFirstRead - 1, 2 * kFirstRead},
      {kFirstRead, 2 * (kFirstRead + second)},
      {kFirstRead + second, 2 * (kFirstRead + second + kLongestRead)},
      {data.size() - 1, 2 * size},
  };
  for (const Row& row : rows) {
    std::string other = data;
    other[row.at] = 'a';
    host.add_file("c:/a/f", data);
    host.add_file("c:/b/f", other);
    host.bytes_read = 0;
    EXPECT_EQ(compare("c:/a", "c:/b", "f", size), 1) << row.at;
    EXPECT_EQ(host.bytes_read, row.bytes) << row.at;
  }
}

// The fake host's reads of a large pair's ranges held at a gate until threads threads are
// inside at once (or a generous while has passed: then the gate opens for good, unmet).
class GatedHost : public LockedWalkHost {
 public:
  GatedHost(FakeHost& fake, unsigned threads) : LockedWalkHost(fake, threads), threads_(threads) {}

  std::int64_t read_at(int handle, std::int64_t offset, void* buffer, std::size_t count,
                       bool cached_only, HostError* error) override {
    if (offset >= static_cast<std::int64_t>(kFirstRead)) {
      std::unique_lock<std::mutex> lock(gate_mutex_);
      inside_.insert(std::this_thread::get_id());
      if (inside_.size() >= threads_) met = true;
      gate_.notify_all();
      if (!gate_.wait_for(lock, std::chrono::seconds(20), [&] { return met || timed_out; }))
        timed_out = true;
    }
    return LockedWalkHost::read_at(handle, offset, buffer, count, cached_only, error);
  }

  bool met = false;        // threads threads were reading ranges at once
  bool timed_out = false;  // they were not, for as long as the gate waited

 private:
  const unsigned threads_;
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  std::set<std::thread::id> inside_;
};

// Workers with buffers of their own and no ordered work.
class RangesOnly : public WorkSource {
 public:
  bool work() override { return false; }
  void serve(const std::function<void()>& loop) override {
    ReadBuffers buffers;
    ReadBuffers::Use use(buffers);
    loop();
  }
};

// The ranges of a large pair are read by every thread of the crew at once, the owner's among
// them, and the comparison's outcome is that of a reading from the start.
TEST(ContentRanges, ALargePairIsReadByEveryThreadAtOnce) {
  constexpr unsigned kThreads = 4;
  std::string data(9 * kLongestRead + 5, 'r');
  for (std::size_t i = 0; i < data.size(); i += 4093) data[i] = static_cast<char>(i >> 12);
  std::string late = data;
  late[7 * kLongestRead + 11] ^= 1;
  for (const bool differ : {false, true}) {
    FakeHost fake(kDosRules);
    fake.set_current_dir(1, "A:\\");
    fake.add_file("c:/a/f", data);
    fake.add_file("c:/b/f", differ ? late : data);
    GatedHost host(fake, kThreads);
    RangesOnly source;
    Crew crew(kThreads, source);
    HostSide side(host);
    HostSide::HostFolder folder1(host.open_directory(nullptr, "c:/a", nullptr));
    HostSide::HostFolder folder2(host.open_directory(nullptr, "c:/b", nullptr));
    ContentHelp help;
    help.crew = &crew;
    ContentFailure failure;
    EXPECT_EQ(compare_files(side, folder1, "f", side, folder2, "f",
                            static_cast<std::int64_t>(data.size()), &failure, help),
              differ ? 1 : 0);
    EXPECT_EQ(failure.side, -1);
    EXPECT_TRUE(host.met) << "differ " << differ;
    EXPECT_FALSE(host.timed_out) << "differ " << differ;
    EXPECT_EQ(fake.open_handles(), 0);
  }
}

}  // namespace
}  // namespace tavorin
