// A side on another machine through a real sshd on 127.0.0.1 (tests/ssh/sshd.sh, started by
// the ctest fixture before these tests and stopped after them): the listings are those of a
// direct comparison, hostile names included; ssh's failures, a connection killed half-way and a
// remote side without the program each give one message and status 1; the copy script that
// "$1" and "$2" make copies through scp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e_support.h"
#include "tests/trees.h"

namespace {

using e2e::TempDir;

// The private sshd's client settings: TAVORIN_SSH and the ssh_config beside it; empty when the
// fixture did not start one (sshd is not installed).
struct Sshd {
  std::string dir, tavorin_ssh, config;
  bool up() const { return !tavorin_ssh.empty(); }
};

Sshd sshd() {
  Sshd s;
  s.dir = TAVORIN_SSHD_DIR;
  std::ifstream env(s.dir + "/env");
  for (std::string line; std::getline(env, line);)
    if (line.starts_with("TAVORIN_SSH='")) s.tavorin_ssh = line.substr(13, line.size() - 14);
  s.config = s.dir + "/ssh_config";
  return s;
}

#define REQUIRE_SSHD(s)                                    \
  const Sshd s = sshd();                                   \
  if (!s.up())                                             \
  GTEST_SKIP() << "no sshd of the tests' own at " << s.dir \
               << " (sshd is not installed: install openssh-server and openssh-client)"

// Runs the program with the tests' ssh and the just-built program as the remote one.
e2e::Result run_remote(const Sshd& s, std::vector<std::string> args, const std::string& cwd,
                       std::vector<std::string> env = {}) {
  args.insert(args.begin(), "--remote-program=" + e2e::tavorin_path());
  env.push_back("TAVORIN_SSH=" + s.tavorin_ssh);
  env.push_back("TZ=UTC");
  return e2e::run_tavorin(args, cwd, env);
}

// text with from replaced by to, and the blanks that pad each line's end dropped (the header
// pads the paths it names to its columns).
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
       at += to.size())
    text.replace(at, from.size(), to);
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + '\n';
  }
  return out;
}

// A generated pair with every kind of difference and hostile names, and names with quotes and
// newlines besides.
void plant_pair(const TempDir& t) {
  trees::plant(trees::generate(trees::hostile_profile(), 7), t.path());
  for (const char* side : {"A", "B"}) {
    e2e::file_at(t / (std::string(side) + "/q'uo\"te"), side, 1700000000);
    e2e::file_at(t / (std::string(side) + "/new\nline"), std::string("x") + side, 1700000000);
  }
}

TEST(Ssh, ListingsAreThoseOfADirectComparison) {
  REQUIRE_SSHD(s);
  TempDir t;
  plant_pair(t);
  const std::string b = t / "B";
  const std::string remote = "ssh://tavorin-test" + b;
  const struct {
    std::vector<std::string> options;
  } rows[] = {
      {{"-r"}},
      {{"-r", "-c", "-s"}},
      {{"-r", "-c", "-t", "--no-dereference"}},
      {{"-r", "-c", "--format=json"}},
      {{"-r", "-S", "--format=lines"}},
      {{"-r", "-c", "--only=differ,left", "--exclude=*.c"}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> direct = row.options, over = row.options;
    direct.insert(direct.end(), {"A", b});
    over.insert(over.end(), {"A", remote});
    const e2e::Result want = e2e::run_tavorin(direct, t.path(), {"TZ=UTC"});
    const e2e::Result got = run_remote(s, over, t.path());
    SCOPED_TRACE(::testing::PrintToString(row.options));
    ASSERT_EQ(got.status, 0) << got.err;
    // The listing's headers name the other machine's tree by its operand; messages name its
    // files as host:path, as "$2" gives them.
    EXPECT_EQ(replaced(got.out, "", ""), replaced(want.out, b, remote));
    EXPECT_EQ(got.err, replaced(want.err, b, "tavorin-test:" + b));
  }
  // The remote tree as dir1.
  const e2e::Result want = e2e::run_tavorin({"-r", "-c", "--format=json", b, "A"}, t.path());
  const e2e::Result got = run_remote(s, {"-r", "-c", "--format=json", remote, "A"}, t.path());
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, want.out);
}

// Equal trees: nothing listed, status 0, with -c and without.
TEST(Ssh, EqualTreesListNothing) {
  REQUIRE_SSHD(s);
  TempDir t;
  for (const char* name : {"a b", "q'uo\"te", "new\nline", "\xff\xfe", "-lead", "d/e/f g"})
    e2e::file_at(t / (std::string("A/") + name), name, 1700000000);
  for (const char* c : {"-r", "-rc"}) {
    const e2e::Result r =
        run_remote(s, {c, "--status", "A", "ssh://tavorin-test" + (t / "A")}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// Each failure: one message naming the operand, with ssh's reason, status 1, nothing listed.
TEST(Ssh, FailuresAreOneMessageEach) {
  REQUIRE_SSHD(s);
  TempDir t;
  e2e::file_at(t / "A/x", "x", 1700000000);
  const std::string prog = e2e::tavorin_path();
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;  // what follows "<program>: "
  } rows[] = {
      {{"-r", "A", "ssh://tavorin-test/nowhere/at/all"},
       {},
       "ssh://tavorin-test/nowhere/at/all: /nowhere/at/all: No such file or directory"},
      {{"-r", "--remote-program=tavorin-not-installed", "A", "ssh://tavorin-test/tmp"},
       {},
       "ssh://tavorin-test/tmp: the remote program 'tavorin-not-installed' was not found there "
       "(--remote-program names it): "},
      {{"-r", "A", "ssh://tavorin-test:1/tmp"},
       {},
       "ssh://tavorin-test:1/tmp: ssh: connect to host 127.0.0.1 port 1: Connection refused"},
      {{"-r", "A", "ssh://unknown.invalid/tmp"},
       {"TAVORIN_SSH=ssh -F /dev/null -o BatchMode=yes"},
       "ssh://unknown.invalid/tmp: ssh: Could not resolve hostname unknown.invalid: "},
      {{"-r", "A", "ssh://127.0.0.1/tmp"}, {}, ""},  // a key the sshd refuses: below
      {{"-r", "--remote-program=/bin/echo", "A", "ssh://tavorin-test/tmp"},
       {},
       "ssh://tavorin-test/tmp: line 1: not a manifest (its first line is not JSON)"},
      {{"-r", "-c", "--remote-program=" + prog + " --no-config --manifest /tmp #", "A",
        "ssh://tavorin-test/tmp"},
       {},
       "ssh://tavorin-test/tmp: the manifest holds no digests (it was written without -c)"},
  };
  // The port of the private sshd, for the row that reaches it without its key.
  std::string port;
  {
    std::ifstream env(s.dir + "/env");
    for (std::string line; std::getline(env, line);)
      if (line.starts_with("SSHD_PORT=")) port = line.substr(10);
  }
  for (const auto& row : rows) {
    std::vector<std::string> env = row.env;
    std::string message = row.message;
    if (message.empty()) {  // the refused key
      env = {
          "TAVORIN_SSH=ssh -F /dev/null -o BatchMode=yes -o IdentitiesOnly=yes -o "
          "IdentityFile=/dev/null -o IdentityAgent=none -o UserKnownHostsFile=" +
          s.dir + "/known_hosts -o HostKeyAlias=tavorin-test -o Port=" + port};
      message = "ssh://127.0.0.1/tmp: ";
    }
    const e2e::Result r =
        env.empty() ? run_remote(s, row.args, t.path()) : e2e::run_tavorin(row.args, t.path(), env);
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(prog + ": " + message)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (row.message.empty()) {
      EXPECT_NE(r.err.find("Permission denied (publickey)"), std::string::npos) << r.err;
    }
  }
}

// The connection killed half-way (the remote program, then ssh itself): what was listed is
// what a full run lists first, nothing is listed as one-sided that the manifest did not
// finish, and one message tells where the manifest ended and why; status 1.
TEST(Ssh, AKilledConnectionListsNothingUnfinished) {
  REQUIRE_SSHD(s);
  TempDir t;
  for (int d = 0; d < 30; ++d)
    for (int f = 0; f < 40; ++f) {
      const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f);
      e2e::file_at(t / ("A/" + name), "x", 1700000000);
      e2e::file_at(t / ("B/" + name), "x", 1700000000);
    }
  const std::string prog = e2e::tavorin_path();
  // The remote program: the real one's manifest, cut after some lines by killing it, or held
  // (so that the local ssh can be killed meanwhile).
  const std::string cut = t / "cut.sh";
  e2e::write_file(cut, "\"" + prog + "\" \"$@\" | head -n 300\nkill -KILL $$\n");
  const std::string hold = t / "hold.sh";
  e2e::write_file(hold, "\"" + prog + "\" \"$@\" | head -n 300\nexec sleep 60\n");
  const std::string killer = t / "ssh-killed.sh";
  e2e::write_file(killer, "ssh \"$@\" & pid=$!\nsleep 2\nkill -KILL $pid\nwait $pid\nexit $?\n");
  const std::string remote = "ssh://tavorin-test" + (t / "B");
  const e2e::Result full = run_remote(s, {"-r", "-s", "A", remote}, t.path());
  ASSERT_EQ(full.status, 0) << full.err;
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* why;
  } rows[] = {
      {{"--remote-program=sh " + cut, "-r", "-s", "A", remote}, {}, "ssh ended with status"},
      {{"--remote-program=sh " + hold, "-r", "-s", "A", remote},
       {"TAVORIN_SSH=sh " + killer + " -F " + s.config},
       "before its end"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> env = row.env;
    env.push_back("TZ=UTC");
    std::vector<std::string> args = row.args;
    if (row.env.empty()) env.push_back("TAVORIN_SSH=" + s.tavorin_ssh);
    const e2e::Result r = e2e::run_tavorin(args, t.path(), env);
    SCOPED_TRACE(row.why);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(full.out.starts_with(r.out));
    EXPECT_EQ(r.out.find("   \n"), std::string::npos);  // no entry of one side only
    EXPECT_TRUE(r.err.starts_with(prog + ": " + remote + ": the manifest ended at line ")) << r.err;
    EXPECT_NE(r.err.find(row.why), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The copy script of "$1" and "$2": scp copies each differing file to the other machine, names
// with blanks, quotes, newlines and bytes that are not UTF-8 included; after it runs, the trees
// are the same.
TEST(Ssh, TheCopyScriptCopiesThroughScp) {
  REQUIRE_SSHD(s);
  TempDir t;
  const char* names[] = {"plain",          "a b",   "q'uo\"te",     "new\nline",
                         "\xff\xfe bytes", "-lead", "sub/deep name"};
  for (const char* name : names) {
    e2e::file_at(t / (std::string("src/") + name), std::string("new ") + name, 1700000000);
    e2e::file_at(t / (std::string("dst/") + name), "old", 1600000000);
  }
  const std::string remote = "ssh://tavorin-test" + (t / "dst");
  const e2e::Result script =
      run_remote(s, {"-r", "-b", "scp -F " + s.config + " -p $1 $2", "src", remote}, t.path());
  ASSERT_EQ(script.status, 0) << script.err;
  EXPECT_EQ(script.err, "");
  e2e::write_file(t / "copy.sh", script.out);
  const e2e::Result ran = e2e::run_program({"sh", t / "copy.sh"}, t.path());
  ASSERT_EQ(ran.status, 0) << ran.err << script.out;
  const e2e::Result after = run_remote(s, {"-r", "-c", "--status", "src", remote}, t.path());
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  for (const char* name : names)
    EXPECT_EQ(e2e::read_file(t / (std::string("dst/") + name)), std::string("new ") + name);
}

}  // namespace
