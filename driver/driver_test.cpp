#include "driver/driver.h"

#include <gtest/gtest.h>

#include "argexpand/xargs.h"
#include "host/testing/fake_host.h"
#include "host/testing/locked_walk_host.h"
#include "tests/page_data.h"
#include "tests/usage_text.h"

namespace tavorin {
namespace {

using usage_text::kFullUsage;
using usage_text::kUsage;
using usage_text::kVersionLine;
const std::string kProg = "c:\\bin\\tavorin.exe";

struct Outcome {
  int status;
  std::string out, err;
};

// The command tail that types args (plain words, one blank between them).
std::string tail_of(const std::vector<std::string>& args) {
  std::string tail;
  for (const std::string& a : args) tail += (tail.empty() ? "" : " ") + a;
  return tail;
}

Outcome run(FakeHost& host, const std::vector<std::string>& args) {
  host.argv = {"C:\\BIN\\TAVORIN.EXE"};
  host.tail = tail_of(args);
  host.out.clear();
  host.err.clear();
  host.searches.clear();
  Outcome o;
  try {
    o.status = tavorin_main(host);
  } catch (const FakeExit& e) {
    o.status = e.status;
  }
  o.out = host.out;
  o.err = host.err;
  return o;
}

// A DOS machine whose current directory C:\WORK holds directories A, B, C and SUB, files
// A\X.C, A\Y.C and TOP.C, and nothing else.
class DriverTest : public ::testing::Test {
 protected:
  DriverTest() : host(kDosRules) {
    host.set_current_dir(3, "C:\\WORK");
    for (const char* d : {"C:\\WORK\\A", "C:\\WORK\\B", "C:\\WORK\\C", "C:\\WORK\\SUB"})
      host.add_dir(d);
    host.add_file("C:\\WORK\\A\\X.C", "x");
    host.add_file("C:\\WORK\\A\\Y.C", "y");
    host.add_file("C:\\WORK\\B\\X.C", "x");
    host.add_file("C:\\WORK\\TOP.C", "t");
  }
  FakeHost host;
};

struct Row {
  std::vector<std::string> args;
  int status;
  std::string err;
  std::vector<std::string> searches;  // the directories read, as search patterns
};

TEST_F(DriverTest, OptionsUsageAndOperandRefusals) {
  const Row rows[] = {
      {{}, 0, kUsage, {}},
      {{"-V"}, 0, kVersionLine + kUsage, {}},
      {{"-V", "a", "b"}, 0, kVersionLine, {"a/*.*", "b/*.*"}},
      {{"-h", "a", "b"}, 0, kFullUsage, {}},
      {{"-V", "-h"}, 0, kVersionLine + kFullUsage, {}},
      {{"-x", "a", "b"}, 1, kProg + ": illegal option -- x\n" + kUsage, {}},
      {{"a", "b", "-b"}, 1, "-b: No such file or directory\n", {}},
      {{"-b"}, 1, kProg + ": option requires an argument -- b\n" + kUsage, {}},
      {{"a", "b", "c"}, 1, kProg + ": too many directories.\n", {}},
      {{"a", "a"}, 1, "a: Same directory is repeated.\n", {}},
      {{"A", "a"}, 1, "a: Same directory is repeated.\n", {}},
      {{"a", "a\\x.c"}, 1, "a: Same directory is repeated.\n", {}},
      {{"a\\x.c", "a"}, 1, "a: Same directory is repeated.\n", {}},
      {{"a", "b", "B"}, 1, "B: Same directory is repeated.\n", {}},
      {{"a", ".\\a"}, 1, kProg + ": too few directories.\n", {}},
      {{"."}, 1, kProg + ": too few directories.\n", {}},
      {{"top.c"}, 1, kProg + ": too few directories.\n", {}},
      {{".", "c:\\work"}, 1, kProg + ": too few directories.\n", {}},
      {{"nosuch1", "nosuch2", "a"},
       2,
       "nosuch1: No such file or directory\nnosuch2: No such file or directory\n",
       {}},
      {{"a", "-r"}, 1, "-r: No such file or directory\n", {}},
  };
  for (const auto& row : rows) {
    Outcome o = run(host, row.args);
    EXPECT_EQ(o.status, row.status) << ::testing::PrintToString(row.args);
    EXPECT_EQ(o.err, row.err) << ::testing::PrintToString(row.args);
    EXPECT_EQ(host.searches, row.searches) << ::testing::PrintToString(row.args);
    if (row.searches.empty()) {
      EXPECT_EQ(o.out, "") << ::testing::PrintToString(row.args);
    }
  }
}

// Long options beside the letters: --help and --version answer on standard output with status
// 0 and compare nothing; a long option the program does not know, or one given a value it does
// not take, is refused like a bad letter.
TEST_F(DriverTest, LongOptionsBesideTheLetters) {
  Outcome help = run(host, {"-r", "--help", "a", "b"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("usage: tavorin [-{b|e} \"command line\"] [-VSacdhklrst]"))
      << help.out;
  EXPECT_NE(help.out.find("-t      ignore difference of time stamp.\n"), std::string::npos);
  EXPECT_NE(help.out.find("\n--version "), std::string::npos);
  EXPECT_TRUE(host.searches.empty());

  Outcome version = run(host, {"--version", "a", "b"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kVersionLine);
  EXPECT_EQ(version.err, "");

  const Row refusals[] = {
      {{"--nosuch", "a", "b"}, 1, kProg + ": unrecognized option '--nosuch'\n" + kUsage, {}},
      {{"--hel", "a", "b"}, 1, kProg + ": unrecognized option '--hel'\n" + kUsage, {}},
      {{"--help=x"}, 1, kProg + ": option '--help' doesn't allow an argument\n" + kUsage, {}},
      {{"-r", "--x", "a"}, 1, kProg + ": unrecognized option '--x'\n" + kUsage, {}},
      // After "--" and after the first operand a long option is an operand like any other.
      {{"--", "--help"}, 1, "--help: No such file or directory\n", {}},
      {{"a", "--help"}, 1, "--help: No such file or directory\n", {}},
      // The argument of -b is never an option.
      {{"-b", "--help", "a", "b"}, 0, "", {"a/*.*", "b/*.*"}},
  };
  for (const auto& row : refusals) {
    Outcome o = run(host, row.args);
    EXPECT_EQ(o.status, row.status) << ::testing::PrintToString(row.args);
    EXPECT_EQ(o.err, row.err) << ::testing::PrintToString(row.args);
    EXPECT_EQ(host.searches, row.searches) << ::testing::PrintToString(row.args);
  }
}

TEST_F(DriverTest, OperandsBecomeTwoDirectories) {
  const Row rows[] = {
      {{"a", "b"}, 0, "", {"a/*.*", "b/*.*"}},
      {{"sub"}, 0, "", {"sub/*.*", "./*.*"}},
      {{"-k", "sub"}, 0, "", {"./*.*", "sub/*.*"}},
      {{"-k", "a", "b"}, 0, "", {"a/*.*", "b/*.*"}},
      {{"a\\x.c", "a\\y.c", "b"}, 0, "", {"a/*.*", "b/*.*"}},
      {{"a\\x.c", "b\\x.c"}, 0, "", {"a/*.*", "b/*.*"}},
      {{"sub\\", "a"}, 0, "", {"sub\\*.*", "a/*.*"}},  // a whole directory keeps its separator
      {{"\\work\\a\\x.c", "b"}, 0, "", {"\\work\\a/*.*", "b/*.*"}},
      {{"c:\\work\\top.c", "a"}, 0, "", {"c:\\work/*.*", "a/*.*"}},
      {{"-a", "a", "..\\work\\B"}, 0, "", {"c:/work/a/*.*", "c:/work/b/*.*"}},
      {{"-b", "cmd", "-l", "a", "b"}, 0, "", {"a/*.*", "b/*.*"}},
      {{"--", "a", "b"}, 0, "", {"a/*.*", "b/*.*"}},
  };
  for (const auto& row : rows) {
    Outcome o = run(host, row.args);
    EXPECT_EQ(o.status, row.status) << ::testing::PrintToString(row.args);
    EXPECT_EQ(o.err, row.err) << ::testing::PrintToString(row.args);
    EXPECT_EQ(host.searches, row.searches) << ::testing::PrintToString(row.args);
  }
}

TEST_F(DriverTest, FileOperandsFilterTheTopLevelPair) {
  host.add_file("C:\\WORK\\A\\Z.C", "z");
  Outcome o = run(host, {"-s", "a\\x.c", "a\\Y.C", "b"});
  EXPECT_EQ(o.status, 0);
  // Only the named files are listed; z.c is not.
  EXPECT_NE(o.out.find("x.c"), std::string::npos);
  EXPECT_NE(o.out.find("y.c"), std::string::npos);
  EXPECT_EQ(o.out.find("z.c"), std::string::npos);
}

TEST_F(DriverTest, MissingOperandCountNeverWrapsToSuccess) {
  std::vector<std::string> args;
  for (int i = 0; i < 300; ++i) args.push_back("nosuch" + std::to_string(i));
  Outcome o = run(host, args);
  EXPECT_EQ(o.status, 255);
  std::vector<std::string> almost(args.begin(), args.begin() + 254);
  EXPECT_EQ(run(host, almost).status, 254);
}

// --no-config is looked for among the typed options before any configuration file is read: the
// typed words are walked as the scan walks them, so a --no-config that is the value of -b or
// of a long option, or stands after "--" or an operand, reads the files as usual.
TEST_F(DriverTest, NoConfigAmongTheTypedOptions) {
  const std::string beside = "C:\\BIN\\TAVORIN.cfg";
  host.user_config = "C:\\USERS\\ANN\\tavorin.cfg";
  host.add_file(beside, "-s\n");
  host.add_file(host.user_config, "-t\n");
  const struct {
    std::vector<std::string> args;
    bool read;
  } rows[] = {
      {{"a", "b"}, true},
      {{"--no-config", "a", "b"}, false},
      {{"-r", "--no-config", "a", "b"}, false},
      {{"-rb", "--no-config", "a", "b"}, true},  // the template
      {{"-rbx", "--no-config", "a", "b"}, false},
      {{"--color", "--no-config", "a", "b"}, false},  // an optional value needs '='
      {{"--", "--no-config", "a", "b"}, true},
      {{"a", "--no-config", "b"}, true},
      {{"--no-config=yes", "a", "b"}, true},  // refused by the scan, which reads the files
  };
  for (const auto& row : rows) {
    host.opened.clear();
    run(host, row.args);
    const std::vector<std::string> files{beside, host.user_config};
    EXPECT_EQ(std::vector<std::string>(
                  host.opened.begin(),
                  host.opened.begin() + std::min<std::size_t>(2, host.opened.size())),
              row.read ? files : std::vector<std::string>{})
        << ::testing::PrintToString(row.args);
  }
}

// A word from a configuration file that names nothing, or names a directory again, says which
// file it came from; a typed one is named alone.
TEST_F(DriverTest, OperandsFromAConfigurationFileNameTheirFile) {
  host.user_config = "C:\\USERS\\ANN\\tavorin.cfg";
  host.add_file(host.user_config, "nosuch\n");
  Outcome o = run(host, {"gone", "a", "b"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "nosuch: No such file or directory (from " + host.user_config +
                       ")\ngone: No such file or directory\n");

  host.add_file(host.user_config, "a\n");
  EXPECT_EQ(run(host, {"a"}).err, "a: Same directory is repeated.\n");
  host.add_file(host.user_config, "--colour\n");
  EXPECT_EQ(run(host, {"a", "b"}).err,
            kProg + ": unrecognized option '--colour' (from " + host.user_config + ")\n" + kUsage);
}

// /? typed first asks for the help where options begin with '/'; anywhere else it is a word like
// any other, and under the POSIX rules it is never the help.
TEST_F(DriverTest, SlashQuestionMarkFirstIsTheHelp) {
  Outcome help = run(host, {"/?"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, run(host, {"--help"}).out);
  EXPECT_EQ(run(host, {"/?", "a", "b"}).out, help.out);
  Outcome later = run(host, {"a", "/?"});
  EXPECT_EQ(later.status, 1);
  EXPECT_EQ(later.err, "/?: No such file or directory\n");
  EXPECT_EQ(later.out, "");

  FakeHost posix(kPosixRules);
  posix.argv = {"/bin/tavorin"};
  posix.tail = "/?";
  EXPECT_EQ(tavorin_main(posix), 1);
  EXPECT_EQ(posix.err, "/?: No such file or directory\n");
}

// --color=auto colours a terminal's listing unless NO_COLOR is set to something or TERM is
// "dumb"; always and never hold wherever the listing goes; command lines and the data formats
// are never coloured.
TEST_F(DriverTest, ColourOfTheListing) {
  const struct {
    const char* option;
    bool terminal;
    std::map<std::string, std::string> env;
    bool coloured;
  } rows[] = {
      {nullptr, true, {}, true},
      {"--color", true, {}, true},
      {"--color=auto", false, {}, false},
      {"--color=auto", true, {{"NO_COLOR", "1"}}, false},
      {"--color=auto", true, {{"NO_COLOR", ""}}, true},
      {"--color=auto", true, {{"TERM", "dumb"}}, false},
      {"--color=always", false, {{"NO_COLOR", "1"}}, true},
      {"--color=never", true, {}, false},
  };
  for (const auto& row : rows) {
    host.terminal = row.terminal;
    host.env = row.env;
    std::vector<std::string> args{"a", "c"};
    if (row.option) args.insert(args.begin(), row.option);
    Outcome o = run(host, args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.find("\x1b[31m") != std::string::npos, row.coloured)
        << (row.option ? row.option : "(none)") << " " << row.terminal << "\n"
        << o.out;
  }
  host.env.clear();
  for (const std::vector<std::string>& plain :
       {std::vector<std::string>{"--color=always", "-becho", "a", "c"},
        std::vector<std::string>{"--color=always", "--format=lines", "a", "c"},
        std::vector<std::string>{"--color=always", "--format=json", "a", "c"}}) {
    host.terminal = true;
    Outcome o = run(host, plain);
    EXPECT_NE(o.out, "");
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
  }
  Outcome bad = run(host, {"--color=sometimes", "a", "c"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, kProg + ": --color: 'sometimes' is not auto, always or never\n");
}

TEST_F(DriverTest, LongOperandsAreAccommodated) {
  std::string deep = "C:\\WORK";
  for (int i = 0; i < 30; ++i) deep += "\\LONGDIRNAME" + std::to_string(i);
  host.add_dir(deep);
  Outcome o = run(host, {deep, "a"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(host.searches[0], deep + "/*.*");
}

TEST_F(DriverTest, EachAllocationSiteHasItsOwnMessage) {
  // The argument vector is built first, with blocks of its own: the faults aim past them.
  host.tail = "a\\x.c b";
  const int before = host.calls(FakeHost::Service::Allocate);
  std::vector<std::string> argv;
  xargs(host, argv);
  const int building = host.calls(FakeHost::Service::Allocate) - before;

  host.fail(FakeHost::Service::Allocate, building + 1);
  Outcome array = run(host, {"a\\x.c", "b"});
  EXPECT_EQ(array.status, 1);
  EXPECT_EQ(array.err, kProg + ": Memory exhausted.\n");

  host.fail(FakeHost::Service::Allocate, building + 2);
  Outcome name = run(host, {"a\\x.c", "b"});
  EXPECT_EQ(name.status, 1);
  EXPECT_EQ(name.err, kProg + ": mEmory exhausted.\n");
}

TEST(ParseThreadCount, DecimalCountsFromOneTo256) {
  struct Row {
    const char* text;
    std::optional<unsigned> count;
  };
  const Row rows[] = {
      {"1", 1u},  {"8", 8u},  {"256", 256u}, {"007", 7u}, {"0", {}}, {"257", {}},      {"-1", {}},
      {"+4", {}}, {" 4", {}}, {"4 ", {}},    {"4x", {}},  {"", {}},  {"99999999", {}}, {"0x10", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_thread_count(row.text), row.count) << row.text;
}

// What was asked, else a dozen at most; never more than the processors; one on a host that
// serves one thread.
TEST(DriverThreads, WalkThreadCount) {
  struct Row {
    std::optional<unsigned> asked;
    unsigned processors, threads;
  };
  const Row rows[] = {
      {{}, 4, 4},    {{}, 12, 12},  {{}, 15, 12},  {{}, 64, 12}, {1u, 15, 1},  {8u, 15, 8},
      {15u, 15, 15}, {16u, 15, 15}, {256u, 2, 2},  {16u, 64, 16}, {{}, 0, 1},  {8u, 0, 1},
      {{}, 1, 1},    {4u, 1, 1},
  };
  for (const Row& row : rows)
    EXPECT_EQ(walk_thread_count(row.asked, row.processors), row.threads)
        << (row.asked ? *row.asked : 0u) << " asked, " << row.processors << " processors";
}

// TAVORIN_THREADS sets the threads of the walk; a value that is no count ends the run before
// anything is compared, and a host that serves one thread only keeps the walk on one.
TEST_F(DriverTest, ThreadsFromTheEnvironment) {
  host.env["TAVORIN_THREADS"] = "many";
  Outcome bad = run(host, {"a", "b"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, kProg + ": TAVORIN_THREADS must be a number from 1 to 256.\n");
  EXPECT_EQ(bad.out, "");

  const Outcome sequential = [&] {
    host.env["TAVORIN_THREADS"] = "";
    return run(host, {"-r", "-c", "a", "b"});
  }();
  EXPECT_EQ(sequential.status, 0);
  EXPECT_NE(sequential.out, "");
  host.env["TAVORIN_THREADS"] = "8";  // the fake is not safe from several threads: one is used
  EXPECT_EQ(run(host, {"-r", "-c", "a", "b"}).out, sequential.out);

  LockedWalkHost locked(host, 8);
  host.env["TAVORIN_THREADS"] = "1";
  host.argv = {"C:\\BIN\\TAVORIN.EXE"};
  host.tail = "-r -c a b";
  host.out.clear();
  EXPECT_EQ(tavorin_main(host, locked), 0);
  EXPECT_EQ(host.out, sequential.out);
  EXPECT_EQ(locked.calling_threads(), 1u);
}

TEST(DriverPosixTest, NamesAreExactAndElementZeroIsNotFolded) {
  FakeHost host(kPosixRules);
  host.set_current_dir(0, "/w");
  host.add_dir("/w/A");
  host.add_dir("/w/a");
  host.argv = {"/opt/Bin/tavorin"};
  host.tail = "A a";
  EXPECT_EQ(tavorin_main(host), 0);
  EXPECT_EQ(host.searches, (std::vector<std::string>{"A/*.*", "a/*.*"}));
  EXPECT_EQ(host.err, "");

  host.tail = "A ./A";
  try {
    tavorin_main(host);
    ADD_FAILURE() << "the same directory spelled twice must end the run";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(host.err, "/opt/Bin/tavorin: too few directories.\n");
}

// Standard output that cannot be written ends the run with status 1: with the reason on
// standard error, or quietly when the reader of a pipe has gone.
TEST(DriverOutput, OutputThatCannotBeWrittenEndsTheRun) {
  for (bool reader_gone : {false, true}) {
    FakeHost host(kDosRules);
    host.add_file("C:\\A\\X.C", "x");
    host.add_dir("C:\\B");
    host.reader_gone_on_failure = reader_gone;
    host.fail(FakeHost::Service::WriteOutput);
    Outcome o = run(host, {"a", "b"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, reader_gone ? "" : kProg + ": write error: No space left on device\n");
  }
}

}  // namespace
}  // namespace tavorin

namespace tavorin {
namespace {

// Two POSIX trees for the long options: /w/a and /w/b, with a file alike, a file that differs,
// one on each side only, a build directory on the left, and a sub-directory with one of each.
class LongOptionsTest : public ::testing::Test {
 protected:
  LongOptionsTest() : host(kPosixRules) {
    host.set_current_dir(0, "/w");
    host.add_file("/w/a/same.c", "s");
    host.add_file("/w/b/same.c", "s");
    host.add_file("/w/a/main.c", "one");
    host.add_file("/w/b/main.c", "two!");
    host.add_file("/w/a/old.txt", "o");
    host.add_file("/w/b/new.txt", "n");
    host.add_file("/w/a/build/x.o", "x");
    host.add_file("/w/a/lib/u.c", "u");
    host.add_file("/w/b/lib/u.c", "u");
    host.add_file("/w/b/lib/v.c", "v");
  }
  Outcome go(const std::vector<std::string>& args) {
    host.argv = {"/bin/tavorin"};
    std::vector<std::string> quoted;
    host.tail.clear();
    for (const std::string& a : args) host.tail += (host.tail.empty() ? "'" : " '") + a + "'";
    host.out.clear();
    host.err.clear();
    host.searches.clear();
    Outcome o;
    try {
      o.status = tavorin_main(host);
    } catch (const FakeExit& e) {
      o.status = e.status;
    }
    o.out = host.out;
    o.err = host.err;
    return o;
  }
  FakeHost host;
};

TEST_F(LongOptionsTest, LinesOfStatesAndPathsBelowTheOperands) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {{"-r", "--format=lines", "a", "b"},
       "left\tbuild\ndiffer\tmain.c\nright\tnew.txt\nleft\told.txt\nright\tlib/v.c\n"},
      {{"-r", "-s", "--format=lines", "a", "b"},
       "left\tbuild\ndiffer\tmain.c\nright\tnew.txt\nleft\told.txt\nsame\tsame.c\nsame\tlib/u.c\n"
       "right\tlib/v.c\n"},
      {{"-r", "--format=lines", "--null", "--only=right", "a", "b"},
       std::string("right\tnew.txt\0right\tlib/v.c\0", 28)},
      {{"-r", "--format=lines", "--only=same", "a/", "./b"}, "same\tsame.c\nsame\tlib/u.c\n"},
      {{"-r", "--format=lines", "--only=differ,left", "-S", "a", "b"}, ""},
      {{"-r", "--format=lines", "--exclude=build", "--exclude=*.txt", "a", "b"},
       "differ\tmain.c\nright\tlib/v.c\n"},
      {{"-r", "--format=lines", "--include=m*", "a", "b"}, "left\tbuild\ndiffer\tmain.c\n"},
      {{"-r", "--format=lines", "--exclude=lib/v.c", "--exclude=/main.c", "a", "b"},
       "left\tbuild\nright\tnew.txt\nleft\told.txt\n"},
      // File operands and the filters together.
      {{"--format=lines", "-s", "--exclude=same.c", "a/same.c", "a/main.c", "b"},
       "differ\tmain.c\n"},
      // Command mode is selected too; --format ends it, as -l does, and -b after it resumes.
      {{"-r", "--only=right", "-b", "rm $2", "a", "b"}, "rm b/new.txt\nrm b/lib/v.c\n"},
      {{"-r", "-b", "rm $2", "--format=lines", "--only=right", "a", "b"},
       "right\tnew.txt\nright\tlib/v.c\n"},
      {{"--format=lines", "-b", "echo $1", "--only=left", "a", "b"}, "echo a/old.txt\n"},
  };
  for (const Row& row : rows) {
    Outcome o = go(row.args);
    EXPECT_EQ(o.status, 0) << ::testing::PrintToString(row.args);
    EXPECT_EQ(o.err, "") << ::testing::PrintToString(row.args);
    EXPECT_EQ(o.out, row.out) << ::testing::PrintToString(row.args);
  }
  // An excluded directory is never read.
  go({"-r", "a", "b"});
  EXPECT_EQ(host.searches, (std::vector<std::string>{"a/*.*", "b/*.*", "a/lib/*.*", "b/lib/*.*"}));
  go({"-r", "--exclude=lib", "a", "b"});
  EXPECT_EQ(host.searches, (std::vector<std::string>{"a/*.*", "b/*.*"}));
}

// --status: 0 when nothing differs, 1 when something does, 2 on trouble, whatever else the run
// prints; every way a run fails gives 2 under it, and none changes without it.
TEST_F(LongOptionsTest, StatusIsAVerdict) {
  host.add_file("/w/c/same.c", "s");
  struct Row {
    std::vector<std::string> args;
    int status;
  };
  const Row rows[] = {
      {{"--status", "a", "b"}, 1},
      {{"--status", "a/same.c", "b"}, 0},
      {{"--status", "-r", "a/same.c", "a/main.c", "b"}, 1},
      {{"--status", "--only=same", "a", "b"}, 1},  // the verdict takes in what is not listed
      {{"--status", "--exclude=main.c", "--exclude=*.txt", "--exclude=build", "a", "b"}, 0},
      {{"--status", "-r", "--exclude=main.c", "--exclude=*.txt", "--exclude=build", "a", "b"}, 1},
      {{"--status", "-t", "a/same.c", "c"}, 0},
      {{"--status", "nosuch", "a"}, 2},
      {{"nosuch", "a"}, 1},  // without it, the count of operands that named nothing
      {{"--status", "-x", "a", "b"}, 2},
      {{"-x", "--status", "a", "b"}, 2},        // a usage error before --status
      {{"-x", "-b", "--status", "a", "b"}, 1},  // "--status" is -b's argument there
      {{"--nosuch", "-r", "--status", "a", "b"}, 2},
      {{"--only=nosuch", "--status", "a", "b"}, 2},
      {{"--status", "a", "b", "c"}, 2},  // too many directories
      {{"--status", "--help"}, 0},
      {{"a", "b", "--status"}, 1},  // an operand: no such directory
  };
  for (const Row& row : rows)
    EXPECT_EQ(go(row.args).status, row.status) << ::testing::PrintToString(row.args);

  host.fail(FakeHost::Service::WriteOutput);
  Outcome lost = go({"--status", "a", "b"});
  EXPECT_EQ(lost.status, 2);
  EXPECT_EQ(lost.err, "/bin/tavorin: write error: No space left on device\n");
}

TEST_F(LongOptionsTest, SummaryCountsEveryEntryCompared) {
  Outcome o = go({"-r", "--summary", "--only=left", "--format=lines", "a", "b"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "left\tbuild\nleft\told.txt\n");
  EXPECT_EQ(o.err, "/bin/tavorin: 2 same, 1 differ, 2 left only, 2 right only, 0 unreadable\n");
  // A filter leaves entries out of the counts too.
  o = go({"--summary", "--exclude=*.c", "a", "b"});
  EXPECT_EQ(o.err, "/bin/tavorin: 0 same, 0 differ, 2 left only, 1 right only, 0 unreadable\n");
}

TEST_F(LongOptionsTest, JsonRecordsOneALine) {
  host.add_file("/w/a/caf\xe9", "c");
  Outcome o = go({"-r", "--format=json", "--only=differ,left", "a", "b"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const std::string time = std::to_string(*host.make_time(LocalTime{0, 0, 0, 1, 0, 80, -1}));
  auto side = [&](int size) {
    return R"({"type":"file","size":)" + std::to_string(size) + R"(,"time":)" + time + "}";
  };
  EXPECT_EQ(o.out, R"({"path":"build","state":"left","left":{"type":"dir","size":0,"time":)" +
                       time +
                       R"(},"right":null})"
                       "\n"
                       R"({"path":"caf�","path_bytes":"Y2Fm6Q==","state":"left","left":)" +
                       side(1) +
                       R"(,"right":null})"
                       "\n"
                       R"({"path":"main.c","state":"differ","left":)" +
                       side(3) + R"(,"right":)" + side(4) +
                       "}\n"
                       R"({"path":"old.txt","state":"left","left":)" +
                       side(1) +
                       R"(,"right":null})"
                       "\n");
}

TEST_F(LongOptionsTest, PatternsFromAFile) {
  host.add_file("/w/skip", "build\r\n\r\n*.txt\nlib/v.c");  // CR LF and a last line unended
  Outcome o = go({"-r", "--format=lines", "--exclude-from=skip", "a", "b"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "differ\tmain.c\n");

  host.add_file("/w/bad", "ok\n[x\n");
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"--exclude-from=nosuch", "a", "b"},
       "/bin/tavorin: --exclude-from: nosuch: cannot be read\n"},
      {{"--exclude-from=bad", "a", "b"},
       "/bin/tavorin: --exclude-from: bad: '[x': a '[' has no ']' to end its set\n"},
      {{"--exclude=[x", "a", "b"},
       "/bin/tavorin: --exclude: '[x': a '[' has no ']' to end its set\n"},
      {{"--include=", "a", "b"}, "/bin/tavorin: --include: '': it names nothing\n"},
      {{"--format=xml", "a", "b"},
       "/bin/tavorin: --format: unknown format 'xml' (the formats are listing, lines, json and "
       "html)\n"},
      {{"--null", "a", "b"}, "/bin/tavorin: --null: only the lines of --format=lines end in NUL\n"},
      {{"--null", "--format=lines", "-b", "x", "a", "b"},
       "/bin/tavorin: --null: only the lines of --format=lines end in NUL\n"},
      {{"--only", "a", "b"},
       "/bin/tavorin: --only: unknown state 'a' (the states are left, right, differ and same)\n"},
  };
  for (const Row& row : rows) {
    Outcome r = go(row.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(row.args);
    EXPECT_EQ(r.err, row.err) << ::testing::PrintToString(row.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(row.args);
  }
}

// Links read as links: the same when their targets are, whatever else; never followed.
TEST_F(LongOptionsTest, LinksAsLinks) {
  host.add_link("/w/a/l1", "same.c");
  host.add_link("/w/b/l1", "same.c", 0x20);  // another time
  host.add_link("/w/a/l2", "nowhere");
  host.add_link("/w/b/l2", "elsewhere");
  host.add_link("/w/a/l3", "x");
  host.add_file("/w/b/l3", "x");
  Outcome o = go({"-s", "--no-dereference", "--format=lines", "--exclude=*.*", "a", "b"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "left\tbuild\nsame\tl1\ndiffer\tl2\ndiffer\tl3\n");
  o = go({"-c", "--no-dereference", "--exclude=*.*", "--exclude=build", "--exclude=lib", "a", "b"});
  EXPECT_NE(o.out.find("l2       7 Jan  1 80 00:00:00#"), std::string::npos) << o.out;
  for (const std::string& path : host.opened)  // no link is opened, under -c neither
    EXPECT_EQ(path, "/bin/tavorin.cfg");
}

TEST_F(LongOptionsTest, HtmlPageOfTheSelectedEntries) {
  const std::string time = std::to_string(*host.make_time(LocalTime{0, 0, 0, 1, 0, 80, -1}));
  const std::string file = ",[1," + time + "]";
  struct Row {
    std::vector<std::string> args;
    std::string rows;
  };
  const Row rows[] = {
      {{"-r", "--format=html", "a", "b"},
       "[\n{\"d\":[]},\n[\"build\",0,[0," + time + ",1],null],\n[\"main.c\",2,[3," + time +
           "],[4," + time + "]],\n[\"new.txt\",1,null" + file + "],\n[\"old.txt\",0" + file +
           ",null],\n{\"d\":[\"lib\"]},\n[\"v.c\",1,null" + file + "]\n]"},
      // Only what the selection keeps; a pair with nothing kept has no row.
      {{"-r", "--format=html", "--only=same", "a", "b"},
       "[\n{\"d\":[]},\n[\"same.c\",3" + file + file + "],\n{\"d\":[\"lib\"]},\n[\"u.c\",3" + file +
           file + "]\n]"},
      {{"-r", "--format=html", "--only=right", "--exclude=new.txt", "a", "b"},
       "[\n{\"d\":[\"lib\"]},\n[\"v.c\",1,null" + file + "]\n]"},
      {{"--format=html", "-S", "--only=left", "a", "b"}, "[\n]"},
  };
  for (const Row& row : rows) {
    Outcome o = go(row.args);
    EXPECT_EQ(o.status, 0) << ::testing::PrintToString(row.args);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(page_data::element(o.out, "report-rows"), row.rows)
        << ::testing::PrintToString(row.args);
  }
  // The header names the operands and the options as given; the end counts every name.
  Outcome o = go({"-r", "-t", "--format=html", "--only=left", "a", "b"});
  EXPECT_EQ(page_data::element(o.out, "report-head"),
            R"({"version":")" + std::string(tavorin::kProgramName) + " " + tavorin::kVersionText +
                R"(","roots":["a","b"],"words":["-r","-t","--format=html","--only=left"],)"
                R"("recursive":true,"content":false,"time":false})");
  EXPECT_EQ(page_data::element(o.out, "report-end"),
            R"({"tally":{"left":2,"right":2,"differ":1,"same":2},"unreadable":0})");
  // Command mode writes no page.
  o = go({"--format=html", "-b", "echo $1", "--only=left", "a", "b"});
  EXPECT_EQ(o.out, "echo a/old.txt\n");
}

TEST_F(LongOptionsTest, OutputToAFile) {
  const std::string listing = go({"-r", "a", "b"}).out;
  host.add_file("/w/out.txt", std::string(10000, 'x'));  // longer than what replaces it
  host.screen.clear();
  Outcome o = go({"-r", "--output=out.txt", "a", "b"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(host.contents("/w/out.txt"), listing);
  EXPECT_EQ(host.screen, "");
  o = go({"--format=html", "--output", "/w/page.html", "a", "b"});
  EXPECT_EQ(o.status, 0);
  const std::string page = host.contents("/w/page.html");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>") && page.ends_with("</html>\n"));

  // A file that cannot be written is named with the reason; nothing is compared.
  for (bool status : {false, true}) {
    host.searches.clear();
    host.fail(FakeHost::Service::RedirectOutput);
    std::vector<std::string> args{"--output=x.html", "a", "b"};
    if (status) args.insert(args.begin(), "--status");
    o = go(args);
    EXPECT_EQ(o.status, status ? 2 : 1);
    EXPECT_EQ(o.err, "/bin/tavorin: x.html: Permission denied\n");
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(host.searches.empty());
  }
  // Operands that name nothing leave the file untouched; an empty name is refused.
  o = go({"--output=kept.txt", "a", "nosuch"});
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(host.has_file("/w/kept.txt"));
  o = go({"--output=", "a", "b"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "/bin/tavorin: --output: an empty name names no file\n");
}
}  // namespace
}  // namespace tavorin
