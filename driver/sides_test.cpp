#include "driver/sides.h"

#include <gtest/gtest.h>

#include "compare/manifest.h"
#include "driver/driver.h"
#include "host/testing/fake_host.h"

namespace tavorin {
namespace {

// What one run left behind, copied out because the next run clears the host's buffers.
struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome run(FakeHost& host, const std::string& tail) {
  host.argv = {"/bin/tavorin"};
  host.tail = tail;
  host.out.clear();
  host.err.clear();
  Outcome o;
  // A run can end with a FakeExit thrown from deep inside instead of a return; both ways give a
  // status.
  try {
    o.status = tavorin_main(host);
  } catch (const FakeExit& e) {
    o.status = e.status;
  }
  o.out = host.out;
  o.err = host.err;
  return o;
}

// True when every line of a listing under -s that names an entry names it on both sides, the
// same (headers name the directory pairs; blank lines part them).
bool all_same(const std::string& listing) {
  std::size_t start = 0;
  // True at the start and after a blank line: the next line with text is a header and is not
  // checked for '='.
  bool header = true;
  while (start < listing.size()) {
    const std::size_t end = listing.find('\n', start);
    const std::string line = listing.substr(start, end - start);
    if (line.empty())
      header = true;
    else if (header)
      header = false;
    else if (line.find('=') == std::string::npos)
      return false;
    start = end + 1;
  }
  // An empty listing passes too; the count of '=' in the stream test covers that case.
  return true;
}

// The manifest of a tree of two files, a and b, and a sub-directory with c: as the other
// machine would write it.
std::string manifest_text() {
  ManifestHeader header;
  header.rules = "posix";
  header.root = "/srv/t";
  std::string text = manifest_header_line(header) + manifest_directory_line("");
  ManifestEntry e;
  e.size = 1;
  e.time = 1700000000;
  for (const char* name : {"a", "b"}) {
    e.path = name;
    text += manifest_entry_line(header, e);
  }
  ManifestEntry d;
  d.path = "sub";
  d.type = ManifestType::Directory;
  d.time = 1700000000;
  text += manifest_entry_line(header, d) + manifest_directory_line("sub");
  // The size and time set for a and b are still in e, so c gets them too.
  e.path = "sub/c";
  // The four are a, b, sub and sub/c; the directory lines are not counted.
  text += manifest_entry_line(header, e) + manifest_end_line(4);
  return text;
}

// A machine with a tree like the manifest's, and a stand-in ssh whose stream the test sets.
class StandInSsh : public ::testing::Test {
 protected:
  StandInSsh() : host(kPosixRules) {
    host.set_current_dir(0, "/w");
    for (const char* f : {"/w/t/a", "/w/t/b", "/w/t/sub/c"}) {
      // One byte and the time 1700000000 are what manifest_text records, so the entries compare
      // equal.
      host.add_file(f, "x");
      host.set_full_time(f, 1700000000);
    }
    host.set_full_time("/w/t/sub", 1700000000);
    // Options in the value let the recorded words show that it is split.
    host.env["TAVORIN_SSH"] = "/bin/ssh -F config";
    // The stream is copied when ssh is started, so a test sets it before the run.
    host.add_stream_program("/bin/ssh", [this](FakeHost&, const std::vector<std::string>& argv) {
      words = argv;
      return stream;
    });
  }
  FakeHost host;
  FakeHost::Stream stream;
  std::vector<std::string> words;
};

TEST_F(StandInSsh, TheStreamReadInPiecesOfAnySizeGivesTheListing) {
  // With a chunk of 1 each manifest line arrives in many reads and has to be put together again.
  for (std::size_t chunk : {0, 1, 7}) {
    stream = FakeHost::Stream{};
    stream.output = manifest_text();
    stream.chunk = chunk;
    const Outcome o = run(host, "-r -s t ssh://me@nas:2222/srv/t");
    SCOPED_TRACE(chunk);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out.starts_with("t ")) << o.out;
    EXPECT_NE(o.out.find(" ssh://me@nas:2222/srv/t "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(" ssh://me@nas:2222/srv/t/sub "), std::string::npos) << o.out;
    EXPECT_TRUE(all_same(o.out)) << o.out;
    // One '=' each for a, b and sub/c.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '='), 3) << o.out;
    // The options -F config come from TAVORIN_SSH, the user and port from the operand; the remote
    // command is one single word.
    const std::vector<std::string> want{"/bin/ssh",
                                        "-F",
                                        "config",
                                        "-T",
                                        "-l",
                                        "me",
                                        "-p",
                                        "2222",
                                        "--",
                                        "nas",
                                        "tavorin --no-config --manifest -- /srv/t"};
    EXPECT_EQ(words, want);
    EXPECT_EQ(host.running_streams(), 0);
  }
}

// Faults sshd does not give on demand: a read that fails half-way, a stream cut inside a line,
// ssh's own words; each one message, status 1, ssh waited for.
TEST_F(StandInSsh, FaultsAreOneMessageAndSshIsWaitedFor) {
  const std::string text = manifest_text();
  const std::size_t second_dir = text.find("{\"dir\":\"sub\"}");
  const struct {
    FakeHost::Stream stream;
    std::string message;
  } rows[] = {
      {{text, "", 0, second_dir + 3, EIO, 0}, "ssh://nas/srv/t: Input/output error"},
      {{text.substr(0, second_dir + 3), "", 255, std::string::npos, EIO, 0},
       "ssh://nas/srv/t: the manifest ended at line 5, before its end: ssh ended with status 255"},
      {{text.substr(0, second_dir), "Connection to nas closed by remote host.\r\n", 255,
        std::string::npos, EIO, 0},
       "ssh://nas/srv/t: the manifest ended at line 5, before its end: Connection to nas closed "
       "by remote host."},
      {{"", "ssh: Could not resolve hostname nas: Name or service not known\n", 255,
        std::string::npos, EIO, 0},
       "ssh://nas/srv/t: ssh: Could not resolve hostname nas: Name or service not known"},
      {{"{\"tavorin_manifest\":2,\"rules\":\"posix\",\"root\":\"/\"}\n", "", 0, std::string::npos,
        EIO, 0},
       "ssh://nas/srv/t: line 1: a manifest of version 2, newer than this program reads (1)"},
  };
  for (const auto& row : rows) {
    stream = row.stream;
    const Outcome o = run(host, "-r -s t ssh://nas/srv/t");
    SCOPED_TRACE(row.message);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "/bin/tavorin: " + row.message + "\n");
    // Part of the listing may be out before the fault is met, and that part must still be right.
    EXPECT_TRUE(all_same(o.out)) << o.out;
    EXPECT_EQ(host.running_streams(), 0);
  }
}

// A refused operand or ssh command never starts ssh.
TEST_F(StandInSsh, RefusalsStartNothing) {
  // The last row is a missing local directory, which is reported before ssh is started.
  const std::pair<std::string, std::string> rows[] = {
      {"-r t ssh://-oProxyCommand=x/srv",
       "/bin/tavorin: ssh://-oProxyCommand=x/srv: the host '-oProxyCommand=x' is not a name of "
       "letters, digits, '.', '_' and '-'\n"},
      {"-r t ssh://a/x ssh://b/y",
       "/bin/tavorin: only one operand may name a tree on another machine.\n"},
      {"-r --against=m t ssh://a/x",
       "/bin/tavorin: --against and an ssh:// operand: only one side may be a manifest.\n"},
      {"-r nowhere ssh://a/x", "nowhere: No such file or directory\n"},
  };
  for (const auto& [tail, err] : rows) {
    // The fake ssh fills words when it runs, so words still empty afterwards means it was not
    // started.
    words.clear();
    const Outcome o = run(host, tail);
    EXPECT_EQ(o.status, 1) << tail;
    EXPECT_EQ(o.err, err);
    EXPECT_TRUE(words.empty()) << tail;
  }
  // A quote that is never closed cannot be split into words.
  host.env["TAVORIN_SSH"] = "'ssh";
  // The 27 characters are the program name and "TAVORIN_SSH: " with their separators; the wording
  // of the reason is left open.
  EXPECT_EQ(run(host, "-r t ssh://a/x").err.substr(0, 27), "/bin/tavorin: TAVORIN_SSH: ");
}

}  // namespace
}  // namespace tavorin
