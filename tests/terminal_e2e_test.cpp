// End-to-end tests of what only a terminal shows: the progress line on standard error and the
// listing in colour, with the program's standard error (and, where a test says so, its standard
// output) on a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using e2e::TempDir;

constexpr std::int64_t kT = 1700000000;  // Nov 14 2023 22:13:20 UTC

// What a run on a terminal gave: the bytes the terminal received, what went to the pipe of
// standard output (when it was not the terminal), and the exit status.
struct TerminalRun {
  int status = -1;
  std::string terminal;
  std::string out;
};

// How the run is held up: its standard output, a pipe, is not read until the terminal has shown
// release (or, with hold set, until hold has passed as well); a listing larger than the pipe
// holds then keeps the program waiting that long.
struct Hold {
  std::string release;
  std::chrono::milliseconds hold{0};
};

// Runs argv in cwd with standard error on a new terminal of 100 columns, and standard output on
// it too (out_on_terminal) or on a pipe read as hold says. Gives up (the test then fails on
// what it got) after two minutes, long past any run here.
TerminalRun run_on_terminal(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::string>& env, bool out_on_terminal,
                            const Hold& hold = {}) {
  int master = -1, slave = -1;
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = 100;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out_on_terminal ? slave : out_pipe[1], 1);
    dup2(slave, 2);
    close(master);
    close(out_pipe[0]);
    std::vector<std::string> all{"TERM=xterm", "NO_COLOR="};
    all.insert(all.end(), env.begin(), env.end());
    e2e::exec_program(argv, cwd, all);
  }
  close(slave);
  close(out_pipe[1]);
  TerminalRun run;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point released{};
  bool terminal_open = true, out_open = !out_on_terminal;
  if (!out_open) close(out_pipe[0]);
  while (terminal_open || out_open) {
    if (std::chrono::steady_clock::now() - start > std::chrono::minutes(2)) break;
    if (released == std::chrono::steady_clock::time_point{} &&
        run.terminal.find(hold.release) != std::string::npos)
      released = std::chrono::steady_clock::now();
    const bool reading_out = out_open && released != std::chrono::steady_clock::time_point{} &&
                             std::chrono::steady_clock::now() - released >= hold.hold;
    struct pollfd fds[2] = {{master, POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
    const nfds_t count = reading_out ? 2 : 1;
    if (!terminal_open) fds[0].fd = -1;
    if (poll(fds, count, 20) < 0 && errno != EINTR) break;
    char buffer[65536];
    if (terminal_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0)
        run.terminal.append(buffer, static_cast<std::size_t>(n));
      else
        terminal_open = false;  // EIO: the program and its children have closed the terminal
    }
    if (reading_out && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
      if (n > 0)
        run.out.append(buffer, static_cast<std::size_t>(n));
      else
        out_open = false;
    }
  }
  close(master);
  if (out_open) close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The screen that the bytes a terminal received leave: a carriage return goes back to the start
// of the line, a line feed to the next one, and every other byte is written over what is there.
std::vector<std::string> screen_of(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  for (std::string& line : lines)
    while (!line.empty() && line.back() == ' ') line.pop_back();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A directory of count files on the left side only, which lists as a good deal more than a pipe
// holds, and an empty one on the right.
void one_sided_tree(const TempDir& tmp, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "a/f%05d", i);
    e2e::file_at(tmp / name, "x", kT);
  }
  e2e::make_dirs(tmp / "b");
}

constexpr const char* kProgress = " entries read";

// On a terminal the progress line appears once the run has lasted a second; every message is
// written on a line of its own after the progress line is cleared, and no trace of the progress
// line is left at the end. Each command of -e here names a program that does not exist, so that
// its message comes while the progress line is shown: the run waits on its full standard output
// until the terminal has shown the line.
TEST(TerminalE2eTest, ProgressLineAppearsIsClearedBeforeMessagesAndAtTheEnd) {
  TempDir tmp;
  one_sided_tree(tmp, 6000);
  const TerminalRun run =
      run_on_terminal({e2e::tavorin_path(), "-e", "no-such-program-here $1", "a", "b"}, tmp.path(),
                      {}, false, {kProgress});
  EXPECT_EQ(run.status, 0);
  ASSERT_NE(run.terminal.find(kProgress), std::string::npos) << "no progress line was drawn";
  EXPECT_EQ(run.terminal.find('\x1b'), std::string::npos) << "the progress line is plain text";
  // The screen holds the 6000 messages, each whole, and nothing else.
  const std::vector<std::string> screen = screen_of(run.terminal);
  ASSERT_EQ(screen.size(), 6000u);
  for (std::size_t i = 0; i < screen.size(); ++i) {
    ASSERT_EQ(screen[i], e2e::tavorin_path() + ": no-such-program-here: program not found")
        << "line " << i;
  }
  EXPECT_EQ(run.out.size(), 6000u * std::string("no-such-program-here a/f00000\n").size());
}

// --no-progress: no line on the terminal, however long the run waits. Into a file, --progress
// writes the line as plain lines of their own, without carriage returns, and without it no line
// reaches a file. Each run is held for a second and a half on its full standard output.
TEST(TerminalE2eTest, NoProgressAndProgressIntoAFile) {
  TempDir tmp;
  one_sided_tree(tmp, 6000);
  const Hold a_while{"started", std::chrono::milliseconds(1500)};
  const TerminalRun quiet = run_on_terminal(
      {"sh", "-c", "echo started >&2; exec \"$0\" --no-progress a b", e2e::tavorin_path()},
      tmp.path(), {}, false, a_while);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.terminal, "started\r\n");

  for (const char* option : {"--progress", "--color=auto"}) {
    const std::string err = tmp / "err";
    const TerminalRun run =
        run_on_terminal({"sh", "-c", "echo started >&2; exec \"$0\" \"$1\" a b 2>\"$2\"",
                         e2e::tavorin_path(), option, err},
                        tmp.path(), {}, false, a_while);
    EXPECT_EQ(run.status, 0) << option;
    const std::string written = e2e::read_file(err);
    if (std::string(option) == "--progress") {
      EXPECT_NE(written.find("6000 entries read, in a\n"), std::string::npos) << written;
      EXPECT_EQ(written.find('\r'), std::string::npos) << written;
    } else {
      EXPECT_EQ(written, "") << option;
    }
  }
}

// A listing far larger than the output buffer reaches a terminal whole and in order, each
// write of it after the progress line (if one is shown) has been cleared.
TEST(TerminalE2eTest, ALongListingOnATerminalIsWhole) {
  TempDir tmp;
  one_sided_tree(tmp, 6000);
  const std::vector<std::string> argv{e2e::tavorin_path(), "--color=never", "a", "b"};
  const e2e::Result piped = e2e::run_program(argv, tmp.path(), {"TZ=UTC"});
  ASSERT_EQ(piped.status, 0);
  ASSERT_GT(piped.out.size(), 3u * 65536);
  const TerminalRun run = run_on_terminal(argv, tmp.path(), {"TZ=UTC"}, true);
  EXPECT_EQ(run.status, 0);
  std::string shown;
  for (char c : run.terminal)
    if (c != '\r') shown += c;
  EXPECT_EQ(shown, piped.out);
}

// --color=auto colours the listing on a terminal (marks and one-sided names, the columns
// unchanged), and neither when NO_COLOR is set nor into a pipe; --color=always colours a pipe.
TEST(TerminalE2eTest, ColourOnlyWhereItShould) {
  TempDir tmp;
  e2e::file_at(tmp / "a/same", "s", kT);
  e2e::file_at(tmp / "b/same", "s", kT);
  e2e::file_at(tmp / "a/differs", "1", kT);
  e2e::file_at(tmp / "b/differs", "22", kT);
  e2e::file_at(tmp / "a/left", "l", kT);
  e2e::file_at(tmp / "b/right", "r", kT);
  const std::vector<std::string> argv{e2e::tavorin_path(), "-c", "-s", "a", "b"};
  const e2e::Result plain = e2e::run_program(argv, tmp.path(), {"TZ=UTC"});
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << "auto into a pipe";

  const TerminalRun coloured = run_on_terminal(argv, tmp.path(), {"TZ=UTC"}, true);
  EXPECT_EQ(coloured.status, 0);
  EXPECT_NE(coloured.terminal.find("\x1b[1;33m#\x1b[0m"), std::string::npos) << coloured.terminal;
  EXPECT_NE(coloured.terminal.find("\x1b[36m=\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.terminal.find("\x1b[31mleft\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.terminal.find("\x1b[32mright\x1b[0m"), std::string::npos);
  // Without the escapes, and with the terminal's line ends, it is the plain listing.
  std::string stripped;
  for (std::size_t i = 0; i < coloured.terminal.size(); ++i) {
    if (coloured.terminal[i] == '\x1b') {
      i = coloured.terminal.find('m', i);
      continue;
    }
    if (coloured.terminal[i] != '\r') stripped += coloured.terminal[i];
  }
  EXPECT_EQ(stripped, plain.out);

  const TerminalRun no_color = run_on_terminal(argv, tmp.path(), {"TZ=UTC", "NO_COLOR=1"}, true);
  EXPECT_EQ(no_color.terminal.find('\x1b'), std::string::npos) << no_color.terminal;

  std::vector<std::string> always = argv;
  always.insert(always.begin() + 1, "--color=always");
  const e2e::Result piped = e2e::run_program(always, tmp.path(), {"TZ=UTC", "NO_COLOR=1"});
  EXPECT_NE(piped.out.find("\x1b[31mleft\x1b[0m"), std::string::npos) << piped.out;
}

}  // namespace
