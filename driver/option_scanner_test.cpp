/*
 * Drives get_option over whole argument vectors with a FakeHost that records what is written to
 * standard error. scan repeats the call until -1 and gathers the letters, the index of the first
 * operand and the diagnostics, which most cases compare as a unit. The tests that look at separate
 * writes or at option_letter call get_option directly instead.
 */
#include "driver/option_scanner.h"

#include <gtest/gtest.h>

#include "host/testing/fake_host.h"

namespace tavorin {
namespace {

// The same text as kOptionString in driver/options.h: b and e take an argument, the other letters
// none.
constexpr const char* kOptions = "VSab:cde:hklrst";

// Scans argv to the end; each result as the letter, with "=argument" when one was given.
struct Scan {
  std::vector<std::string> results;
  int first_operand = 0;
  std::string err;
};

Scan scan(std::vector<std::string> argv, const char* options = kOptions, bool errors = true) {
  FakeHost host(kPosixRules);
  OptionScanner s;
  s.option_errors = errors;
  Scan out;
  for (int c; (c = get_option(s, host, argv, options)) != -1;) {
    std::string r(1, static_cast<char>(c));
    // A '?' leaves option_argument as an earlier option set it, so it is read for real letters
    // only.
    if (c != '?' && s.option_argument) r += std::string("=") + s.option_argument;
    out.results.push_back(r);
  }
  out.first_operand = s.option_index;
  out.err = host.err;
  return out;
}

struct Row {
  std::vector<std::string> args;  // after element 0
  std::vector<std::string> results;
  // An index into argv with "prog" at 0, so 1 is the first of args. An empty element counts as an
  // operand: after -r the scan stops at index 2 and never reads -s.
  int first_operand;
  std::string err;
};

TEST(OptionScannerTest, Table) {
  const Row rows[] = {
      {{"-rs", "a"}, {"r", "s"}, 2, ""},
      {{"-bcmd"}, {"b=cmd"}, 2, ""},
      {{"-b", "cmd", "x"}, {"b=cmd"}, 3, ""},
      {{"-rbcmd"}, {"r", "b=cmd"}, 2, ""},
      {{"-b", "-x"}, {"b=-x"}, 3, ""},
      {{"-b", "--"}, {"b=--"}, 3, ""},
      {{"-b"}, {"?"}, 2, "prog: option requires an argument -- b\n"},
      {{"-x"}, {"?"}, 2, "prog: illegal option -- x\n"},
      {{"-rx", "a"}, {"r", "?"}, 2, "prog: illegal option -- x\n"},
      {{"-xr"}, {"?", "r"}, 2, "prog: illegal option -- x\n"},
      {{"-:"}, {"?"}, 2, "prog: illegal option -- :\n"},
      {{"-", "-r"}, {}, 1, ""},
      {{"--", "-r"}, {}, 2, ""},
      {{"a", "-r"}, {}, 1, ""},
      {{"-r", "", "-s"}, {"r"}, 2, ""},
      {{}, {}, 1, ""},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv{"prog"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    Scan s = scan(argv);
    EXPECT_EQ(s.results, row.results) << ::testing::PrintToString(row.args);
    EXPECT_EQ(s.first_operand, row.first_operand) << ::testing::PrintToString(row.args);
    EXPECT_EQ(s.err, row.err) << ::testing::PrintToString(row.args);
  }
}

TEST(OptionScannerTest, DiagnosticIsThreeWritesPrefixedWithElementZero) {
  FakeHost host(kPosixRules);
  OptionScanner s;
  std::vector<std::string> argv{"/bin/Tavorin", "-q"};
  EXPECT_EQ(get_option(s, host, argv, kOptions), '?');
  EXPECT_EQ(host.err_writes,
            (std::vector<std::string>{"/bin/Tavorin", ": illegal option -- ", "q\n"}));
  EXPECT_EQ(s.option_letter, 'q');
}

TEST(OptionScannerTest, QuietScannerGivesTheSameResults) {
  // The group meets both diagnostics: r is accepted, x is illegal, and b ends the last element
  // without an argument.
  Scan loud = scan({"p", "-rxb"}), quiet = scan({"p", "-rxb"}, kOptions, false);
  EXPECT_EQ(quiet.results, loud.results);
  EXPECT_EQ(quiet.first_operand, loud.first_operand);
  EXPECT_EQ(quiet.err, "");
  EXPECT_NE(loud.err, "");
}

TEST(OptionScannerTest, OptionalArgumentMustBeAttached) {
  Scan attached = scan({"p", "-oval", "x"}, "o::r");
  EXPECT_EQ(attached.results, (std::vector<std::string>{"o=val"}));
  Scan detached = scan({"p", "-o", "val"}, "o::r");
  EXPECT_EQ(detached.results, (std::vector<std::string>{"o"}));
  // "val" stays an operand because a detached word is never taken for a double-colon letter.
  EXPECT_EQ(detached.first_operand, 2);
}

TEST(OptionScannerTest, LetterIsSignedByte) {
  FakeHost host(kPosixRules);
  OptionScanner s;
  s.option_errors = false;
  std::vector<std::string> argv{"p", "-\xE9"};
  EXPECT_EQ(get_option(s, host, argv, kOptions), '?');
  // The byte E9 is -23 as a signed value and 233 as an unsigned one; the cast keeps the
  // expectation the same whether or not plain char is signed.
  EXPECT_EQ(s.option_letter, static_cast<signed char>('\xE9'));
}

}  // namespace
}  // namespace tavorin
