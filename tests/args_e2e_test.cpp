// End-to-end tests of the argument vector: the configuration file beside the program and the
// user's own, wildcard words in them expanded against real trees, and typed arguments passed
// through untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using e2e::TempDir;

constexpr std::int64_t kT = 1700000000;   // Nov 14 2023 22:13:20 UTC
constexpr std::int64_t kT2 = kT + 86400;  // Nov 15 2023 22:13:20 UTC

// A copy of the built program in its own directory, where a configuration file can lie beside it.
class ArgsE2eTest : public ::testing::Test {
 protected:
  ArgsE2eTest() {
    e2e::make_dirs(tmp / "bin");
    std::filesystem::copy_file(e2e::tavorin_path(), program());
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
  }
  std::string program() const { return tmp / "bin/tavorin"; }
  std::string config() const { return tmp / "bin/tavorin.cfg"; }
  e2e::Result run(const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}) const {
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> all{"TZ=UTC"};
    all.insert(all.end(), env.begin(), env.end());
    return e2e::run_program(argv, tmp / "work", all);
  }
  TempDir tmp;
};

TEST_F(ArgsE2eTest, ConfigurationFileActsOnEveryRun) {
  e2e::file_at(tmp / "work/a/f", "x\n", kT);
  e2e::file_at(tmp / "work/b/f", "x\n", kT2);  // same size, another time
  const std::string header =
      "a                                       b                                      \n";
  const std::string differs =
      "           f       2 Nov 14 23 22:13:20            f       2 Nov 15 23 22:13:20\n";
  const std::string same =
      "           f       2 Nov 14 23 22:13:20=           f       2 Nov 15 23 22:13:20\n";

  e2e::Result plain = run({"a", "b"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, header + differs);

  // -s and -t on two lines: same entries are listed and times are ignored.
  e2e::write_file(config(), "-s\n-t\n");
  for (int i = 0; i < 2; ++i) {
    e2e::Result r = run({"a", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header + same);
    EXPECT_EQ(r.err, "");
  }

  // A configuration file that cannot be read changes nothing.
  std::filesystem::remove(config());
  e2e::make_dirs(config());
  e2e::Result unreadable = run({"a", "b"});
  EXPECT_EQ(unreadable.status, 0);
  EXPECT_EQ(unreadable.out, header + differs);
  EXPECT_EQ(unreadable.err, "");
}

TEST_F(ArgsE2eTest, ConfigurationWildcardsExpandIntoFileOperands) {
  e2e::file_at(tmp / "work/src/a/x.c", "x\n", kT);
  e2e::file_at(tmp / "work/src/a/y.c", "y\n", kT);
  e2e::file_at(tmp / "work/src/a/n.txt", "n\n", kT);
  e2e::file_at(tmp / "work/src/a/Z.C", "z\n", kT);  // names are exact: *.c takes no Z.C
  e2e::file_at(tmp / "work/src/b/x.c", "x\n", kT);
  e2e::write_file(config(), "-s src/*/*.c\n");
  e2e::Result r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "src/a                                   src/b                                  \n"
            "         x.c       2 Nov 14 23 22:13:20=         x.c       2 Nov 14 23 22:13:20\n"
            "         y.c       2 Nov 14 23 22:13:20 \n");
}

// The user's file, read after the one beside the program: each file's -b is overridden by what
// comes after it, the typed words last. It is $XDG_CONFIG_HOME/tavorin/tavorin.cfg, or
// ~/.config/tavorin/tavorin.cfg when XDG_CONFIG_HOME is unset, empty or relative; without an
// absolute HOME either there is none. --no-config reads neither file.
TEST_F(ArgsE2eTest, TheUsersFileAfterTheOneBesideTheProgram) {
  e2e::file_at(tmp / "work/a/f", "x\n", kT);
  e2e::make_dirs(tmp / "work/b");
  e2e::write_file(config(), "-b 'echo beside $1'\n");
  const std::string home = tmp / "home", xdg = tmp / "xdg";
  e2e::write_file(home + "/.config/tavorin/tavorin.cfg", "-b 'echo home $1'\n");
  e2e::write_file(xdg + "/tavorin/tavorin.cfg", "-b 'echo xdg $1'\n");
  e2e::make_dirs(tmp / "work/rel/tavorin");
  e2e::write_file(tmp / "work/rel/tavorin/tavorin.cfg", "-b 'echo planted $1'\n");
  const struct {
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"HOME=" + home, "XDG_CONFIG_HOME=" + xdg}, {"a", "b"}, "echo xdg a/f\n"},
      {{"HOME=" + home, "XDG_CONFIG_HOME="}, {"a", "b"}, "echo home a/f\n"},
      {{"HOME=" + home, "XDG_CONFIG_HOME=rel"}, {"a", "b"}, "echo home a/f\n"},
      {{"HOME=", "XDG_CONFIG_HOME="}, {"a", "b"}, "echo beside a/f\n"},
      {{"HOME=rel/..", "XDG_CONFIG_HOME="}, {"a", "b"}, "echo beside a/f\n"},
      {{"HOME=" + home, "XDG_CONFIG_HOME=" + xdg},
       {"-b", "echo typed $1", "a", "b"},
       "echo typed a/f\n"},
      {{"HOME=" + home, "XDG_CONFIG_HOME=" + xdg},
       {"--no-config", "a", "b"},
       "           f       2 Nov 14 23 22:13:20 \n"},
  };
  for (const auto& row : rows) {
    e2e::Result r = run(row.args, row.env);
    EXPECT_EQ(r.status, 0) << row.env[0] << " " << row.env[1];
    EXPECT_EQ(r.err, "") << row.env[0] << " " << row.env[1];
    EXPECT_NE(r.out.find(row.out), std::string::npos) << row.env[0] << " " << row.env[1] << "\n"
                                                      << r.out;
  }

  // --no-config in a file comes too late: the files are read by then.
  e2e::write_file(xdg + "/tavorin/tavorin.cfg", "--no-config -b 'echo xdg $1'\n");
  EXPECT_EQ(run({"a", "b"}, {"XDG_CONFIG_HOME=" + xdg}).out, "echo xdg a/f\n");
}

// A word of a configuration file that names nothing is refused with the file's name beside it,
// a wildcard word that matched nothing included; a typed one is named alone.
TEST_F(ArgsE2eTest, OperandsFromAConfigurationFileNameTheirFile) {
  e2e::make_dirs(tmp / "work/a");
  const std::string xdg = tmp / "xdg", users = xdg + "/tavorin/tavorin.cfg";
  e2e::write_file(users, "gone *.none\n");
  e2e::write_file(config(), "-r\n");
  e2e::Result r = run({"typo", "a"}, {"XDG_CONFIG_HOME=" + xdg});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "gone: No such file or directory (from " + users +
                       ")\n*.none: No such file or directory (from " + users +
                       ")\ntypo: No such file or directory\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(ArgsE2eTest, TypedArgumentsReachTheDriverUnchanged) {
  // Files that a second expansion of "*" or "{x,y}" would find.
  e2e::file_at(tmp / "work/x", "x\n", kT);
  e2e::file_at(tmp / "work/y", "y\n", kT);
  const std::vector<std::string> args = {"a b",  "\"q\"",  "{x,y}", "*",         "[xy]",
                                         "it's", "back\\", "\\\"",  "new\nline", ""};
  e2e::Result r = run(args);
  std::string want;
  for (const std::string& a : args) want += a + ": No such file or directory\n";
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(r.status, static_cast<int>(args.size()));
  EXPECT_EQ(r.out, "");
}

TEST_F(ArgsE2eTest, CarriageReturnInAnArgumentStopsTheRun) {
  e2e::make_dirs(tmp / "work/a");
  e2e::make_dirs(tmp / "work/b");
  e2e::Result r = run({"a", "b\rc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "xargs: the command line holds a carriage return, which would end the arguments "
            "there\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
