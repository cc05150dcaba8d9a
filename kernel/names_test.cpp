/*
 * Checks the name helpers against tables of inputs and expected results, once under each rule set
 * whose answers differ: DOS, Windows and POSIX. FakeHost supplies the drives, current directories
 * and files that the path functions ask for, so no row depends on the machine running the tests. A
 * last test compares name_key with compare_names over random byte strings.
 */
#include "kernel/names.h"

#include <gtest/gtest.h>

#include <random>

#include "host/testing/fake_host.h"

namespace tavorin {
namespace {

// "ソ" in Shift-JIS: its second byte is the code of '\'.
const std::string kSo = "\x83\x5C";
// A Shift-JIS character whose second byte is the code of 'A'.
const std::string kCapitalTrail = "\x82\x41";

// last is the text expected from the returned offset to the end of path, so a row needs no counted
// offsets. An offset equal to the length gives the empty string, as for "c:" and "dir\".
struct ComponentRow {
  const Rules* rules;
  std::string path;
  std::string last;
};

// The row with kSo fails if bytes are scanned singly: the 0x5C inside the character would pass for
// a separator and leave only "b".
TEST(NamesTest, LastComponent) {
  const ComponentRow rows[] = {
      {&kDosRules, "a\\b\\c.txt", "c.txt"},
      {&kDosRules, "c:x", "x"},
      {&kDosRules, "c:", ""},
      {&kDosRules, "dir\\", ""},
      {&kDosRules, "plain", "plain"},
      {&kDosRules, "a/" + kSo + "b", kSo + "b"},
      {&kPosixRules, "a/b/c.txt", "c.txt"},
      {&kPosixRules, "a\\b", "a\\b"},
      {&kPosixRules, "c:x", "c:x"},
      {&kPosixRules, "dir/名前.txt", "名前.txt"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.path.substr(last_component(*row.rules, row.path)), row.last)
        << row.rules->name << " " << row.path;
}

struct CompareRow {
  const Rules* rules;
  std::string a, b;
  bool equal;
};

// Trail bytes 0x41 and 0x61 differ just as 'A' and 'a' do, yet the two characters are distinct, so
// folding must skip them. Separators are not folded either: "a\b" and "a/b" stay unequal under
// DOS.
TEST(NamesTest, CompareNames) {
  const CompareRow rows[] = {
      {&kDosRules, "ABC", "abc", true},
      {&kDosRules, "a\\b", "a/b", false},
      {&kDosRules, "abc", "abcd", false},
      {&kDosRules, "abcd", "abc", false},
      {&kDosRules, "", "", true},
      {&kDosRules, kCapitalTrail, "\x82\x61", false},
      {&kDosRules, "x" + kCapitalTrail, "X" + kCapitalTrail, true},
      {&kPosixRules, "ABC", "abc", false},
      {&kPosixRules, "abc", "abc", true},
      {&kPosixRules, "café", "CAFÉ", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(compare_names(*row.rules, row.a, row.b) == 0, row.equal)
        << row.rules->name << " " << row.a << " / " << row.b;
}

// The input holds each byte that may change next to one that must not: the '\' at index 3 is a
// separator, while the 0x5C at index 5 and the 0x41 at index 7 are trail bytes.
TEST(NamesTest, ConversionsStepOverDoubleByteCharacters) {
  std::string s = "A/B\\" + kSo + kCapitalTrail + "Z";
  std::string dos = s;
  to_slashes(kDosRules, dos);
  EXPECT_EQ(dos, "A/B/" + kSo + kCapitalTrail + "Z");
  to_lowercase(kDosRules, dos);
  EXPECT_EQ(dos, "a/b/" + kSo + kCapitalTrail + "z");
  // Both separators become '\', so the '/' that stood at index 1 of s does not come back.
  to_backslashes(kDosRules, dos);
  EXPECT_EQ(dos, "a\\b\\" + kSo + kCapitalTrail + "z");

  // Under the POSIX rules names are exact and '\' is an ordinary byte.
  std::string posix = s;
  // None of the three calls may change a byte, so one comparison after the last is enough.
  to_slashes(kPosixRules, posix);
  to_lowercase(kPosixRules, posix);
  to_backslashes(kPosixRules, posix);
  EXPECT_EQ(posix, s);
}

TEST(NamesTest, LastChar) {
  EXPECT_EQ(last_char(kDosRules, "abc"), 'c');
  EXPECT_EQ(last_char(kDosRules, ""), 0);
  // The answer is the lead byte 0x83, not the trail byte 0x5C; otherwise a directory with this
  // name would seem to end in a separator and the next name would be glued to it.
  EXPECT_EQ(last_char(kDosRules, "dir" + kSo), '\x83');
  EXPECT_FALSE(ends_in_separator(kDosRules, last_char(kDosRules, "dir" + kSo)));
  EXPECT_TRUE(ends_in_separator(kDosRules, last_char(kDosRules, "a:")));
  EXPECT_TRUE(ends_in_separator(kDosRules, last_char(kDosRules, "a\\")));
  // In UTF-8 the last character is the pair C3 A9, of which the first byte is returned.
  EXPECT_EQ(last_char(kPosixRules, "café"), '\xC3');
  EXPECT_FALSE(ends_in_separator(kPosixRules, last_char(kPosixRules, "a\\")));
  EXPECT_FALSE(ends_in_separator(kPosixRules, last_char(kPosixRules, "a:")));
  EXPECT_TRUE(ends_in_separator(kPosixRules, last_char(kPosixRules, "a/")));
}

struct AbsoluteRow {
  std::string path;
  std::string absolute;
};

// Drive numbers go with letters here as 3 for C: and 4 for D:. Results are lower-cased and use
// '/', and the fallback copy is converted in the same way.
TEST(NamesTest, AbsolutePathUnderDosRules) {
  FakeHost host(kDosRules);
  host.set_current_drive(3);
  host.set_current_dir(3, "C:\\WORK\\SRC");
  host.set_current_dir(4, "D:\\DATA");
  // "..\Lib" starts from c:/work/src, drops src and adds lib. One trailing separator is dropped,
  // as in "\Tmp\", but a doubled one leaves a '/' at the end, unlike under POSIX.
  const AbsoluteRow rows[] = {
      {"x.c", "c:/work/src/x.c"},
      {"..\\Lib", "c:/work/lib"},
      {".", "c:/work/src"},
      {"\\Tmp\\", "c:/tmp"},
      {"D:\\A\\.\\B", "d:/a/b"},
      {"c:\\..", "c:/.."},  // above the root: the fallback
      {"c:", "c:/work/src"},
      {"d:x", "d:/data/x"},  // each drive has its own current directory
      {"D:", "d:/data"},
      {"a\\\\b", "c:/work/src/a/b"},
      {"a\\\\", "c:/work/src/a/"},
      {"..\\..", "c:/"},
      {"c:\\A\\..", "c:/"},
      {"..\\.abc", "../.abc"},  // a dot name: the fallback
      {"..x", "..x"},
      {"SUB\\...", "sub/..."},
  };
  for (const auto& row : rows)
    EXPECT_EQ(absolute_path(kDosRules, host, row.path), row.absolute) << row.path;

  // A drive whose current directory cannot be had gives the fallback.
  EXPECT_EQ(absolute_path(kDosRules, host, "Q:X\\Y"), "q:x/y");
}

// On Windows a name may begin with a dot like any other: .git is a component of its own.
TEST(NamesTest, AbsolutePathUnderWindowsRulesKeepsDotNames) {
  FakeHost host(kWindowsRules);
  host.set_current_drive(3);
  host.set_current_dir(3, "C:\\WORK\\SRC");
  // "..\.abc" gives the fallback under the DOS rules; here it resolves by dropping src and adding
  // .abc.
  const AbsoluteRow rows[] = {
      {".git", "c:/work/src/.git"},
      {"..\\.abc\\x", "c:/work/.abc/x"},
      {".\\.env", "c:/work/src/.env"},
      {"..\\..", "c:/"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(absolute_path(kWindowsRules, host, row.path), row.absolute) << row.path;
}

// There are no drives, so the single current directory is set under number 0. Letter case is kept
// throughout, as "User" and "Lib" show.
TEST(NamesTest, AbsolutePathUnderPosixRules) {
  FakeHost host(kPosixRules);
  host.set_current_dir(0, "/home/User");
  // Repeated separators collapse, even at the end. '\' and ':' are ordinary bytes, so "a\b" and
  // "c:" are single names below the current directory.
  const AbsoluteRow rows[] = {
      {"x.c", "/home/User/x.c"},
      {"../Lib", "/home/Lib"},
      {".", "/home/User"},
      {"/tmp/", "/tmp"},
      {"/A/./B", "/A/B"},
      {"/..", "/.."},  // above the root: the fallback
      {"a//b", "/home/User/a/b"},
      {"a//", "/home/User/a"},
      {"../..", "/"},
      {".git", "/home/User/.git"},
      {"..x/...", "/home/User/..x/..."},
      {"a\\b", "/home/User/a\\b"},
      {"c:", "/home/User/c:"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(absolute_path(kPosixRules, host, row.path), row.absolute) << row.path;

  // This comes after the rows because the relative ones need a working current directory. The
  // fallback under POSIX is the path unchanged, capital letter included.
  host.fail(FakeHost::Service::CurrentDirectory);
  EXPECT_EQ(absolute_path(kPosixRules, host, "Rel/x"), "Rel/x");
}

TEST(NamesTest, IsDirectory) {
  FakeHost dos(kDosRules);
  dos.add_dir("C:\\SRC");
  dos.add_file("C:\\SRC\\MAIN.C", "x");
  EXPECT_TRUE(is_directory(kDosRules, dos, "c:\\src"));
  EXPECT_TRUE(is_directory(kDosRules, dos, "C:\\"));
  EXPECT_TRUE(is_directory(kDosRules, dos, "q:"));  // a bare drive, even one that is not there
  EXPECT_FALSE(is_directory(kDosRules, dos, "c:\\src\\main.c"));
  EXPECT_FALSE(is_directory(kDosRules, dos, "c:\\nosuch"));
  // A name follows the drive, so this is no bare designator and must be found on the host.
  EXPECT_FALSE(is_directory(kDosRules, dos, "q:x"));

  // The same questions under POSIX: case now matters, and "q:" is just a name that does not exist.
  FakeHost posix(kPosixRules);
  posix.add_dir("/src");
  EXPECT_TRUE(is_directory(kPosixRules, posix, "/src"));
  EXPECT_FALSE(is_directory(kPosixRules, posix, "/SRC"));
  EXPECT_FALSE(is_directory(kPosixRules, posix, "q:"));
}

// Equal keys exactly when compare_names finds the names equal: the pattern filter's index
// relies on it. Random names over bytes that exercise folding, lead and trail bytes.
TEST(NameKey, EqualExactlyWhenCompareNamesFindsEqual) {
  // In Shift-JIS 0x81, 0xE0 and 0xFC can lead a pair and 0xFD cannot, while 0x21 and 0x7F are not
  // valid trail bytes. C3 A9 forms a UTF-8 pair. The braces add no terminating zero, so sizeof is
  // the exact number of choices.
  const char alphabet[] = {'A',    'a',    'Z',    'z',    '.',    '\\',   '\x81', '\x41' /* A */,
                           '\x61', '\x5C', '\x21', '\x7F', '\xE0', '\xFC', '\xFD', '\xC3',
                           '\xA9'};
  // The fixed seed makes a failure repeat on the next run.
  std::mt19937 random(7);
  // Names are 0 to 4 bytes long, short enough that a lead byte often ends the string without its
  // trail byte.
  auto name = [&] {
    std::string s(random() % 5, ' ');
    for (char& c : s) c = alphabet[random() % sizeof alphabet];
    return s;
  };
  for (const Rules* rules : {&kDosRules, &kPosixRules}) {
    for (int i = 0; i < 20000; ++i) {
      // Two independent names are seldom equal, so about half the time b is the key of a, which
      // makes the equal case common too.
      const std::string a = name(), b = random() % 2 ? name() : name_key(*rules, a);
      EXPECT_EQ(name_key(*rules, a) == name_key(*rules, b), compare_names(*rules, a, b) == 0)
          << rules->name << " " << ::testing::PrintToString(a) << " "
          << ::testing::PrintToString(b);
    }
  }
}

}  // namespace
}  // namespace tavorin
