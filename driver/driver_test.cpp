#include "driver/driver.h"

#include <gtest/gtest.h>

#include "argexpand/xargs.h"
#include "host/testing/fake_host.h"
#include "host/testing/locked_walk_host.h"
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
