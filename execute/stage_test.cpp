#include "execute/stage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/fake_host.h"

namespace tavorin {
namespace {

using Service = FakeHost::Service;

// A stage as one line: name(program as read, where it differs)|args|redirections in order
// ("<in", ">out", ">>log", "2>err", "2>&1"), blank-separated.
std::string describe(const Stage& s) {
  std::string d = s.name;
  if (std::string_view(s.name) != s.program) d += std::string("(") + s.program + ")";
  d += std::string("|") + s.args + "|";
  for (std::size_t r = 0; r < s.redirection_count; ++r) {
    const Redirection& x = s.redirections[r];
    if (r > 0) d += ' ';
    const bool input = !x.duplicate && (x.mode & kOpenRead);
    if (x.handle != (input ? 0 : 1) || x.duplicate || x.close) d += std::to_string(x.handle);
    if (x.close) {
      d += ">&-";
      continue;
    }
    if (x.duplicate) {
      d += ">&" + std::to_string(x.source);
      continue;
    }
    d += input ? "<" : (x.mode & kOpenAppend) ? ">>" : ">";
    d += x.file;
  }
  if (s.here_document) d += "|here";
  return d;
}

std::vector<std::string> parse(const Rules& rules, std::string_view line) {
  FakeHost host(rules);
  std::vector<std::string> stages;
  Stage* first = parse_command_line(host, rules, line);
  for (Stage* s = first; s; s = s->next) stages.push_back(describe(*s));
  release_stages(host, first);
  EXPECT_EQ(host.live_blocks(), 0u) << line;
  return stages;
}

struct Row {
  const Rules* rules;
  std::string line;
  std::vector<std::string> stages;
};

TEST(ParseCommandLine, StageTexts) {
  const Row rows[] = {
      // The stage texts of the design, under the DOS rules.
      {&kDosRules, "prog>out", {"prog||>out"}},
      {&kDosRules, "sort<in>out", {"sort||<in >out"}},
      {&kDosRules, "prog >>log", {"prog||>>log"}},
      {&kDosRules, "prog 2>&1", {"prog||2>&1"}},
      {&kDosRules, "prog 2>&1x", {"prog|x|2>&1"}},
      {&kDosRules, "prog 0>&1 1>&2", {"prog| |0>&1 1>&2"}},
      {&kDosRules, "prog a > f b", {"prog|a  b|>f"}},
      {&kDosRules, "prog   a b", {"prog|  a b|"}},
      {&kDosRules, "echo'x'", {"echo|'x'|"}},
      {&kDosRules, "prog >", {"prog||>"}},
      {&kDosRules, "\tprog\targ", {"prog|arg|"}},
      // Empty lines and stages.
      {&kDosRules, "", {"||"}},
      {&kDosRules, "a||b", {"a||", "||", "b||"}},
      {&kDosRules, "a|", {"a||", "||"}},
      {&kDosRules, "a | b | c", {"a||", "b||", "c||"}},
      // Handles as the interpreter reads them: a digit at the start of a word names the handle,
      // every redirection counts, in the order written, and one may come before the program.
      {&kDosRules, "prog 1>out 2>err 2>>log 0<in", {"prog|   |>out 2>err 2>>log <in"}},
      {&kDosRules, "prog a2>&1 x1>y", {"prog|a2 x1|1>&1 >y"}},
      {&kDosRules, "prog > a >> b", {"prog| |>a >>b"}},
      {&kDosRules, "< in prog a", {"prog|a|<in"}},
      {&kDosRules, "2>nul prog", {"prog||2>nul"}},
      // Double quotes protect '|', '<', '>' and duplications, and a '^' the byte after it; the
      // apostrophe does not. Quotes stay in the argument text; a quoted file or program name
      // is read without them.
      {&kDosRules, "echo \"a|b\" |sort", {"echo|\"a|b\" |", "sort||"}},
      {&kDosRules, "echo \"<x> 2>&1\"", {"echo|\"<x> 2>&1\"|"}},
      {&kDosRules, "echo a^|b^>c", {"echo|a^|b^>c|"}},
      {&kDosRules, "echo 'a|b'", {"echo|'a|", "b|'|"}},
      {&kDosRules, "prog >\"out file\"x", {"prog||>out filex"}},
      {&kDosRules,
       "\"c:\\prog files\\x.exe\" a",
       {"\"c:\\prog files\\x.exe\"(c:\\prog files\\x.exe)|a|"}},
      {&kDosRules, "prog \\\"a|b\"", {"prog|\\\"a|b\"|"}},
      // %...% protects nothing: the interpreter expands it before it looks for '|'.
      {&kDosRules, "echo %a|b%", {"echo|%a|", "b%||"}},
      // Shift-JIS: 0x83 0x7C is one character, never a '|'; a last lead byte stays.
      {&kDosRules, "echo \x83\x7C x", {"echo|\x83\x7C x|"}},
      {&kDosRules, "echo \x83", {"echo|\x83|"}},
      {&kDosRules, "echo \x81\"|x", {"echo|\x81\"|", "x||"}},
      // Under the POSIX rules quotes, backslashes and every context of the shell protect.
      {&kPosixRules, "echo 'a|b' | wc", {"echo|'a|b' |", "wc||"}},
      {&kPosixRules, "echo \"a'|'b\"", {"echo|\"a'|'b\"|"}},
      {&kPosixRules, "echo a\\|b\\>c", {"echo|a\\|b\\>c|"}},
      {&kPosixRules, "echo '2>&1' \"<in\" '>o'", {"echo|'2>&1' \"<in\" '>o'|"}},
      {&kPosixRules, "echo \"a\\\"|b\" x|y", {"echo|\"a\\\"|b\" x|", "y||"}},
      {&kPosixRules, "echo 'it'\\''s' >out", {"echo|'it'\\''s' |>out"}},
      {&kPosixRules, "echo a 2>&1 >>log", {"echo|a  |2>&1 >>log"}},
      {&kPosixRules, "echo \x83\x7C x", {"echo|\x83|", "x||"}},
      {&kPosixRules, "echo $(ls | wc -l) >x", {"echo|$(ls | wc -l) |>x"}},
      {&kPosixRules, "echo \"$(a \"|\" b)\"|wc", {"echo|\"$(a \"|\" b)\"|", "wc||"}},
      {&kPosixRules, "echo `a|b` c", {"echo|`a|b` c|"}},
      {&kPosixRules, "echo ${x:-a|b} $((1|2))", {"echo|${x:-a|b} $((1|2))|"}},
      {&kPosixRules, "echo $'a|b'", {"echo|$'a|b'|"}},
      {&kPosixRules, "echo a # b | c", {"echo|a # b | c|"}},
      {&kPosixRules, "echo \"a # b\" x#y|z", {"echo|\"a # b\" x#y|", "z||"}},
      // The shell's handles: one digit at the start of a word; two are an argument.
      {&kPosixRules, "rm -f x 2>/dev/null", {"rm|-f x |2>/dev/null"}},
      {&kPosixRules, "echo 10>x", {"echo|10|>x"}},
      {&kPosixRules, "echo >&2 hi 2>&-", {"echo| hi |1>&2 2>&-"}},
      {&kPosixRules, "echo >|x", {"echo||>x"}},
      // Program and file names are read with quotes and backslashes removed.
      {&kPosixRules, "\"my prog\" -v", {"\"my prog\"(my prog)|-v|"}},
      {&kPosixRules, "pro\\'g a|b", {"pro\\'g(pro'g)|a|", "b||"}},
      {&kPosixRules, "\\'x|wc -c", {"\\'x('x)||", "wc|-c|"}},
      {&kPosixRules, "cat >a\\'b x", {"cat| x|>a'b"}},
      {&kPosixRules, "cat <a\\ b >\"c d\".out", {"cat| |<a b >c d.out"}},
      // An escaped blank is part of a word: no handle duplication follows it.
      {&kPosixRules, "prog \\ 2>&1", {"prog|\\ 2|1>&1"}},
      {&kPosixRules, "prog \\  2>&1", {"prog|\\  |2>&1"}},
      // A here-document stays in its stage, its body too, across a '|'.
      {&kPosixRules, "cat <<EOF | wc -l\na|b\nEOF\n", {"cat|<<EOF \na|b\nEOF\n||here", "wc|-l\n|"}},
      {&kPosixRules, "cat <<-'E F' >o\n\t$x|y\n\tE F", {"cat|<<-'E F' \n\t$x|y\n\tE F|>o|here"}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(parse(*row.rules, row.line), row.stages)
        << row.rules->name << ": " << ::testing::PrintToString(row.line);
}

TEST(ParseCommandLine, ModesOfRedirections) {
  FakeHost host(kDosRules);
  Stage* s = parse_command_line(host, kDosRules, "p <i >o | q >>a");
  ASSERT_EQ(s->redirection_count, 2u);
  EXPECT_EQ(s->redirections[0].mode, kOpenRead);
  EXPECT_EQ(s->redirections[1].mode, kOpenWrite | kOpenCreate | kOpenTruncate);
  EXPECT_EQ(s->next->redirections[0].mode, kOpenWrite | kOpenCreate | kOpenAppend);
  release_stages(host, s);
}

TEST(ParseCommandLine, GrowsWithoutLimit) {
  const std::string name(1000, 'n'), args(5000, 'a'), file(700, 'f');
  EXPECT_EQ(parse(kPosixRules, name + " " + args + " >" + file + "|x"),
            (std::vector<std::string>{name + "|" + args + " |>" + file, "x||"}));
}

// Runs f and returns the status it ended with and what it wrote to handle 2 (-1: no end).
template <typename F>
std::pair<int, std::vector<std::string>> ending(FakeHost& host, F f) {
  host.err_writes.clear();
  try {
    f();
  } catch (const FakeExit& e) {
    return {e.status, host.err_writes};
  }
  return {-1, host.err_writes};
}

TEST(ParseCommandLine, ExhaustedMemoryEndsWithTheSitesMessage) {
  const std::vector<std::string> fresh{"xsystem: Out of memory.!\n"};
  const std::vector<std::string> grown{"xsystem: Out of memory!.\n"};
  // Every allocation of a parse: stage, name, program, args, file name; and growth of each.
  const std::string line =
      "program <input-file-name arguments-longer-than-thirty-two-bytes-"
      "that-grow|" +
      std::string(200, 'x');
  FakeHost probe(kDosRules);
  release_stages(probe, parse_command_line(probe, kDosRules, line));
  const int allocations = probe.calls(Service::Allocate);
  const int growths = probe.calls(Service::Reallocate);
  ASSERT_GE(allocations, 8);
  ASSERT_GE(growths, 4);
  for (int nth = 1; nth <= allocations; ++nth) {
    FakeHost host(kDosRules);
    host.fail(Service::Allocate, nth);
    EXPECT_EQ(ending(host, [&] { parse_command_line(host, kDosRules, line); }),
              std::make_pair(1, fresh))
        << "allocation " << nth;
  }
  for (int nth = 1; nth <= growths; ++nth) {
    FakeHost host(kDosRules);
    host.fail(Service::Reallocate, nth);
    EXPECT_EQ(ending(host, [&] { parse_command_line(host, kDosRules, line); }),
              std::make_pair(1, grown))
        << "growth " << nth;
  }
}

TEST(ParseCommandLine, BuffersGrowByTheirSteps) {
  // A name of 7 bytes fits the first 8; the 8th byte needs the buffer grown once, and the
  // buffer of the name as read too.
  for (const auto& [line, growths] :
       std::vector<std::pair<std::string, int>>{{"abcdefg", 0},
                                                {"abcdefgh", 2},
                                                {"p " + std::string(31, 'a'), 0},
                                                {"p " + std::string(32, 'a'), 1},
                                                {"p " + std::string(63, 'a'), 1},
                                                {"p " + std::string(64, 'a'), 2}}) {
    FakeHost host(kDosRules);
    release_stages(host, parse_command_line(host, kDosRules, line));
    EXPECT_EQ(host.calls(Service::Reallocate), growths) << line;
  }
}

}  // namespace
}  // namespace tavorin
