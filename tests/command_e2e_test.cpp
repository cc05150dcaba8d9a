// End-to-end tests of command mode: the built program with -b and -e on real trees, running
// real programs (cp, cat, sort, wc, /bin/sh).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using e2e::TempDir;
namespace fs = std::filesystem;

constexpr std::int64_t kT = 1700000000;

// Every file under root, by path relative to root, with its contents.
std::map<std::string, std::string> files_under(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = e2e::read_file(entry.path().string());
  return files;
}

void executable(const std::string& path, const std::string& script) {
  e2e::write_file(path, script);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Two trees that differ: x changed, only-in-a new, sub/y changed, same alike, only-in-b.
void differing_trees(const TempDir& t) {
  e2e::file_at(t / "a/x", "new x\n", kT);
  e2e::file_at(t / "b/x", "old x\n", kT - 100);
  e2e::file_at(t / "a/only-in-a", "fresh\n", kT);
  e2e::file_at(t / "a/sub/y", "new y\0bytes\n", kT);
  e2e::file_at(t / "b/sub/y", "old y\n", kT);
  e2e::file_at(t / "a/same", "same\n", kT);
  e2e::file_at(t / "b/same", "same\n", kT);
  e2e::file_at(t / "b/only-in-b", "kept\n", kT);
  e2e::make_dirs(t / "a/dir-only-in-a");
}

TEST(CommandMode, ExecuteCopiesEveryFileThatDiffered) {
  TempDir t;
  differing_trees(t);
  const e2e::Result r = e2e::run_tavorin({"-r", "-e", "cp $1 ${DIR2}", "a", "b"}, t.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "cp a/only-in-a b\ncp a/x b\ncp a/sub/y b/sub\n");
  auto a = files_under(t / "a"), b = files_under(t / "b");
  b.erase("only-in-b");
  EXPECT_EQ(a, b);
  EXPECT_FALSE(fs::exists(t / "b/dir-only-in-a"));
}

TEST(CommandMode, PrintedLinesRunByTheShellHaveTheSameEffect) {
  TempDir t;
  differing_trees(t);
  const e2e::Result r = e2e::run_program(
      {"/bin/sh", "-c", "\"$0\" -r -b \"$1\" a b | sh", e2e::tavorin_path(), "cp $1 ${DIR2}"},
      t.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto a = files_under(t / "a"), b = files_under(t / "b");
  b.erase("only-in-b");
  EXPECT_EQ(a, b);
}

TEST(CommandMode, PipesRedirectionsAndDuplications) {
  TempDir t;
  e2e::file_at(t / "a/one", "b\na\nc\n", kT);
  e2e::file_at(t / "a/two", "z\ny\n", kT);
  e2e::make_dirs(t / "b");
  const std::string tmp = t / "tmp";
  e2e::make_dirs(tmp);
  const std::vector<std::string> env{"TMPDIR=" + tmp};
  auto run = [&](const std::string& line) {
    return e2e::run_tavorin({"-e", line, "a", "b"}, t.path(), env);
  };
  EXPECT_EQ(run("sort < $1 >> sorted").status, 0);
  EXPECT_EQ(e2e::read_file(t / "sorted"), "a\nb\nc\ny\nz\n");
  run("cat $1 | sort | wc -l > count");
  EXPECT_EQ(e2e::read_file(t / "count"), "2\n");  // the last pair's
  run("cat nosuch $1 > both 2>&1");               // cat names itself by the path it was found at
  const std::string both = e2e::read_file(t / "both");
  const std::string tail = "cat: nosuch: No such file or directory\nz\ny\n";
  EXPECT_TRUE(both.size() >= tail.size() && both.substr(both.size() - tail.size()) == tail) << both;
  run("cat $1 >> all");
  EXPECT_EQ(e2e::read_file(t / "all"), "b\na\nc\nz\ny\n");
  // The pipe files are the user's own while they exist, and gone afterwards.
  const e2e::Result listed = run("true | ls -l " + tmp);
  EXPECT_NE(listed.out.find("-rw------- "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" p1"), std::string::npos) << listed.out;
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_FALSE(fs::exists(t / "a/p1") || fs::exists(t / "p1"));
  // Each stage's command line is in CMDLINE.
  EXPECT_EQ(run("printenv CMDLINE").out,
            "printenv CMDLINE\nprintenv CMDLINE\nprintenv CMDLINE\n"
            "printenv CMDLINE\n");
}

TEST(CommandMode, SameOnlyRunsForSamePairsOnly) {
  TempDir t;
  differing_trees(t);
  const e2e::Result r = e2e::run_tavorin({"-r", "-S", "-e", "ls $1 >> ran", "a", "b"}, t.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e2e::read_file(t / "ran"), "a/same\n");
}

TEST(CommandMode, EachLineComesBeforeItsCommandsOutput) {
  TempDir t;
  e2e::file_at(t / "a/p", "1\n", kT);
  e2e::file_at(t / "a/q", "2\n", kT);
  e2e::make_dirs(t / "b");
  const e2e::Result r = e2e::run_tavorin({"-e", "cat $1", "a", "b"}, t.path());
  EXPECT_EQ(r.out, "cat a/p\n1\ncat a/q\n2\n");
  const e2e::Result piped = e2e::run_program(
      {"/bin/sh", "-c", "\"$0\" -e 'cat $1' a b | cat", e2e::tavorin_path()}, t.path());
  EXPECT_EQ(piped.out, r.out);
}

TEST(CommandMode, ACommandThatCannotRunSaysSoAndTheWalkGoesOn) {
  TempDir t;
  e2e::file_at(t / "a/p", "1\n", kT);
  e2e::file_at(t / "a/q", "2\n", kT);
  e2e::make_dirs(t / "b");
  const std::string self = e2e::tavorin_path();
  const e2e::Result r = e2e::run_tavorin({"-e", "cpp-typo $1 ${DIR2}", "a", "b"}, t.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "cpp-typo a/p b\ncpp-typo a/q b\n");
  EXPECT_EQ(r.err,
            self + ": cpp-typo: program not found\n" + self + ": cpp-typo: program not found\n");
  // A value that cannot be passed where it stands: one message, no command, the walk goes on.
  e2e::file_at(t / "a/r s", "3\n", kT);
  const e2e::Result named = e2e::run_tavorin({"-e", "cat $1 > $1.copy # $1", "a", "b"}, t.path());
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(e2e::read_file(t / "a/r s.copy"), "3\n");
  e2e::file_at(t / "a/r\ns", "4\n", kT);
  const e2e::Result refused = e2e::run_tavorin({"-e", "cat $1 > $1.copy # $1", "a", "b"}, t.path());
  EXPECT_EQ(refused.err, self + ": a/r\ns: cannot be passed to a command: it holds a line break\n");
  EXPECT_EQ(e2e::read_file(t / "a/q.copy"), "2\n");
  // A redirection that cannot be opened: that command does not run.
  const e2e::Result unopened = e2e::run_tavorin({"-e", "cat $1 > nodir/x", "a", "b"}, t.path());
  EXPECT_EQ(unopened.status, 0);
  EXPECT_NE(unopened.err.find(self + ": nodir/x: No such file or directory\n"), std::string::npos)
      << unopened.err;
}

TEST(CommandMode, ProgramsComeFromPathWithTheExecuteBitNeverFromTheCurrentDirectory) {
  TempDir t;
  e2e::file_at(t / "a/f", "1\n", kT);
  e2e::make_dirs(t / "b");
  executable(t / "bin1/tool", "#!/bin/sh\necho bin1 \"$@\"\n");
  e2e::write_file(t / "bin0/tool", "#!/bin/sh\necho not executable\n");
  executable(t / "tool", "#!/bin/sh\necho planted\n");
  const std::string path = t / "bin0" + ":" + t / "bin1" + ":/usr/bin:/bin";
  auto run = [&](const std::string& path_value) {
    return e2e::run_tavorin({"-e", "tool 'x  y' $1", "a", "b"}, t.path(), {"PATH=" + path_value});
  };
  EXPECT_EQ(run(path).out, "tool 'x  y' a/f\nbin1 x  y a/f\n");
  EXPECT_EQ(run(path + ":").out, "tool 'x  y' a/f\nbin1 x  y a/f\n");
  EXPECT_EQ(run(t / "bin0" + "::/bin").out, "tool 'x  y' a/f\nplanted\n");
  // Shell words go to /bin/sh as one command string.
  const e2e::Result words =
      e2e::run_tavorin({"-e", "if test -f $1; then echo yes $1; fi; exit 3", "a", "b"}, t.path());
  EXPECT_EQ(words.out, "if test -f a/f; then echo yes a/f; fi; exit 3\nyes a/f\n");
}

// Hostile names through the templates a user writes: each file arrives intact or the pair is
// refused with a message; nothing else is created, truncated or run.
TEST(CommandMode, HostileNames) {
  const std::vector<std::string> names = {"a b",
                                          "it's",
                                          "say \"hi\"",
                                          "p|q",
                                          "<in",
                                          ">victim",
                                          "a&touch pwned",
                                          "x;touch pwned",
                                          "$(touch pwned)",
                                          "$HOME",
                                          "50%",
                                          "#x",
                                          "`touch pwned`",
                                          "*",
                                          "new\nline",
                                          "-rf",
                                          "\xC3\xA9t\xC3\xA9",
                                          "\xFF\xFE",
                                          "tab\there",
                                          "2>&1",
                                          "x'y\"z\\",
                                          "~",
                                          "{a,b}",
                                          "!x",
                                          "end\\"};
  const std::vector<std::string> templates = {"cp $1 ${DIR2}", "cat $1 | wc -c > out",
                                              "if test -f $1; then cp $1 ${DIR2}; fi",
                                              "cp \"$1\" \"${DIR2}\"", "cp '$1' x"};
  for (const std::string& name : names) {
    for (const std::string& line : templates) {
      TempDir t;
      const std::string contents = "contents of " + name + "\n";
      e2e::file_at(t / "src" + "/" + name, contents, kT);
      e2e::make_dirs(t / "dst dir");
      e2e::write_file(t / "victim", "untouched\n");
      const std::string what = line + " / " + ::testing::PrintToString(name);
      const e2e::Result r = e2e::run_tavorin({"-e", line, "src", "dst dir"}, t.path());
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(r.err, "") << what;
      std::map<std::string, std::string> want = {{"src/" + name, contents},
                                                 {"victim", "untouched\n"}};
      if (line == "cat $1 | wc -c > out")
        want["out"] = std::to_string(contents.size()) + "\n";
      else if (line == "cp '$1' x")
        want["x"] = contents;
      else
        want["dst dir/" + name] = contents;
      EXPECT_EQ(files_under(t.path()), want) << what << "\n" << r.out;
    }
  }
}

// The attacks a hostile user tried: each acts on the compared file only, or is refused.
TEST(CommandMode, KnownAttacksActOnTheComparedFileOnly) {
  TempDir t;
  auto tree = [&](const std::string& name) {
    fs::remove_all(t / "a");
    fs::remove_all(t / "b");
    e2e::file_at(t / "a/" + name, "x\n", kT);
    e2e::make_dirs(t / "b");
  };
  tree("x;touch pwned");
  e2e::Result r = e2e::run_tavorin({"-e", "cd \"$(dirname $1)\" && ls", "a", "b"}, t.path());
  EXPECT_EQ(r.out, "cd \"$(dirname 'a/x;touch pwned')\" && ls\nx;touch pwned\n");
  r = e2e::run_program(
      {"/bin/sh", "-c", "\"$0\" -b 'echo \"$(basename $1)\"' a b | sh", e2e::tavorin_path()},
      t.path());
  EXPECT_EQ(r.out, "x;touch pwned\n");
  EXPECT_FALSE(fs::exists(t / "pwned"));
  EXPECT_FALSE(fs::exists(t / "a/pwned"));

  tree("x\ntouch pwned #");
  r = e2e::run_tavorin({"-e", "if true; then echo $1; fi # $1", "a", "b"}, t.path());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, e2e::tavorin_path() +
                       ": a/x\ntouch pwned #: cannot be passed to a command: it holds a line "
                       "break\n");
  EXPECT_FALSE(fs::exists(t / "pwned"));

  // "2>" names standard error: the file 2 is no argument of rm.
  tree("gone");
  e2e::write_file(t / "2", "kept\n");
  r = e2e::run_tavorin({"-e", "rm -f $1 2>/dev/null", "a", "b"}, t.path());
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(t / "a/gone"));
  EXPECT_EQ(e2e::read_file(t / "2"), "kept\n");
}

// A template that leaves a quote open would run to the end of the line: refused before the walk.
TEST(CommandMode, TemplateWithAnUnclosedQuoteIsRefusedBeforeTheWalk) {
  TempDir t;
  e2e::file_at(t / "a/f", "1\n", kT);
  e2e::make_dirs(t / "b");
  struct Row {
    const char* line;
    const char* message;
  };
  for (const Row& row : {Row{"cp '$1 b", "command line: unclosed \"'\""},
                         Row{"echo $(ls \"$1\"", "command line: unclosed \"$(\""},
                         Row{"cat <<EOF\n$1",
                             "command line: here-document without its end line "
                             "\"EOF\""}}) {
    const e2e::Result r = e2e::run_tavorin({"-b", row.line, "a", "b"}, t.path());
    EXPECT_EQ(r.status, 1) << row.line;
    EXPECT_EQ(r.out, "") << row.line;
    EXPECT_EQ(r.err, e2e::tavorin_path() + ": " + row.message + "\n") << row.line;
  }
}

// A program started with stderr on a real terminal (the pty's other end), stdout to a file.
struct PtyRun {
  int status = -1;
  std::string terminal;  // what reached the terminal, its line ends as CR LF
};

PtyRun run_with_terminal_error(const std::vector<std::string>& args, const std::string& cwd) {
  PtyRun result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const std::string slave_name = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(slave_name.c_str(), O_RDWR);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(slave, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    const std::string self = e2e::tavorin_path();
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Everything written is in the pty by now; read it without waiting.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) result.terminal.append(buffer, n);
  close(master);
  return result;
}

TEST(CommandMode, MessagesOnATerminalShowControlBytesAsQuestionMarks) {
  TempDir t;
  e2e::file_at(t / "a/x\x1b]0;owned\x07\ny", "1\n", kT);
  e2e::make_dirs(t / "b");
  const std::vector<std::string> args{"-e", "true # $1", "a", "b"};
  const PtyRun shown = run_with_terminal_error(args, t.path());
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.terminal, e2e::tavorin_path() +
                                ": a/x?]0;owned??y: cannot be passed to a command: it holds a "
                                "line break\r\n");
  // Into a file the name stays byte for byte.
  const e2e::Result r = e2e::run_tavorin(args, t.path());
  EXPECT_EQ(r.err, e2e::tavorin_path() +
                       ": a/x\x1b]0;owned\x07\ny: cannot be passed to a command: it holds a line "
                       "break\n");
}

// An interrupt, hang-up or termination while a command runs: the pipe files go, and the program
// ends by that signal.
TEST(CommandMode, SignalsDuringACommandRemoveThePipeFiles) {
  TempDir t;
  e2e::file_at(t / "a/f", "1\n", kT);
  e2e::make_dirs(t / "b");
  const std::string tmp = t / "tmp";
  for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
    e2e::make_dirs(tmp);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(t.path().c_str()) != 0) _exit(126);
      setenv("TMPDIR", tmp.c_str(), 1);
      const std::string self = e2e::tavorin_path();
      execl(self.c_str(), self.c_str(), "-e", "sleep 30 | cat", "a", "b", nullptr);
      _exit(127);
    }
    // Wait for the first stage to run: its pipe file is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::is_empty(tmp) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(fs::is_empty(tmp)) << "no pipe file appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the command has started
    ASSERT_EQ(kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "signal " << signal << ": status " << status;
    EXPECT_TRUE(fs::is_empty(tmp)) << "signal " << signal;
    fs::remove_all(tmp);
  }
}

// CMDLINE past what the system passes on is left unset for that command, which still runs; an
// argument past it cannot start the program, and the message says why.
TEST(CommandMode, OverLongCommandLines) {
  TempDir t;
  const std::string dir(200, 'd');  // each "$1" gives 202 bytes
  e2e::file_at(t / dir + "/f", "1\n", kT);
  e2e::make_dirs(t / "b");
  std::string tokens, word;
  for (int i = 0; i < 1000; ++i) {
    tokens += " $1";
    word += "$1";
  }
  const e2e::Result unset = e2e::run_tavorin(
      {"-e", "sh -c 'echo \"[${CMDLINE-unset}]\"' #" + tokens, dir, "b"}, t.path());
  EXPECT_EQ(unset.err, "");
  EXPECT_TRUE(unset.out.ends_with("\n[unset]\n")) << unset.out.size();
  const e2e::Result too_long =
      e2e::run_tavorin({"-e", "true " + word, dir, "b"}, t.path(), {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(too_long.status, 0);
  EXPECT_TRUE(too_long.err.ends_with(": program cannot be started: Argument list too long\n"))
      << too_long.err;
}

}  // namespace
