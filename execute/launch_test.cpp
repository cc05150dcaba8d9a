/*
 * Tests the launch, the lookup and the failure texts on a fake host under DOS and POSIX rules.
 * Launch::run parses a text into a stage, launches it and keeps the failure text; the host's
 * opened and started lists then show which files were tried and what was run. Both lists are
 * cleared for each run, so a check sees the latest launch only. DosLaunch and PosixLaunch give the
 * tests a machine with a current directory, a PATH and an interpreter.
 */
#include "execute/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/fake_host.h"

namespace tavorin {
namespace {

using Service = FakeHost::Service;
using Strings = std::vector<std::string>;

// One stage launched on a fake host; what was tried and started is left in the host.
struct Launch {
  explicit Launch(const Rules& rules) : host(rules) {}

  LaunchReport run(std::string_view text) {
    Stage* stage = parse_command_line(host, host.rules(), text);
    // Cleared after parsing, so that the lists hold what the launch itself did.
    host.opened.clear();
    host.started.clear();
    LaunchReport report = launch_stage(host, *stage);
    // The text is made from the stage, so this comes before the stages are released.
    failure = launch_failure_text(*stage, report);
    release_stages(host, stage);
    return report;
  }

  FakeHost host;
  std::string failure;
};

// A DOS machine: current directory C:\WORK, PATH C:\BIN, the interpreter C:\COMMAND.COM.
struct DosLaunch : Launch {
  DosLaunch() : Launch(kDosRules) {
    // Drive 3 is C:, with A: as 1.
    host.set_current_dir(3, "C:\\WORK");
    host.add_dir("C:\\BIN");
    host.add_program("C:\\COMMAND.COM");
    host.env["COMSPEC"] = "C:\\COMMAND.COM";
    host.env["PATH"] = "C:\\BIN";
  }
};

TEST(LaunchDos, BuiltinsGoToTheInterpreterWhateverTheirCase) {
  DosLaunch l;
  for (const char* name : {"dir", "DIR", "Dir", "copy", "Shift"}) {
    EXPECT_EQ(l.run(std::string(name) + " a  b").result, 0);
    // A started record is the path, then the argument words beginning with the program's own name.
    // The two blanks inside "a  b" show that the argument text is not split.
    EXPECT_EQ(l.host.started,
              (std::vector<Strings>{{"C:\\COMMAND.COM", "C:\\COMMAND.COM", "/c", name, "a  b"}}));
    // Nothing is opened because a built-in is known by its name alone.
    EXPECT_TRUE(l.host.opened.empty()) << name;
  }
  // With the switch character '-' the option is -c.
  l.host.switch_character = '-';
  l.run("ver");
  EXPECT_EQ(l.host.started,
            (std::vector<Strings>{{"C:\\COMMAND.COM", "C:\\COMMAND.COM", "-c", "ver", ""}}));
}

TEST(LaunchDos, WithoutComspecABuiltinGivesInterpreterFailed) {
  DosLaunch l;
  l.host.env.erase("COMSPEC");
  EXPECT_EQ(l.run("dir").result, kInterpreterFailed);
  EXPECT_EQ(l.failure, "dir: no command interpreter: COMSPEC is not set");
  // Now an interpreter is named but its file is absent, so the start itself fails and the message
  // carries the system's reason.
  l.host.env["COMSPEC"] = "C:\\NONE.COM";
  EXPECT_EQ(l.run("type x").result, kInterpreterFailed);
  EXPECT_EQ(l.failure,
            "C:\\NONE.COM: command interpreter cannot be started: No such file or directory");
  EXPECT_TRUE(l.host.started.empty());
}

TEST(LaunchDos, CandidatesInOrder) {
  // None of these programs exists, so the search runs to its end and opened shows every candidate
  // in order. In the row ";c:\bin;" the first separator gives the current directory once more,
  // while the last one adds nothing. A PATH that is empty and one that is unset both leave just
  // the current directory.
  const struct {
    std::string path_value;  // PATH; "-" for unset
    std::string stage;
    Strings opened;
  } rows[] = {
      {"C:\\BIN",
       "prog",
       {"prog.com", "prog.exe", "prog.bat", "C:\\BIN\\prog.com", "C:\\BIN\\prog.exe",
        "C:\\BIN\\prog.bat"}},
      {"C:\\BIN", "prog.exe", {"prog.exe", "C:\\BIN\\prog.exe"}},
      {"C:\\BIN", "x.y.bat", {"x.y.bat", "C:\\BIN\\x.y.bat"}},  // its extension is .y.bat
      {"C:\\BIN", "cd..", {"cd..", "C:\\BIN\\cd.."}},           // not a built-in
      {"C:\\BIN",
       "c:\\tools\\dir",
       {"c:\\tools\\dir.com", "c:\\tools\\dir.exe", "c:\\tools\\dir.bat"}},  // a path: no search
      {"C:\\BIN", "sub/x.exe", {"sub/x.exe"}},
      {"C:\\BIN", "", {".com", ".exe", ".bat", "C:\\BIN\\.com", "C:\\BIN\\.exe", "C:\\BIN\\.bat"}},
      {"c:\\bin;;d:", "p.exe", {"p.exe", "c:\\bin\\p.exe", "p.exe", "d:p.exe"}},
      {";c:\\bin;", "p.exe", {"p.exe", "p.exe", "c:\\bin\\p.exe"}},
      {"c:\\bin\\", "p.exe", {"p.exe", "c:\\bin\\p.exe"}},
      {"c:/bin/;a:", "p.exe", {"p.exe", "c:/bin/p.exe", "a:p.exe"}},
      {"", "p.exe", {"p.exe"}},
      {"-", "p.exe", {"p.exe"}},
  };
  for (const auto& row : rows) {
    // Each row has a new machine, so an erased PATH does not carry over to the next.
    DosLaunch l;
    if (row.path_value == "-")
      l.host.env.erase("PATH");
    else
      l.host.env["PATH"] = row.path_value;
    const LaunchReport r = l.run(row.stage);
    EXPECT_EQ(r.result, kLaunchFailed) << row.stage;
    EXPECT_EQ(l.host.opened, row.opened) << row.path_value << " " << row.stage;
    EXPECT_TRUE(l.host.started.empty());
  }
}

TEST(LaunchDos, TheFirstPresentCandidateIsStartedWithTheArgumentTextAsItsTail) {
  DosLaunch l;
  // The exit codes 7 and 3 tell which of the two files was run.
  l.host.add_program("C:\\BIN\\PROG.COM", [](FakeHost&, const Strings&) { return 7; });
  l.host.add_program("C:\\WORK\\PROG.EXE", [](FakeHost&, const Strings&) { return 3; });
  // The current directory's prog.exe wins over prog.com along PATH.
  EXPECT_EQ(l.run("prog  -x \"a b\"").result, 3);
  EXPECT_EQ(l.host.started, (std::vector<Strings>{{"prog.exe", "prog.exe", " -x \"a b\""}}));
  EXPECT_EQ(l.run("c:\\bin\\prog").result, 7);
  // Without arguments the tail is still passed, as an empty string.
  EXPECT_EQ(l.host.started, (std::vector<Strings>{{"c:\\bin\\prog.com", "c:\\bin\\prog.com", ""}}));
  // A batch file found along PATH runs under the name as typed.
  l.host.add_file("C:\\BIN\\JOB.BAT");
  EXPECT_EQ(l.run("job 1").result, 0);
  EXPECT_EQ(l.host.started,
            (std::vector<Strings>{{"C:\\COMMAND.COM", "C:\\COMMAND.COM", "/c", "job", "1"}}));
  // prog.BAT and sub\prog.bat go to the interpreter without any search.
  for (const char* name : {"prog.BAT", "sub\\prog.bat"}) {
    l.run(name);
    EXPECT_TRUE(l.host.opened.empty()) << name;
    EXPECT_EQ(l.host.started,
              (std::vector<Strings>{{"C:\\COMMAND.COM", "C:\\COMMAND.COM", "/c", name, ""}}));
  }
}

TEST(LaunchDos, AProgramThatCannotStart) {
  DosLaunch l;
  l.host.add_program("C:\\WORK\\TOOL.COM");
  l.host.add_program("C:\\WORK\\TOOL.EXE");
  l.host.add_program("C:\\BIN\\TOOL.EXE");
  // In one place the first extension present decides; along PATH the search goes on.
  l.host.fail(Service::StartProgram, 1);
  // The first start, of tool.com in the current directory, fails. The tool.exe beside it is not
  // tried, and the search moves on to C:\BIN; a start that fails is not recorded in started.
  EXPECT_EQ(l.run("tool").result, 0);
  EXPECT_EQ(l.host.started, (std::vector<Strings>{{"C:\\BIN\\tool.exe", "C:\\BIN\\tool.exe", ""}}));
  l.host.add_program("C:\\BIN\\TOOL.COM");
  l.host.fail(Service::StartProgram, 1, true);
  // From here each start fails. Both places are tried, and the message names the later one.
  EXPECT_EQ(l.run("tool").result, kLaunchFailed);
  EXPECT_EQ(l.failure, "C:\\BIN\\tool.com: program cannot be started: Exec format error");
  // A name with a directory part has one place only, so the message names the file there.
  EXPECT_EQ(l.run(".\\tool").result, kLaunchFailed);
  EXPECT_EQ(l.failure, ".\\tool.com: program cannot be started: Exec format error");
}

TEST(LaunchDos, NotFoundMessages) {
  DosLaunch l;
  l.run("nosuch a");
  EXPECT_EQ(l.failure, "nosuch: program not found");
  // The redirection is taken out of the stage, which leaves neither a name nor arguments.
  l.run("< in");
  EXPECT_EQ(l.failure, "no program name in \"\"");
  // A quoted program path names the program.
  l.run("\"c:\\my tools\\x.exe\" a");
  EXPECT_EQ(l.failure, "c:\\my tools\\x.exe: program not found");
  l.host.add_program("C:\\MY TOOLS\\X.EXE");
  // The lookup uses the name without its quotes, and the blank inside the path does not split it.
  l.run("\"c:\\my tools\\x.exe\" a");
  EXPECT_EQ(l.host.started,
            (std::vector<Strings>{{"c:\\my tools\\x.exe", "c:\\my tools\\x.exe", "a"}}));
  l.host.add_program("C:\\WORK\\OK.EXE");
  l.run("ok");
  // A stage that ran has no failure text.
  EXPECT_EQ(l.failure, "");
}

// A POSIX machine: current directory /work, PATH /usr/bin:/bin.
struct PosixLaunch : Launch {
  PosixLaunch() : Launch(kPosixRules) {
    host.set_current_dir(0, "/work");
    host.env["PATH"] = "/usr/bin:/bin";
    // COMSPEC is not set on this machine, so the shell is reached through the default in the
    // rules.
    host.add_program("/bin/sh");
  }
};

TEST(LaunchPosix, ShellWordsGoToTheShellAsOneCommandString) {
  PosixLaunch l;
  // Since cd is a built-in, the line goes over whole: the shell gets the quotes and the &&
  // unchanged.
  EXPECT_EQ(l.run("cd 'a b' && x").result, 0);
  EXPECT_EQ(l.host.started, (std::vector<Strings>{{"/bin/sh", "/bin/sh", "-c", "cd 'a b' && x"}}));
  l.run("if test -f x; then :; fi");
  EXPECT_EQ(l.host.started,
            (std::vector<Strings>{{"/bin/sh", "/bin/sh", "-c", "if test -f x; then :; fi"}}));
  // COMSPEC wins over the default interpreter.
  l.host.env["COMSPEC"] = "/bin/dash";
  l.host.add_program("/bin/dash");
  l.run(".");
  // The blank after the dot is the one that joins a name to its arguments, here empty.
  EXPECT_EQ(l.host.started, (std::vector<Strings>{{"/bin/dash", "/bin/dash", "-c", ". "}}));
  // Exact case: CD is no built-in; nor is a batch file anything special.
  EXPECT_EQ(l.run("CD x").result, kLaunchFailed);
  // Both names are searched for along PATH like any other, and neither is there.
  EXPECT_EQ(l.run("job.bat").result, kLaunchFailed);
  EXPECT_TRUE(l.host.started.empty());
}

TEST(LaunchPosix, SearchesPathOnlyForExecutableFiles) {
  PosixLaunch l;
  l.host.add_program("/work/ls", [](FakeHost&, const Strings&) { return 9; });  // planted
  l.host.add_program("/bin/ls", [](FakeHost&, const Strings&) { return 4; });
  l.host.add_file("/usr/bin/ls");  // not executable
  // The result 4 shows that the ls in the current directory, which would give 9, is not
  // considered, and that the file in /usr/bin is passed over.
  EXPECT_EQ(l.run("ls -l 'a b'  c\\ d").result, 4);
  // The arguments are split as a shell would split them, with quotes and backslash removed.
  EXPECT_EQ(l.host.started, (std::vector<Strings>{{"/bin/ls", "/bin/ls", "-l", "a b", "c d"}}));
  // An empty element, first, inside or last, is the current directory.
  for (const char* path : {":/usr/bin", "/usr/bin::/bin", "/usr/bin:"}) {
    l.host.env["PATH"] = path;
    // The last of these values ends in a separator, which counts as an element here but not under
    // the DOS rules.
    EXPECT_EQ(l.run("ls").result, 9) << path;
    // An empty element adds no directory, so the program is started under its bare name.
    EXPECT_EQ(l.host.started, (std::vector<Strings>{{"ls", "ls"}})) << path;
  }
  l.host.env.erase("PATH");
  // Without a PATH there is no place to look, and the ls in the current directory is not used.
  EXPECT_EQ(l.run("ls").result, kLaunchFailed);
  EXPECT_EQ(l.failure, "ls: program not found");
  // A name with a '/' is run where it points, without a search.
  EXPECT_EQ(l.run("./ls").result, 9);
  // The file is there but is not executable.
  EXPECT_EQ(l.run("/usr/bin/ls").result, kLaunchFailed);
}

TEST(LaunchPosix, AProgramThatCannotStartMovesTheSearchOn) {
  PosixLaunch l;
  l.host.add_program("/usr/bin/tool");
  l.host.add_program("/bin/tool", [](FakeHost&, const Strings&) { return 2; });
  l.host.fail(Service::StartProgram, 1);
  // The copy in /usr/bin fails to start, and the one in /bin gives the 2.
  EXPECT_EQ(l.run("tool").result, 2);
  l.host.fail(Service::StartProgram, 1, true);
  // With both starts failing, the message names the last one tried.
  EXPECT_EQ(l.run("tool").result, kLaunchFailed);
  EXPECT_EQ(l.failure, "/bin/tool: program cannot be started: Exec format error");
}

TEST(LaunchPosix, ArgumentsTooLongEndTheSearch) {
  // Past what the system takes anywhere: no other directory is tried.
  PosixLaunch l;
  l.host.add_unstartable("/usr/bin/long", kStartTooLong, "Argument list too long");
  // This copy could be started, so the empty started list below proves that the search ended at
  // /usr/bin.
  l.host.add_program("/bin/long");
  EXPECT_EQ(l.run("long x").result, kLaunchFailed);
  EXPECT_EQ(l.failure, "/usr/bin/long: program cannot be started: Argument list too long");
  EXPECT_TRUE(l.host.started.empty());
}

// The file a program name would start, as the launch finds it: extensions tried under the DOS
// rules (a batch file passed over), the current directory first there and never under POSIX.
TEST(FindProgram, AsTheLaunchFindsIt) {
  // The programs are spread so that each rule has a case: along PATH, in the current directory,
  // and in a directory reached only by a full path.
  DosLaunch dos;
  dos.host.add_program("C:\\BIN\\SSH.EXE");
  dos.host.add_program("C:\\BIN\\JOB.BAT");
  dos.host.add_program("C:\\BIN\\JOB.COM");
  dos.host.add_program("C:\\WORK\\HERE.EXE");
  dos.host.add_program("C:\\TOOLS\\PLINK.EXE");
  PosixLaunch posix;
  posix.host.add_program("/usr/bin/ssh");
  posix.host.add_program("/work/ssh");  // planted in the current directory
  posix.host.add_file("/bin/ssh");      // not executable
  const struct {
    // A pointer to the common base lets one table serve both machines.
    Launch* launch;
    const char* name;
    // The path as it is put together from the place, the name as typed and the extension, so
    // SSH.EXE is found as ssh.exe. Empty when nothing is found.
    const char* found;
  } rows[] = {
      {&dos, "ssh", "C:\\BIN\\ssh.exe"},
      {&dos, "job", "C:\\BIN\\job.com"},
      {&dos, "here", "here.exe"},
      {&dos, "c:\\tools\\plink", "c:\\tools\\plink.exe"},
      {&dos, "plink", ""},
      {&dos, "", ""},
      {&posix, "ssh", "/usr/bin/ssh"},
      {&posix, "./ssh", "./ssh"},
      {&posix, "/bin/ssh", ""},
      {&posix, "scp", ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(find_program(row.launch->host, row.name), row.found)
        << row.launch->host.rules().name << " " << row.name;
}

TEST(IsBuiltinCommand, Rows) {
  // Besides the case rules, the rows hold near misses such as cd.., dir.exe and c:\dir, and words
  // that are built-ins under one rule set but not the other, such as dir.
  const struct {
    const Rules* rules;
    const char* name;
    bool builtin;
  } rows[] = {
      {&kDosRules, "dir", true},     {&kDosRules, "DIR", true},      {&kDosRules, "rEnAmE", true},
      {&kDosRules, "cd..", false},   {&kDosRules, "dir.exe", false}, {&kDosRules, "c:\\dir", false},
      {&kDosRules, "", false},       {&kDosRules, "true", false},    {&kPosixRules, "cd", true},
      {&kPosixRules, "CD", false},   {&kPosixRules, ".", true},      {&kPosixRules, ":", true},
      {&kPosixRules, "while", true}, {&kPosixRules, "echo", false},  {&kPosixRules, "dir", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(is_builtin_command(*row.rules, row.name), row.builtin)
        << row.rules->name << " " << row.name;
}

}  // namespace
}  // namespace tavorin
