// The fake host itself: the faults it gives on demand and the file system it keeps, under both
// rule sets. The rest of the tests trust what is checked here.
#include "host/testing/fake_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavorin {
namespace {

using Service = FakeHost::Service;
using Strings = std::vector<std::string>;

// The names a search over pattern gives, in order; through an open directory when in_dir.
Strings found(FakeHost& host, const std::string& dir, const std::string& pattern, std::uint8_t mask,
              bool in_dir = false) {
  Strings names;
  FindRecord r;
  std::unique_ptr<Directory> d;
  std::unique_ptr<Search> s;
  if (in_dir) {
    d = host.open_directory(nullptr, dir, nullptr);
    if (!d) return {"(no directory)"};
    s = host.find_first_in(*d, pattern, mask, r, nullptr);
  } else {
    s = host.find_first(dir + "/" + pattern, mask, r);
  }
  for (bool more = s != nullptr; more; more = host.find_next(*s, r, nullptr))
    names.push_back(r.name);
  return names;
}

// --- faults -----------------------------------------------------------------------------------

// A host with something for every service to work on.
struct Stocked {
  Stocked() {
    host.add_file("c:/d/f", "abc");
    host.add_file("c:/d/g", "de");
    host.add_program("c:/bin/p.exe");
  }
  FakeHost host{kDosRules};
};

TEST(FakeHostFaults, EachServiceFailsOnTheCallAskedForAndGivesItsFailure) {
  struct Row {
    Service service;
    const char* fault;  // what the failing call gives
    // One call of the service: "ok", or what it gave instead.
    std::function<std::string(FakeHost&)> call;
    bool sticks = false;  // after a fault, every later call fails too
  };
  auto null_or_ok = [](const void* p) { return p ? std::string("ok") : std::string("null"); };
  const Row rows[] = {
      {Service::FileStatus, "false",
       [](FakeHost& h) {
         FileStatus st;
         return h.file_status("c:/d/f", st) ? "ok" : "false";
       }},
      {Service::Exists, "false", [](FakeHost& h) { return h.exists("c:/d/f") ? "ok" : "false"; }},
      {Service::CurrentDirectory, "false",
       [](FakeHost& h) {
         std::string cwd;
         return h.current_directory(3, cwd) ? "ok" : "false";
       }},
      {Service::FindFirst, "null",
       [&](FakeHost& h) {
         FindRecord r;
         return null_or_ok(h.find_first("c:/d/*.*", 0, r).get());
       }},
      {Service::FindNext, "false",
       [](FakeHost& h) {
         FindRecord r;
         auto s = h.find_first("c:/d/*.*", 0, r);
         return h.find_next(*s, r, nullptr) ? "ok" : "false";
       }},
      {Service::QueryEntry, "found, no status",
       [](FakeHost& h) {
         auto d = h.open_directory(nullptr, "c:/d", nullptr);
         FindRecord r;
         r.name = "f";
         if (h.query_entry(*d, "f", 0, r) != Query::Found) return std::string("gone");
         if (r.error.failure != Failure::None) return std::string("found, no status");
         return std::string(r.name == "f" && r.size == 3 ? "ok" : "wrong record");
       }},
      {Service::LocalTime, "nullopt",
       [](FakeHost& h) { return h.local_time(0) ? "ok" : "nullopt"; }},
      {Service::MakeTime, "nullopt",
       [](FakeHost& h) { return h.make_time(LocalTime{}) ? "ok" : "nullopt"; }},
      {Service::Open, "-1",
       [](FakeHost& h) {
         const int handle = h.open_file("c:/d/f", kOpenRead);
         h.close_file(handle);
         return handle >= 0 ? "ok" : "-1";
       }},
      {Service::Read, "-1",
       [](FakeHost& h) {
         const int handle = h.open_file("c:/d/f", kOpenRead);
         char buffer[8];
         const std::int64_t n = h.read_file(handle, buffer, sizeof buffer);
         h.close_file(handle);
         return n == 3 ? std::string("ok") : std::to_string(n);
       }},
      {Service::Allocate, "null, nothing held",
       [](FakeHost& h) {
         void* block = h.allocate(16);
         const std::size_t held = h.live_blocks();
         h.release(block);
         return block ? "ok" : held == 0 ? "null, nothing held" : "null, but held";
       }},
      {Service::Reallocate, "null, the block kept",
       [](FakeHost& h) {
         void* block = h.allocate(16);
         void* grown = h.reallocate(block, 64);
         const std::size_t held = h.live_blocks();
         h.release(grown ? grown : block);
         return grown ? "ok" : held == 1 ? "null, the block kept" : "null, the block lost";
       }},
      {Service::StartProgram, "-1, not started",
       [](FakeHost& h) {
         const std::size_t before = h.started.size();
         const int code = h.start_program("c:/bin/p.exe", {"p.exe"});
         const bool started = h.started.size() > before;
         return code == 0 && started ? "ok"
                                     : std::to_string(code) + (started ? "" : ", not started");
       }},
      {Service::StartReading, "null, not started",
       [](FakeHost& h) {
         const std::size_t before = h.started.size();
         std::unique_ptr<ProgramOutput> p = h.start_reading("c:/bin/p.exe", {"p.exe"});
         const bool started = h.started.size() > before;
         return p && started
                    ? "ok"
                    : std::string(p ? "a program" : "null") + (started ? "" : ", not started");
       }},
      {Service::SetEnv, "false, unchanged",
       [](FakeHost& h) {
         const std::string value = std::to_string(h.calls(Service::SetEnv));
         const bool ok = h.set_env("V", value);
         return ok && h.env["V"] == value ? "ok"
                : h.env["V"] == value     ? "false, changed"
                                          : "false, unchanged";
       }},
      {Service::CreateNew, "-1",
       [](FakeHost& h) {
         const int handle =
             h.create_new_file("c:/d/new" + std::to_string(h.calls(Service::CreateNew)));
         h.close_file(handle);
         return handle >= 0 ? "ok" : "-1";
       }},
      {Service::WriteOutput, "false: No space left on device",
       [](FakeHost& h) {
         const std::string before = h.out;
         if (h.write_output("x")) return std::string(h.out == before + "x" ? "ok" : "lost");
         return "false: " + h.output_failure().reason + (h.out == before ? "" : ", written");
       },
       true},
      {Service::OpenDirectory, "null",
       [&](FakeHost& h) { return null_or_ok(h.open_directory(nullptr, "c:/d", nullptr).get()); }},
      {Service::RedirectOutput, "Permission denied, unchanged",
       [](FakeHost& h) {
         const std::string path = "c:/d/out" + std::to_string(h.calls(Service::RedirectOutput));
         const std::string reason = h.redirect_output(path);
         if (!reason.empty()) return reason + (h.has_file(path) ? ", created" : ", unchanged");
         h.write_output("x");
         h.flush_output();
         return std::string(h.contents(path) == "x" ? "ok" : "not there");
       }},
  };
  std::vector<bool> covered(static_cast<std::size_t>(Service::Count_));
  for (const Row& row : rows) {
    const std::string what = "service " + std::to_string(static_cast<int>(row.service));
    covered[static_cast<std::size_t>(row.service)] = true;
    {  // without a fault, and counted
      Stocked s;
      EXPECT_EQ(row.call(s.host), "ok") << what;
      EXPECT_EQ(row.call(s.host), "ok") << what;
      EXPECT_EQ(s.host.calls(row.service), 2) << what;
    }
    const char* after = row.sticks ? row.fault : "ok";
    {  // the next call, once
      Stocked s;
      row.call(s.host);
      s.host.fail(row.service);
      EXPECT_EQ(row.call(s.host), row.fault) << what;
      EXPECT_EQ(row.call(s.host), after) << what << ", the call after";
    }
    {  // the third call from now, once
      Stocked s;
      s.host.fail(row.service, 3);
      EXPECT_EQ(row.call(s.host), "ok") << what;
      EXPECT_EQ(row.call(s.host), "ok") << what;
      EXPECT_EQ(row.call(s.host), row.fault) << what << ", third call";
      EXPECT_EQ(row.call(s.host), after) << what << ", the call after";
    }
    {  // the second call from now, and every one after it
      Stocked s;
      s.host.fail(row.service, 2, true);
      EXPECT_EQ(row.call(s.host), "ok") << what;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(row.call(s.host), row.fault) << what << ", forever";
    }
  }
  for (std::size_t i = 0; i < covered.size(); ++i)
    EXPECT_TRUE(covered[i]) << "service " << i << " has no row";
}

// A scripted program's output in pieces, its messages and status; a read that fails for the
// reason asked; a program stopped before its end ends by a signal; none is left running.
TEST(FakeHostPrograms, StartReadingAsScripted) {
  FakeHost host(kPosixRules);
  host.add_stream_program("/bin/ssh", [](FakeHost&, const std::vector<std::string>& argv) {
    FakeHost::Stream s;
    s.output = "0123456789";
    s.errors = "said " + argv.back();
    s.status = 4;
    s.chunk = 4;
    if (argv.back() == "fail") s.fail_after = 6, s.fail_code = ECONNRESET;
    return s;
  });
  char buffer[16];
  {
    auto p = host.start_reading("/bin/ssh", {"ssh", "ok"});
    ASSERT_TRUE(p);
    EXPECT_EQ(host.running_streams(), 1);
    std::string got;
    for (std::int64_t n; (n = p->read(buffer, sizeof buffer, nullptr)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(got, "0123456789");
    std::string errors;
    EXPECT_EQ(p->finish(errors), 4);
    EXPECT_EQ(errors, "said ok");
  }
  {
    auto p = host.start_reading("/bin/ssh", {"ssh", "fail"});
    EXPECT_EQ(p->read(buffer, sizeof buffer, nullptr), 4);
    EXPECT_EQ(p->read(buffer, sizeof buffer, nullptr), 2);
    HostError error;
    EXPECT_EQ(p->read(buffer, sizeof buffer, &error), -1);
    EXPECT_EQ(error.reason, FakeHost::reason_of(ECONNRESET));
  }
  {
    auto p = host.start_reading("/bin/ssh", {"ssh", "x"});
    p->read(buffer, 2, nullptr);
    p->stop();
    std::string errors;
    EXPECT_EQ(p->finish(errors), 15 << 8);
  }
  EXPECT_EQ(host.stopped_streams(), 2);  // the one destroyed unfinished too
  EXPECT_EQ(host.running_streams(), 0);
  EXPECT_FALSE(host.start_reading("/bin/none", {"none"}));
  EXPECT_EQ(host.last_failure(), "No such file or directory");
}

// A failed standard output stays failed, says why, and writes nothing more, flushed or not.
TEST(FakeHostFaults, FailedOutputSaysWhy) {
  struct Row {
    bool reader_gone;
    const char* reason;
  };
  for (const Row& row : {Row{false, "No space left on device"}, Row{true, "Broken pipe"}}) {
    FakeHost host(kDosRules);
    host.reader_gone_on_failure = row.reader_gone;
    EXPECT_TRUE(host.write_output("kept "));
    EXPECT_FALSE(host.output_failure().failed);
    host.fail(Service::WriteOutput);
    EXPECT_FALSE(host.write_output("lost"));
    EXPECT_FALSE(host.flush_output());
    const OutputFailure f = host.output_failure();
    EXPECT_TRUE(f.failed);
    EXPECT_EQ(f.reader_gone, row.reader_gone);
    EXPECT_EQ(f.reason, row.reason);
    EXPECT_EQ(host.out, "kept ");
    EXPECT_EQ(host.screen, "");
  }
}

// The walk's services fail for the reason asked for, as the system would word it and as the
// walk acts on it: the object is unreadable, or descriptors or memory ran out.
TEST(FakeHostFaults, WalkServicesFailForTheReasonAskedFor) {
  struct Reason {
    int code;
    const char* text;
    Failure failure;
  };
  const Reason reasons[] = {
      {EACCES, "Permission denied", Failure::Unreadable},
      {EIO, "Input/output error", Failure::Unreadable},
      {EMFILE, "Too many open files", Failure::Handles},
      {ENFILE, "Too many open files in system", Failure::Handles},
      {ENOMEM, "Cannot allocate memory", Failure::Memory},
  };
  // One call of a walk service into error: true when it failed.
  using Call = std::function<bool(FakeHost&, HostError&)>;
  const std::pair<Service, Call> services[] = {
      {Service::OpenDirectory,
       [](FakeHost& h, HostError& e) { return !h.open_directory(nullptr, "/d", &e); }},
      {Service::FindFirst,
       [](FakeHost& h, HostError& e) {
         FindRecord r;
         return !h.find_first_in(*h.open_directory(nullptr, "/d", nullptr), "*.*", 0x17, r, &e);
       }},
      {Service::FindNext,
       [](FakeHost& h, HostError& e) {
         FindRecord r;
         auto d = h.open_directory(nullptr, "/d", nullptr);
         auto s = h.find_first_in(*d, "*.*", 0x17, r, nullptr);
         return !h.find_next(*s, r, &e);
       }},
      {Service::Open,
       [](FakeHost& h, HostError& e) {
         const int handle =
             h.open_file_in(*h.open_directory(nullptr, "/d", nullptr), "f", kOpenRead, &e);
         h.close_file(handle);
         return handle < 0;
       }},
      {Service::Read,
       [](FakeHost& h, HostError& e) {
         const int handle = h.open_file("/d/f", kOpenRead);
         char buffer[8];
         const std::int64_t n = h.read_file(handle, buffer, sizeof buffer, &e);
         h.close_file(handle);
         return n < 0;
       }},
  };
  for (const auto& [service, call] : services) {
    for (const Reason& reason : reasons) {
      FakeHost host(kPosixRules);
      host.add_file("/d/f", "abc");
      host.add_file("/d/g", "de");
      host.fail(service, 1, false, reason.code);
      HostError error;
      const std::string what =
          "service " + std::to_string(static_cast<int>(service)) + ", " + reason.text;
      EXPECT_TRUE(call(host, error)) << what;
      EXPECT_EQ(error.reason, reason.text) << what;
      EXPECT_EQ(error.failure, reason.failure) << what;
      HostError untouched;
      EXPECT_FALSE(call(host, untouched)) << what << ", the call after";
      EXPECT_EQ(untouched.failure, Failure::None) << what << ", the call after";
      EXPECT_EQ(host.open_handles() + host.open_directories(), 0) << what;
    }
  }
}

// Faults by path: a directory or file that cannot be opened, an entry delivered without its
// status, a search that fails half-way; and a limit of open descriptors.
TEST(FakeHostFaults, PathsThatCannotBeReadAndALimitOfDescriptors) {
  FakeHost host(kPosixRules);
  host.add_file("/d/a", "1");
  host.add_file("/d/b", "2");
  host.add_file("/d/c", "3");
  host.add_dir("/locked");
  host.set_unreadable("/locked");
  host.set_unreadable("/d/c", EIO);
  host.set_status_failure("/d/b", ENOENT);
  HostError error;
  EXPECT_EQ(host.open_directory(nullptr, "/locked", &error), nullptr);
  EXPECT_EQ(error.reason, "Permission denied");
  EXPECT_LT(host.open_file("/d/c", kOpenRead, &error), 0);
  EXPECT_EQ(error.reason, "Input/output error");

  // The search: ".", "..", a, b without its status, c; then one that fails after three.
  auto dir = host.open_directory(nullptr, "/d", nullptr);
  FindRecord r;
  std::vector<std::string> got;
  auto search = host.find_first_in(*dir, "*.*", 0x17, r, nullptr);
  for (bool more = search != nullptr; more; more = host.find_next(*search, r, nullptr))
    got.push_back(r.name + (r.error.failure == Failure::None ? "" : ": " + r.error.reason));
  EXPECT_EQ(got, (std::vector<std::string>{".", "..", "a", "b: No such file or directory", "c"}));
  host.set_search_failure("/d", 3, EACCES);
  search = host.find_first_in(*dir, "*.*", 0x17, r, nullptr);
  ASSERT_NE(search, nullptr);
  EXPECT_TRUE(host.find_next(*search, r, nullptr) && host.find_next(*search, r, nullptr));
  error = HostError{};
  EXPECT_FALSE(host.find_next(*search, r, &error));
  EXPECT_EQ(error.reason, "Permission denied");
  host.set_search_failure("/d", 0, ENOMEM);
  EXPECT_EQ(host.find_first_in(*dir, "*.*", 0x17, r, &error), nullptr);
  EXPECT_EQ(error.failure, Failure::Memory);
  search.reset();

  // Directories, searches and files count alike against the limit.
  host.set_handle_limit(3);
  auto second = host.open_directory(nullptr, "/d", nullptr);
  host.set_search_failure("/d", 0, 0);
  search = host.find_first_in(*dir, "*.*", 0x17, r, nullptr);
  ASSERT_NE(search, nullptr);
  error = HostError{};
  EXPECT_LT(host.open_file("/d/a", kOpenRead, &error), 0);
  EXPECT_EQ(error.failure, Failure::Handles);
  EXPECT_EQ(error.reason, "Too many open files");
  search.reset();
  const int handle = host.open_file("/d/a", kOpenRead, nullptr);
  EXPECT_GE(handle, 0);
  EXPECT_EQ(host.open_directory(nullptr, "/d", &error), nullptr);
  host.close_file(handle);
}

// Reads that stop short give the same bytes in more calls.
TEST(FakeHostFaults, ShortReads) {
  FakeHost host(kPosixRules);
  host.add_file("/f", "abcdefg");
  host.set_short_reads(3);
  const int handle = host.open_file("/f", kOpenRead);
  char buffer[16];
  std::vector<std::int64_t> sizes;
  for (std::int64_t n; (n = host.read_file(handle, buffer, sizeof buffer)) > 0;) sizes.push_back(n);
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{3, 3, 1}));
  EXPECT_EQ(host.bytes_read, 7);
  EXPECT_TRUE(host.close_file(handle));
}

// --- the file system --------------------------------------------------------------------------

// Paths name what was added in the spelling of the rule set: case, separators, drives, current
// directories, "." and "..", double-byte characters.
TEST(FakeHostFiles, PathsUnderBothRuleSets) {
  struct Row {
    const Rules* rules;
    const char* added;   // a file
    const char* looked;  // the path asked for
    bool exists;
  };
  const Row rows[] = {
      {&kDosRules, "c:/Work/Notes.TXT", "C:\\WORK\\notes.txt", true},
      {&kDosRules, "c:/Work/Notes.TXT", "c:/work/NOTES.TXT", true},
      {&kDosRules, "c:/Work/Notes.TXT", "notes.txt", true},    // from C:\WORK
      {&kDosRules, "c:/Work/Notes.TXT", "c:notes.txt", true},  // drive C's current directory
      {&kDosRules, "c:/Work/Notes.TXT", "..\\work\\.\\notes.txt", true},
      {&kDosRules, "c:/Work/Notes.TXT", "d:/work/notes.txt", false},
      {&kDosRules, "c:/Work/Notes.TXT", "c:/work/notes", false},
      {&kDosRules, "c:/Work/Notes.TXT", "c:/..", false},  // nothing above a root
      {&kDosRules, "d:/x", "d:\\X", true},                // a drive without a current directory
      // 0x5C after a lead byte is the second byte of one character, no separator
      {&kDosRules, "c:/\x95\x5C/f", "c:\\\x95\x5C\\f", true},
      {&kDosRules, "c:/\x95\x5C/f", "c:/\x95/f", false},
      {&kPosixRules, "/home/u/Notes.txt", "/home/u/Notes.txt", true},
      {&kPosixRules, "/home/u/Notes.txt", "/home/u/notes.txt", false},
      {&kPosixRules, "/home/u/Notes.txt", "Notes.txt", true},  // from /home/u
      {&kPosixRules, "/home/u/Notes.txt", "//home/./u/../u/Notes.txt", true},
      {&kPosixRules, "/a\\b", "/a\\b", true},  // a backslash is part of a name
      {&kPosixRules, "/a\\b", "/a/b", false},
  };
  for (const Row& row : rows) {
    FakeHost host(*row.rules);
    if (row.rules->drives)
      host.set_current_dir(3, "C:\\WORK");
    else
      host.set_current_dir(0, "/home/u");
    host.add_file(row.added, "1");
    const std::string what = std::string(row.rules->name) + ": " + row.looked;
    EXPECT_EQ(host.exists(row.looked), row.exists) << what;
    EXPECT_EQ(host.has_file(row.looked), row.exists) << what;
    FileStatus st;
    EXPECT_EQ(host.file_status(row.looked, st), row.exists) << what;
  }
}

// Directories are made with their parents; file status tells a directory from a file and never
// answers for a bare drive or a wildcard.
TEST(FakeHostFiles, FileStatusOfEachKindOfName) {
  struct Row {
    const char* path;
    bool ok, directory;
    std::int64_t size;
  };
  FakeHost host(kDosRules);
  host.add_file("c:/top/mid/f", "12345");
  host.add_dir("c:/top/empty");
  const Row rows[] = {
      {"c:/top/mid/f", true, false, 5}, {"c:/top/mid", true, true, 0},
      {"c:/top", true, true, 0},        {"c:/top/empty", true, true, 0},
      {"c:/", true, true, 0},           {"c:", false, false, 0},
      {"c:/top/*", false, false, 0},    {"c:/top/mid/f?", false, false, 0},
      {"c:/top/gone", false, false, 0},
  };
  for (const Row& row : rows) {
    FileStatus st;
    ASSERT_EQ(host.file_status(row.path, st), row.ok) << row.path;
    if (!row.ok) continue;
    EXPECT_EQ(st.is_directory, row.directory) << row.path;
    EXPECT_EQ(st.is_regular, !row.directory) << row.path;
    EXPECT_EQ(st.size, row.size) << row.path;
    EXPECT_TRUE(st.id.known) << row.path;
  }
}

// Searches give a directory's entries in the order they were added: a volume label first, then
// "." and ".." below a root, each entry only where the mask admits it and the pattern matches.
TEST(FakeHostFiles, EnumerationOrderMaskAndPattern) {
  struct Row {
    const Rules* rules;
    const char* dir;
    const char* pattern;
    std::uint8_t mask;
    Strings names;
  };
  const std::uint8_t all = kAttrDirectory | kAttrHidden | kAttrSystem;
  const Row rows[] = {
      {&kDosRules, "c:/Dir", "*.*", 0, {"DISK1", "Zeta.txt", "alpha.c"}},
      {&kDosRules,
       "c:/Dir",
       "*.*",
       kAttrDirectory,
       {"DISK1", ".", "..", "Zeta.txt", "alpha.c", "Sub"}},
      {&kDosRules, "c:/Dir", "*.*", kAttrHidden, {"DISK1", "Zeta.txt", "alpha.c", "h.sys"}},
      {&kDosRules,
       "c:/Dir",
       "*.*",
       all,
       {"DISK1", ".", "..", "Zeta.txt", "alpha.c", "Sub", "h.sys", "s.sys"}},
      {&kDosRules, "c:/Dir", "*.C", 0, {"DISK1", "alpha.c"}},
      {&kDosRules,
       "c:/Dir",
       "*.C",
       all,
       {"DISK1", ".", "..", "alpha.c"}},  // dots whatever the pattern
      {&kDosRules, "c:/Dir", "ZETA.TXT", 0, {"DISK1", "Zeta.txt"}},
      {&kDosRules, "c:", "*.*", all, {"Dir"}},  // no dots at a root
      {&kDosRules, "c:/Dir/Sub", "*.*", 0, {}},
      {&kPosixRules, "/p", "*.*", kAttrDirectory, {".", "..", "b", "a", "B", "d"}},
      {&kPosixRules, "/p", "*.*", 0, {"b", "a", "B"}},
      {&kPosixRules, "/", "*.*", kAttrDirectory, {"p"}},
  };
  for (const Row& row : rows) {
    FakeHost host(*row.rules);
    if (row.rules->drives) {
      host.add_dir("c:/Dir");
      host.add_volume_label("c:/Dir", "DISK1");
      host.add_file("c:/Dir/Zeta.txt");
      host.add_file("c:/Dir/alpha.c");
      host.add_dir("c:/Dir/Sub");
      host.add_file("c:/Dir/h.sys", "", kAttrHidden);
      host.add_file("c:/Dir/s.sys", "", kAttrSystem);
    } else {
      for (const char* name : {"/p/b", "/p/a", "/p/B"}) host.add_file(name);
      host.add_dir("/p/d");
    }
    const std::string what = std::string(row.rules->name) + " " + row.dir + " " + row.pattern +
                             " mask " + std::to_string(row.mask);
    EXPECT_EQ(found(host, row.dir, row.pattern, row.mask), row.names) << what;
    EXPECT_EQ(found(host, row.dir, row.pattern, row.mask, true), row.names) << what << ", opened";
    EXPECT_EQ(host.open_directories(), 0) << what;
  }
}

// What was added is what a search reports of it: attributes, packed or full times, sizes,
// identities; and a file reads as its size says.
TEST(FakeHostFiles, RecordsHoldWhatWasAdded) {
  struct Row {
    const char* name;
    std::uint8_t attributes;  // as the search reports them
    std::uint16_t dos_time, dos_date;
    std::int64_t size;
    std::string reads;  // a file's bytes as read (its contents up to the first zero byte,
                        // which the size adds); "-" for a directory
    bool full_time = false;
  };
  FakeHost host(kDosRules);
  host.add_file("c:/t/plain", "12345", kAttrReadOnly, 0x1234, 0x5678);
  host.add_file("c:/t/longer", "ab", 0, 0, 0x21, 5);
  host.add_file("c:/t/shorter", "abc", 0, 0, 0x21, 1);
  host.add_file("c:/t/fifo", "", kAttrSpecial, 7, 0x21);
  host.add_dir("c:/t/Sub", kAttrHidden, 9, 0x42);
  host.add_file("c:/t/late", "x", 0, 0, 0x21);
  host.set_full_time("c:/t/late", 5000000000);
  EXPECT_THROW(host.set_full_time("c:/t/none", 1), std::invalid_argument);
  const Row rows[] = {
      {"plain", kAttrReadOnly, 0x1234, 0x5678, 5, "12345"},
      {"longer", 0, 0, 0x21, 5, std::string("ab\0\0\0", 5)},
      {"shorter", 0, 0, 0x21, 1, "a"},
      {"fifo", kAttrSpecial, 7, 0x21, 0, ""},
      {"Sub", kAttrHidden | kAttrDirectory, 9, 0x42, 0, "-"},
      {"late", 0, 0, 0x21, 1, "x", true},
  };
  FindRecord r;
  auto search = host.find_first("c:/t/*.*", kAttrDirectory | kAttrHidden, r);
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(host.find_next(*search, r, nullptr) &&
              host.find_next(*search, r, nullptr));  // past . and ..
  std::vector<FileId> ids;
  for (const Row& row : rows) {
    EXPECT_EQ(r.name, row.name);
    EXPECT_EQ(r.attributes, row.attributes) << row.name;
    EXPECT_EQ(r.dos_time, row.dos_time) << row.name;
    EXPECT_EQ(r.dos_date, row.dos_date) << row.name;
    EXPECT_EQ(r.size, row.size) << row.name;
    EXPECT_EQ(r.has_full_time, row.full_time) << row.name;
    if (row.full_time) {
      EXPECT_EQ(r.full_time, 5000000000) << row.name;
    }
    EXPECT_TRUE(r.id.known) << row.name;
    ids.push_back(r.id);
    const std::string path = std::string("c:/t/") + row.name;
    const int handle = host.open_file(path, kOpenRead);
    if (row.reads == "-") {
      EXPECT_EQ(handle, -1) << "a directory opened as a file";
    } else {
      EXPECT_EQ(host.read_all(handle), row.reads) << row.name;
      EXPECT_EQ(host.contents(path), row.reads.substr(0, row.reads.find('\0'))) << row.name;
      EXPECT_TRUE(host.close_file(handle));
    }
    const bool more = host.find_next(*search, r, nullptr);
    EXPECT_EQ(more, &row != &rows[std::size(rows) - 1]) << row.name;
  }
  for (std::size_t i = 0; i < ids.size(); ++i)
    for (std::size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]) << i << " " << j;

  // An identity set is what both the search and the status report from then on.
  const FileId shared{7, 77, true};
  host.set_id("c:/t/plain", shared);
  host.set_id("c:/t/Sub", shared);
  FileStatus st;
  ASSERT_TRUE(host.file_status("c:/t/sub", st));
  EXPECT_EQ(st.id, shared);
  ASSERT_NE(host.find_first("c:/t/PLAIN", 0, r), nullptr);
  EXPECT_EQ(r.id, shared);
  EXPECT_THROW(host.set_id("c:/t/none", shared), std::invalid_argument);
}

// Files are created only in directories that exist, opened as the modes say, and deleted from
// their directory's searches; handles and their copies share one position.
TEST(FakeHostFiles, FilesOpenWriteAndDelete) {
  FakeHost host(kPosixRules);
  host.add_file("/d/f", "hello");
  EXPECT_EQ(host.open_file("/none/f", kOpenWrite | kOpenCreate), -1);
  EXPECT_EQ(host.open_file("/d/f/g", kOpenWrite | kOpenCreate), -1);
  EXPECT_EQ(host.open_file("/d", kOpenRead), -1);
  EXPECT_EQ(host.create_new_file("/d/f"), -1);

  int h = host.open_file("/d/f", kOpenWrite | kOpenAppend);
  host.write_text(h, " world");
  EXPECT_TRUE(host.close_file(h));
  EXPECT_EQ(host.contents("/d/f"), "hello world");

  h = host.open_file("/d/f", kOpenRead | kOpenWrite);
  EXPECT_EQ(host.seek_file(h, 6, Seek::Set), 6);
  host.write_text(h, "W");
  const int copy = host.duplicate_handle(h);
  EXPECT_EQ(host.seek_file(copy, 0, Seek::Current), 7);  // one open file, one position
  EXPECT_EQ(host.seek_file(h, -1, Seek::Set), -1);
  EXPECT_EQ(host.seek_file(h, 0, Seek::End), 11);
  EXPECT_EQ(host.open_handles(), 2);
  EXPECT_TRUE(host.close_file(h));
  EXPECT_TRUE(host.close_file(copy));
  EXPECT_FALSE(host.close_file(copy));
  EXPECT_EQ(host.contents("/d/f"), "hello World");

  h = host.open_file("/d/f", kOpenWrite | kOpenTruncate);
  EXPECT_TRUE(host.close_file(h));
  EXPECT_EQ(host.contents("/d/f"), "");

  h = host.create_new_file("/d/new");
  ASSERT_GE(h, 0);
  host.write_text(h, "n");
  EXPECT_TRUE(host.close_file(h));
  EXPECT_EQ(found(host, "/d", "*", 0), (Strings{"f", "new"}));
  EXPECT_TRUE(host.delete_file("/d/f"));
  EXPECT_FALSE(host.delete_file("/d/f"));
  EXPECT_FALSE(host.delete_file("/d"));  // a directory is not a file
  EXPECT_EQ(found(host, "/d", "*", 0), (Strings{"new"}));
  EXPECT_THROW(host.contents("/d/f"), std::invalid_argument);
  EXPECT_EQ(host.opened, (Strings{"/none/f", "/d/f/g", "/d", "/d/f", "/d/f", "/d/f", "/d/new"}));
  EXPECT_EQ(host.open_handles(), 0);
}

// An open directory resolves one component at a time; what it opens stays counted until it is
// destroyed.
TEST(FakeHostFiles, DirectoriesOpenOneLevelAtATime) {
  FakeHost host(kDosRules);
  host.add_file("c:/a/b/f", "x");
  auto top = host.open_directory(nullptr, "C:\\A", nullptr);
  ASSERT_NE(top, nullptr);
  HostError error;
  EXPECT_EQ(host.open_directory(top.get(), "b/f", nullptr), nullptr);  // one component only
  EXPECT_EQ(host.open_directory(top.get(), "gone", &error), nullptr);
  EXPECT_EQ(error.reason, "No such file or directory");
  auto below = host.open_directory(top.get(), "B", nullptr);
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(host.open_directory(below.get(), "f", &error), nullptr);  // a file is no directory
  EXPECT_EQ(error.reason, "Not a directory");
  EXPECT_EQ(error.failure, Failure::Unreadable);
  EXPECT_EQ(host.open_directories(), 2);
  const int h = host.open_file_in(*below, "F", kOpenRead, nullptr);
  EXPECT_EQ(host.read_all(h), "x");
  EXPECT_TRUE(host.close_file(h));
  EXPECT_EQ(host.opened, (Strings{"C:\\A/B/F"}));
  FindRecord r;
  ASSERT_NE(host.find_first_in(*below, "*.*", 0, r, nullptr), nullptr);
  EXPECT_EQ(r.name, "f");
  EXPECT_EQ(host.searches, (Strings{"C:\\A/B/*.*"}));
  below.reset();
  top.reset();
  EXPECT_EQ(host.open_directories(), 0);
}

}  // namespace
}  // namespace tavorin
