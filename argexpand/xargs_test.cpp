/*
 * Checks the argument vector built on a fake host: what the configuration files and the command
 * tail put into it, how expanded names are sorted, and which failures end the program. Tests of
 * the vector set up a FakeHost, run xargs, often through build, and compare whole vectors. The
 * fake also records opened paths and error writes, so side effects are checked beside the result.
 */
#include "argexpand/xargs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argexpand/text_reader.h"
#include "host/testing/fake_host.h"

namespace tavorin {
namespace {

using Words = std::vector<std::string>;

const std::string kProgram = "C:\\BIN\\TAVORIN.EXE";
const std::string kLowered = "c:\\bin\\tavorin.exe";
const std::string kConfig = "C:\\BIN\\TAVORIN.cfg";
const std::string kNoMemory = "xargs: not enought mem\r\n";

struct Outcome {
  int status = 0;  // the status of a fatal end, 0 when xargs returned
  Words argv;
};

// Runs the overload that reads the configuration files. It assigns argv only after the inner call
// returns, so a fatal end leaves o.argv empty beside the status.
Outcome build(FakeHost& host) {
  Outcome o;
  try {
    xargs(host, o.argv);
  } catch (const FakeExit& e) {
    o.status = e.status;
  }
  return o;
}

// A dot counts only in the last component, because config_file_name forgets it at each separator:
// A:\UTIL.V2\PROG gets .cfg appended, while in C:\X.TAR.GZ the later dot wins and gives
// C:\X.TAR.cfg.
TEST(ConfigFileName, Rows) {
  const struct {
    const Rules* rules;
    std::string program, config;
  } rows[] = {
      {&kDosRules, "C:\\BIN\\PROG.EXE", "C:\\BIN\\PROG.cfg"},
      {&kDosRules, "A:\\UTIL.V2\\PROG.EXE", "A:\\UTIL.V2\\PROG.cfg"},
      {&kDosRules, "A:\\UTIL.V2\\PROG", "A:\\UTIL.V2\\PROG.cfg"},
      {&kDosRules, "A:/UTIL.V2/PROG", "A:/UTIL.V2/PROG.cfg"},
      {&kDosRules, "C:\\X.TAR.GZ", "C:\\X.TAR.cfg"},
      {&kDosRules, "C:PROG.EXE", "C:PROG.cfg"},
      {&kDosRules, "C:PROG", "C:PROG.cfg"},  // ':' is no separator here
      // a second byte 0x5C is no separator, and a dot after it still counts
      {&kDosRules,
       "C:\\A.B\x95\x5C"
       "C",
       "C:\\A.cfg"},
      {&kDosRules, "C:\\D.X\\\x95\x5C.EXE", "C:\\D.X\\\x95\x5C.cfg"},
      {&kDosRules, "", ""},
      {&kDosRules, "C:\\BIN\\", ""},
      {&kPosixRules, "/usr/local/bin/tavorin", "/usr/local/bin/tavorin.cfg"},
      {&kPosixRules, "/opt/x.d/tavorin", "/opt/x.d/tavorin.cfg"},
      {&kPosixRules, "/opt/tavorin.bin", "/opt/tavorin.cfg"},
      {&kPosixRules, "/x/a.b\\tav", "/x/a.cfg"},  // '\' is a byte of the name
  };
  for (const auto& row : rows)
    EXPECT_EQ(config_file_name(*row.rules, row.program), row.config) << row.program;
}

struct SourceRow {
  const char* what;
  std::optional<std::string> config;  // the configuration file's bytes, none: no file
  std::string tail;
  Words words;  // after element 0
};

// In the unclosed quote row the word holds two blanks: one was the file's line feed, the other
// joins file and tail. The long line has 300 bytes against a first block of 256, so it takes two
// read_line calls with a resize between them.
TEST(Xargs, ConfigurationTextThenTheCommandTail) {
  const SourceRow rows[] = {
      {"no file", std::nullopt, " -r a b", {"-r", "a", "b"}},
      {"two lines", "-s\n-t\n", "a b", {"-s", "-t", "a", "b"}},
      {"no final line feed", "-s", "x", {"-s", "x"}},
      {"CR LF", "-s\r\n-t\r\n", "a", {"-s", "-t", "a"}},
      {"nothing at all", std::nullopt, "", {}},
      {"empty file", "", "", {}},
      {"file only", "-r\n", "", {"-r"}},
      {"Ctrl-Z ends the file", "-s\x1A-t\n", "a", {"-s", "a"}},
      {"a quote across a line break", "\"x\ny\"\n", "a", {"x y", "a"}},
      {"an unclosed quote takes the tail", "\"x\n", "a b", {"x  a b"}},
      {"a long line", std::string(300, 'L') + "\n", "a", {std::string(300, 'L'), "a"}},
      {"a long tail", std::nullopt, std::string(1000, 'T'), {std::string(1000, 'T')}},
      // A NUL read from the file ends the text there; the next line is read over the rest.
      {"NUL", std::string("a\0b\nc\n", 6), "t", {"ac", "t"}},
  };
  for (const SourceRow& row : rows) {
    FakeHost host(kDosRules);
    host.argv = {kProgram};
    if (row.config) host.add_file(kConfig, *row.config);
    host.tail = row.tail;
    Outcome o = build(host);
    Words want{kLowered};
    want.insert(want.end(), row.words.begin(), row.words.end());
    EXPECT_EQ(o.status, 0) << row.what;
    EXPECT_EQ(o.argv, want) << row.what;
    EXPECT_EQ(host.err, "") << row.what;
    EXPECT_EQ(host.open_handles(), 0) << row.what;
    EXPECT_EQ(host.live_blocks(), 0u) << row.what;
  }
}

// The user's file is read after the one beside the program: its words come after that file's
// and before the typed ones, split by the same rules (a quote left open runs on), and each word
// keeps the file it came from, the names a wildcard word expands to included. A user's file
// that is missing adds nothing, not even a blank; read_configuration off reads neither file.
TEST(Xargs, TheUsersFileAfterTheOneBesideTheProgram) {
  const std::string user = "C:\\USERS\\ANN\\tavorin.cfg";
  const struct {
    const char* what;
    std::optional<std::string> beside, users;
    bool read;
    Words words, origins;
  } rows[] = {
      {"both",
       "-s\n",
       "-t *.c\n",
       true,
       {"-s", "-t", "x.c", "y.c", "a"},
       {kConfig, user, user, user, ""}},
      {"the user's only", std::nullopt, "-t\n", true, {"-t", "a"}, {user, ""}},
      {"beside only", "-s", std::nullopt, true, {"-s", "a"}, {kConfig, ""}},
      {"an open quote runs into the user's file",
       "-b \"x\n",
       "y\"\n",
       true,
       {"-b", "x  y", "a"},
       {kConfig, kConfig, ""}},
      {"--no-config", "-s\n", "-t\n", false, {"a"}, {""}},
      {"a pattern matching nothing stays", std::nullopt, "*.h", true, {"*.h", "a"}, {user, ""}},
  };
  for (const auto& row : rows) {
    FakeHost host(kDosRules);
    host.argv = {kProgram};
    host.user_config = user;
    host.set_current_dir(3, "C:\\WORK");
    host.add_file("C:\\WORK\\X.C");
    host.add_file("C:\\WORK\\Y.C");
    if (row.beside) host.add_file(kConfig, *row.beside);
    if (row.users) host.add_file(user, *row.users);
    host.tail = "a";
    Arguments args;
    xargs(host, args, row.read);
    Words want{kLowered}, origins{""};
    want.insert(want.end(), row.words.begin(), row.words.end());
    origins.insert(origins.end(), row.origins.begin(), row.origins.end());
    EXPECT_EQ(args.words, want) << row.what;
    // In the open quote row the word spans both files yet has kConfig alone as its origin, since
    // origin_at goes by the offset where the word begins.
    EXPECT_EQ(args.origins, origins) << row.what;
    // Paths are recorded when an open is attempted, so both appear even in rows where one file is
    // missing.
    EXPECT_EQ(host.opened, row.read ? (Words{kConfig, user}) : Words{}) << row.what;
    EXPECT_EQ(host.open_handles(), 0) << row.what;
  }
}

TEST(Xargs, ConfigurationFilesInTheOrderRead) {
  FakeHost host(kPosixRules);
  EXPECT_EQ(configuration_files(host, "/usr/bin/tavorin"), Words{"/usr/bin/tavorin.cfg"});
  host.user_config = "/home/ann/.config/tavorin/tavorin.cfg";
  EXPECT_EQ(configuration_files(host, "/usr/bin/tavorin"),
            (Words{"/usr/bin/tavorin.cfg", "/home/ann/.config/tavorin/tavorin.cfg"}));
  // The program installed in the user's configuration directory: its file is read once.
  EXPECT_EQ(configuration_files(host, "/home/ann/.config/tavorin/tavorin"),
            Words{"/home/ann/.config/tavorin/tavorin.cfg"});
  EXPECT_EQ(configuration_files(host, ""), Words{"/home/ann/.config/tavorin/tavorin.cfg"});
}

TEST(Xargs, TypedWordsAreSplitButNotExpanded) {
  FakeHost host(kDosRules);
  host.set_current_dir(3, "C:\\WORK");
  host.add_file("C:\\WORK\\X.C");
  host.add_file(kConfig, "--no-config\n");
  host.tail = " --no-config \"a b\" *.c /?";
  EXPECT_EQ(typed_words(host), (Words{"--no-config", "a b", "*.c", "/?"}));
  // kConfig exists, yet nothing may be opened: the typed options are looked at before any
  // configuration file is read.
  EXPECT_EQ(host.opened, Words{});
}

TEST(Xargs, ElementZero) {
  FakeHost dos(kDosRules);
  // The pair 0x83 0x41 is one Shift-JIS character whose second byte equals 'A'; folding case byte
  // by byte would make it 0x61 and change the character.
  dos.argv = {"C:\\\x83\x41X\\T.EXE", "ignored"};
  dos.tail = "a";
  EXPECT_EQ(build(dos).argv, (Words{"c:\\\x83\x41x\\t.exe", "a"}));
  // The configuration path is built before element 0 is lower-cased, so it keeps the case the host
  // gave.
  EXPECT_EQ(dos.opened, (Words{"C:\\\x83\x41X\\T.cfg"}));

  FakeHost posix(kPosixRules);
  posix.argv = {"/opt/Bin/Tavorin"};
  posix.tail = "A";
  EXPECT_EQ(build(posix).argv, (Words{"/opt/Bin/Tavorin", "A"}));
  EXPECT_EQ(posix.opened, (Words{"/opt/Bin/Tavorin.cfg"}));

  FakeHost none(kDosRules);
  none.argv = {};
  none.tail = "x";
  EXPECT_EQ(build(none).argv, (Words{"", "x"}));
  EXPECT_EQ(none.opened, Words{});  // no program path: no file is looked for
}

TEST(Xargs, ConfigurationReadErrorKeepsTheLinesReadBefore) {
  FakeHost host(kDosRules);
  host.argv = {kProgram};
  host.add_file(kConfig, "-s\n-t\nmore\n");
  host.set_short_reads(4);
  // The failure comes while the second line holds just '-'. read_line drops that unfinished line
  // and puts a NUL at its start, so the text still ends after the first line and the tail follows
  // it.
  host.fail(FakeHost::Service::Read, 2);  // "-s\n-" arrives, then the read fails
  host.tail = "a";
  EXPECT_EQ(build(host).argv, (Words{kLowered, "-s", "a"}));
  EXPECT_EQ(host.open_handles(), 0);
}

TEST(Xargs, UnreadableConfigurationChangesNothing) {
  FakeHost host(kDosRules);
  host.argv = {kProgram};
  host.add_dir(kConfig);  // a directory opens as no file
  host.tail = "a";
  EXPECT_EQ(build(host).argv, (Words{kLowered, "a"}));
  EXPECT_EQ(host.err, "");
}

TEST(Xargs, CarriageReturnIsRefusedRatherThanCuttingTheArgumentsShort) {
  FakeHost config(kDosRules);
  config.argv = {kProgram};
  config.add_file(kConfig, "-s\r-t\n");
  config.tail = "a b";
  EXPECT_EQ(build(config).status, 1);
  EXPECT_EQ(config.err_writes, (Words{"xargs: " + kConfig +
                                      ": holds a carriage return, which would end the "
                                      "arguments there\n"}));

  FakeHost users(kPosixRules);
  users.user_config = "/home/ann/.config/tavorin/tavorin.cfg";
  // The first CR is folded into its line feed; the last has none after it and stays. With the
  // joining blank in front, that CR lies at offset 6, below the source's end of 7, so the message
  // names the user's file.
  users.add_file(users.user_config, "-s\r\n-t\r");
  EXPECT_EQ(build(users).status, 1);
  EXPECT_EQ(users.err_writes, (Words{"xargs: " + users.user_config +
                                     ": holds a carriage return, which would end the "
                                     "arguments there\n"}));

  FakeHost tail(kPosixRules);
  // Quoting the CR makes no difference: the check covers the joined text before anything is split.
  tail.tail = "a \"b\rc\"";
  EXPECT_EQ(build(tail).status, 1);
  EXPECT_EQ(tail.err_writes, (Words{"xargs: the command line holds a carriage return, which "
                                    "would end the arguments there\n"}));
}

TEST(Xargs, MemoryExhaustionEndsWithTheModulesMessage) {
  // From a new block.
  FakeHost fresh(kDosRules);
  fresh.argv = {kProgram};
  fresh.tail = "a";
  fresh.fail(FakeHost::Service::Allocate, 1);
  EXPECT_EQ(build(fresh).status, 1);
  EXPECT_EQ(fresh.err_writes, Words{kNoMemory});
  EXPECT_EQ(fresh.out, "");

  // From resizes: the text grown for the tail, and for a long configuration line.
  FakeHost tail(kDosRules);
  tail.argv = {kProgram};
  // 400 bytes plus the joining blank and the NUL need 402, more than the first block of 256, so
  // the tail forces the resize.
  tail.tail = std::string(400, 'x');
  tail.fail(FakeHost::Service::Reallocate, 1);
  EXPECT_EQ(build(tail).status, 1);
  EXPECT_EQ(tail.err_writes, Words{kNoMemory});

  FakeHost config(kDosRules);
  config.argv = {kProgram};
  // read_line stores 255 of the 300 bytes and a NUL, which fills the 256-byte block. It has to be
  // doubled before the rest can be read, and that resize is the one that fails.
  config.add_file(kConfig, std::string(300, 'c'));
  config.fail(FakeHost::Service::Reallocate, 1);
  EXPECT_EQ(build(config).status, 1);
  EXPECT_EQ(config.err_writes, Words{kNoMemory});
  EXPECT_EQ(config.calls(FakeHost::Service::Reallocate), 1);
}

// A DOS machine whose current directory holds C.C, A.C and B.C, found in that order.
class XargsExpansionTest : public ::testing::Test {
 protected:
  XargsExpansionTest() : host(kDosRules) {
    host.argv = {kProgram};
    host.set_current_dir(3, "C:\\WORK");
    for (const char* name : {"C:\\WORK\\C.C", "C:\\WORK\\A.C", "C:\\WORK\\B.C"})
      host.add_file(name);
    host.add_file("C:\\WORK\\SRC\\X\\M.C");
    host.add_file("C:\\WORK\\SRC\\Y\\N.C");
  }
  // Drops element 0, so the run must not end fatally and leave argv empty. The host carries over
  // between calls: files added earlier in a test still apply.
  Words words(const std::string& tail) {
    host.tail = tail;
    Words argv = build(host).argv;
    return Words(argv.begin() + 1, argv.end());
  }
  FakeHost host;
};

TEST_F(XargsExpansionTest, EachExpansionSortedInPlace) {
  // Sorting covers just the names from one wildcard word, so z and a stay where they were typed.
  EXPECT_EQ(words("z *.c a"), (Words{"z", "a.c", "b.c", "c.c", "a"}));
  // A wildcard word that expands to nothing enters as its literal, in the case it was typed,
  // whereas matched names come back lower-cased.
  EXPECT_EQ(words("\"*.c\" *.zzz C:\\DOS\\*.EXE [a.b]*"),
            (Words{"*.c", "*.zzz", "C:\\DOS\\*.EXE", "[a.b]*"}));
  EXPECT_EQ(words("{b,c}.c x\\{b,c}.c"), (Words{"b.c", "c.c", "x{b,c}.c"}));
  EXPECT_EQ(words("{DIR1}"), (Words{"{DIR1}"}));
  host.add_file("C:\\WORK\\DIR1");
  EXPECT_EQ(words("{DIR1}"), (Words{"dir1"}));

  host.add_file("C:\\BIN\\TAVORIN.cfg", "src\\*\\*.c\n");
  EXPECT_EQ(words("-r"), (Words{"src\\x\\m.c", "src\\y\\n.c", "-r"}));
}

TEST_F(XargsExpansionTest, NoSortKeepsDirectoryOrder) {
  const struct {
    std::optional<std::string> value;
    Words words;
  } rows[] = {
      {std::nullopt, {"a.c", "b.c", "c.c"}},
      {"NO_SORT", {"c.c", "a.c", "b.c"}},
      {"x NO_SORTy", {"c.c", "a.c", "b.c"}},
      {"no_sort", {"a.c", "b.c", "c.c"}},
  };
  for (const auto& row : rows) {
    // The rows share one host, so a value left by the row before has to go first.
    host.env.erase("XARGS");
    if (row.value) host.env["XARGS"] = *row.value;
    EXPECT_EQ(words("*.c"), row.words) << row.value.value_or("(unset)");
  }
}

// 0xC3 is negative where char is signed and would then sort before 'B'; compared as unsigned it is
// 195 and comes last. 'B' at 66 precedes 'a' at 97, so case is not folded either.
TEST(XargsSort, UnsignedByteOrder) {
  FakeHost host(kPosixRules);
  host.set_current_dir(0, "/w");
  for (const char* name : {"/w/b", "/w/\xC3\xA9", "/w/B", "/w/a"}) host.add_file(name);
  host.tail = "*";
  EXPECT_EQ(build(host).argv, (Words{"/usr/bin/tavorin", "B", "a", "b", "\xC3\xA9"}));
}

// The tail comes to 890 bytes (10 words of 3, 90 of 4 and 100 of 5, blanks included), so the text
// outgrows its first block of 256.
TEST(Xargs, TwoHundredWords) {
  FakeHost host(kDosRules);
  std::string tail;
  Words want{kLowered};
  for (int i = 0; i < 200; ++i) {
    tail += " w" + std::to_string(i);
    want.push_back("w" + std::to_string(i));
  }
  host.tail = tail;
  EXPECT_EQ(build(host).argv, want);
}

// In the row with two CRs the first passes through and the second still pairs with the line feed.
// Room 4 hands out three bytes at a time, which leaves the line feed to come alone.
TEST(TextReader, LinesInTextMode) {
  const struct {
    std::string bytes;
    std::size_t room;
    Words lines;
  } rows[] = {
      {"a\r\nb\rc\r", 64, {"a\n", "b\rc\r"}},
      {"a\r\r\nb", 64, {"a\r\n", "b"}},
      {"\r\n\r\n", 64, {"\n", "\n"}},
      {"ab\x1A"
       "cd\n",
       64,
       {"ab"}},
      {"\r\x1A"
       "x",
       64,
       {"\r"}},
      {"abcdef\n", 4, {"abc", "def", "\n"}},
      {"", 64, {}},
  };
  // One-byte reads split each CR LF pair over two host reads, so next must fetch the line feed
  // from a refilled buffer; the lines have to match in both runs.
  for (std::size_t most : {std::size_t{0}, std::size_t{1}}) {
    for (const auto& row : rows) {
      FakeHost host(kDosRules);
      host.add_file("C:\\T", row.bytes);
      host.set_short_reads(most);
      int handle = host.open_file("C:\\T", kOpenRead);
      TextReader reader(host, handle);
      Words lines;
      std::vector<char> buffer(row.room);
      for (std::int64_t n; (n = reader.read_line(buffer.data(), buffer.size())) > 0;)
        lines.emplace_back(buffer.data(), static_cast<std::size_t>(n));
      EXPECT_EQ(lines, row.lines) << ::testing::PrintToString(row.bytes) << " " << most;
      host.close_file(handle);
    }
  }
}

}  // namespace
}  // namespace tavorin
