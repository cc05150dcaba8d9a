// The built program's messages and exit statuses for options and operands it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e_support.h"
#include "tests/usage_text.h"

namespace {

using e2e::run_tavorin;

using usage_text::kFullUsage;
using usage_text::kUsage;
using usage_text::kVersionLine;

// Runs the built program on short command lines and checks its exit status, standard error and
// standard output. Each test gets a fixture object of its own, so what one adds to its tree does
// not reach another. The runs take the temporary directory as their current one, so relative
// operands name entries in it. Expected messages are built from the shared usage texts, with the
// program's resolved path put in where it names itself.
class DriverE2eTest : public ::testing::Test {
 protected:
  DriverE2eTest() {
    e2e::make_dirs(tmp / "a");
    e2e::make_dirs(tmp / "b");
    e2e::make_dirs(tmp / "c");
    e2e::write_file(tmp / "a/x.c", "x\n");
    e2e::write_file(tmp / "top.c", "t\n");
  }
  std::string prog() const { return e2e::tavorin_path(); }
  e2e::TempDir tmp;
};

struct Row {
  std::vector<std::string> args;
  int status;
  std::string err;  // "%p" stands for the program's own path
};

// Repeats until no "%p" is left, so a text without one, such as "a: Same directory is
// repeated.\n", comes back unchanged.
std::string expand(std::string text, const std::string& prog) {
  for (std::size_t at; (at = text.find("%p")) != std::string::npos;) text.replace(at, 2, prog);
  return text;
}

TEST_F(DriverE2eTest, RefusalsGiveTheirMessageAndStatus) {
  // Two missing operands give status 2, one gives 1, as the usage errors do. A "-b" after operands
  // is taken as a name, while a leading "-b" is the option without its argument. Both "./a" and
  // "b/../a/" lead back to a, which leaves a single directory.
  const Row rows[] = {
      {{}, 0, kUsage},
      {{"-V"}, 0, kVersionLine + kUsage},
      {{"-x", "a", "b"}, 1, "%p: illegal option -- x\n" + kUsage},
      {{"a", "b", "-b"}, 1, "-b: No such file or directory\n"},
      {{"-b"}, 1, "%p: option requires an argument -- b\n" + kUsage},
      {{"a", "b", "c"}, 1, "%p: too many directories.\n"},
      {{"a", "a"}, 1, "a: Same directory is repeated.\n"},
      {{"a", "a/x.c"}, 1, "a: Same directory is repeated.\n"},
      {{"a/x.c", "a"}, 1, "a: Same directory is repeated.\n"},
      {{"nosuch1", "nosuch2", "a"},
       2,
       "nosuch1: No such file or directory\nnosuch2: No such file or directory\n"},
      {{"."}, 1, "%p: too few directories.\n"},
      {{"top.c"}, 1, "%p: too few directories.\n"},
      {{"a", "./a"}, 1, "%p: too few directories.\n"},
      {{"a", "b/../a/"}, 1, "%p: too few directories.\n"},
  };
  for (const auto& row : rows) {
    e2e::Result r = run_tavorin(row.args, tmp.path());
    EXPECT_EQ(r.status, row.status) << ::testing::PrintToString(row.args);
    EXPECT_EQ(r.err, expand(row.err, prog())) << ::testing::PrintToString(row.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(row.args);
  }
}

TEST_F(DriverE2eTest, FullUsage) {
  e2e::Result r = run_tavorin({"-h", "a", "b"}, tmp.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kFullUsage);
  EXPECT_EQ(r.out, "");
}

// --help and --version answer on standard output with status 0, -h and -V keep standard error.
TEST_F(DriverE2eTest, LongHelpAndVersionOnStandardOutput) {
  e2e::Result help = run_tavorin({"--help", "a", "b"}, tmp.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("usage: tavorin ")) << help.out;
  EXPECT_NE(help.out.find("\n--help "), std::string::npos) << help.out;

  e2e::Result version = run_tavorin({"--version"}, tmp.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kVersionLine);
  EXPECT_EQ(version.err, "");

  e2e::Result unknown = run_tavorin({"--nosuch", "a", "b"}, tmp.path());
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, prog() + ": unrecognized option '--nosuch'\n" + kUsage);
  EXPECT_EQ(unknown.out, "");
}

// TempDir holds a real path, so it and "." reach one directory under two spellings.
TEST_F(DriverE2eTest, SameDirectorySpelledAsItsFullPath) {
  e2e::Result r = run_tavorin({".", tmp.path()}, tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog() + ": too few directories.\n");
}

TEST_F(DriverE2eTest, DanglingLinkNamesNothing) {
  ASSERT_EQ(symlink("nowhere", (tmp / "dangling").c_str()), 0);
  e2e::Result r = run_tavorin({"dangling", "b"}, tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dangling: No such file or directory\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(DriverE2eTest, ManyMissingOperandsExitWith255) {
  // An exit status keeps only its low 8 bits, so a plain count of 256 missing names would read as
  // 0, which is success.
  std::vector<std::string> args;
  for (int i = 0; i < 256; ++i) args.push_back("missing" + std::to_string(i));
  e2e::Result r = run_tavorin(args, tmp.path());
  EXPECT_EQ(r.status, 255);
}

TEST_F(DriverE2eTest, VersionThenComparison) {
  e2e::write_file(tmp / "b/only.txt", "o\n");
  // With operands present the comparison still runs after the version line, and the usage text
  // that a lone -V adds is absent.
  e2e::Result r = run_tavorin({"-V", "a", "b"}, tmp.path(), {"TZ=UTC"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kVersionLine);
  EXPECT_NE(r.out.find("only.txt"), std::string::npos);
}

}  // namespace
