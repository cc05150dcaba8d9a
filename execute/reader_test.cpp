/*
 * Pins down what the reader reports about an unfinished line, and which whole lines template_fault
 * turns away. The first two tables feed line beginnings to read_line_start and compare its answer,
 * flattened by where() into one string, under the shell's rules and then the command
 * interpreter's. The third mixes both rule sets and compares messages. No row depends on another,
 * so a case can be added anywhere in its table.
 */
#include "execute/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "execute/line_writer.h"

namespace tavorin {
namespace {

// The result is the first word of every expected string in the two ReadLineStart tables, so
// renaming one here means editing the rows. The switch has no default, which lets a compiler that
// warns about unhandled enumerators point here when Context grows.
const char* context_name(Context c) {
  switch (c) {
    case Context::Command: return "command";
    case Context::SingleQuotes: return "single";
    case Context::DoubleQuotes: return "double";
    case Context::DollarQuotes: return "dollar-quotes";
    case Context::Backquotes: return "backquotes";
    case Context::CommandSubstitution: return "substitution";
    case Context::ParameterName: return "parameter-name";
    case Context::ParameterWord: return "parameter-word";
    case Context::Arithmetic: return "arithmetic";
    case Context::Comment: return "comment";
    case Context::HereDelimiter: return "here-delimiter";
    case Context::HereDocument: return "here-document";
    case Context::LiteralHereDocument: return "literal-here-document";
  }
  return "?";
}

const char* part_name(Part p) {
  switch (p) {
    case Part::Blank: return "blank";
    case Part::Name: return "name";
    case Part::Argument: return "argument";
    case Part::Operator: return "operator";
    case Part::File: return "file";
    case Part::Bar: return "bar";
    case Part::HereBody: return "here-body";
  }
  return "?";
}

// Where the next byte lands, as one line: context, part and the flags that are set.
std::string where(const Rules& rules, std::string_view start) {
  const LineEnd e = read_line_start(rules, start);
  // The flags are appended in a fixed order and a false one adds nothing. A row must therefore
  // list them in this order, and it also asserts that the flags it leaves out are off. too_deep is
  // not part of the string.
  std::string d = std::string(context_name(e.context)) + " " + part_name(e.part);
  if (e.escaped) d += " escaped";
  if (e.after_dollar) d += " after-dollar";
  if (e.percent) d += " percent";
  if (e.lead) d += " lead";
  if (e.command_word) d += " command-word";
  if (e.backquotes) d += " backquotes=" + std::to_string(e.backquotes);
  if (e.backquote_in_double_quotes) d += " in-double-quotes";
  if (e.backquote_escape) d += " backquote-escape";
  return d;
}

// Several rows come in pairs that differ by what surrounds a byte. An apostrophe after "echo \""
// is plain text, but after "echo \"$(a " it opens quotes, since the substitution starts a fresh
// command. "A=1 " still awaits a command name, while "echo x=" is already past it. A '#' opens a
// comment only at the start of a word.
TEST(ReadLineStart, EveryContextOfTheShell) {
  const struct {
    const char* start;
    const char* where;
  } rows[] = {
      {"", "command name command-word"},
      {"echo ", "command argument"},
      {"echo x", "command argument"},
      {"echo '", "single argument"},
      {"echo 'a\"", "single argument"},
      {"echo \"", "double argument"},
      {"echo \"'", "double argument"},
      {"echo \\", "command argument escaped"},
      {"echo \"\\", "double argument escaped"},
      {"echo \"$(", "command argument command-word"},
      {"echo \"$(a '", "single argument"},
      {"echo $(a) ", "command argument"},
      {"echo `", "command argument command-word backquotes=1"},
      {"echo \"`a ", "command argument backquotes=1 in-double-quotes"},
      {"echo `a \\`b ", "command argument backquotes=2"},
      {"echo `a \\", "command argument backquotes=1 backquote-escape"},
      {"echo ${", "parameter-name argument"},
      {"echo ${#x", "parameter-name argument"},
      {"echo ${x:-", "parameter-word argument"},
      {"echo ${x%%", "parameter-word argument"},
      {"echo ${x:-'", "single argument"},
      {"echo $((", "arithmetic argument"},
      {"echo $((1 + ", "arithmetic argument"},
      {"echo $'", "dollar-quotes argument"},
      {"echo \"$'", "double argument"},
      {"echo $", "command argument after-dollar"},
      {"echo $HOME", "command argument"},
      {"echo \"$", "double argument after-dollar"},
      {"echo $1", "command argument"},
      {"echo # ", "comment argument"},
      {"echo a#", "command argument"},
      {"cat <<", "here-delimiter argument"},
      {"cat <<E\n", "here-document here-body"},
      {"cat <<E\nx\nE\n", "command argument command-word"},  // a line end begins a command
      {"cat <<'E'\n", "literal-here-document here-body"},
      {"cat <<E | wc\nx\n", "here-document here-body"},
      {"echo > ", "command file"},
      {"echo 2>>", "command file"},
      {"echo |", "command name command-word"},
      {"if x; then ", "command argument command-word"},
      {"echo; ", "command argument command-word"},
      {"A=1 ", "command argument command-word"},
      {"echo x=", "command argument"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every failing row;
  // PrintToString makes line ends in the start visible.
  for (const auto& row : rows)
    EXPECT_EQ(where(kPosixRules, row.start), row.where) << ::testing::PrintToString(row.start);
}

// Here '^' escapes only outside double quotes, a backslash before a quote escapes nothing, and
// "%1" is complete at once whereas a lone '%' stays open. A quoted blank does not end the program
// name.
TEST(ReadLineStart, TheCommandInterpretersContexts) {
  const struct {
    const char* start;
    const char* where;
  } rows[] = {
      {"copy ", "command argument"},          {"copy \"", "double argument"},
      {"copy \"a\" ", "command argument"},    {"copy ^", "command argument escaped"},
      {"copy \"^", "double argument"},        {"copy %", "command argument percent"},
      {"copy %a% ", "command argument"},      {"copy %1", "command argument"},
      {"copy \x81", "command argument lead"}, {"\"c:\\my tools\\", "double name"},
      {"type x >", "command file"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(where(kDosRules, row.start), row.where) << ::testing::PrintToString(row.start);
}

// An empty fault means the line is accepted. A here-document may end with its delimiter as the
// very last bytes, without a line end after it.
TEST(TemplateFault, ContextsLeftOpen) {
  const struct {
    const Rules* rules;
    std::string line;
    const char* fault;
  } rows[] = {
      {&kPosixRules, "cp 'a b' \"c\" `d` $(e) ${f} $((1)) # '", ""},
      {&kPosixRules, "cat <<E\nx\nE", ""},
      {&kPosixRules, "cp 'a", "command line: unclosed \"'\""},
      {&kPosixRules, "cp \"a", "command line: unclosed \"\"\""},
      {&kPosixRules, "cp `a", "command line: unclosed \"`\""},
      {&kPosixRules, "cp $(a", "command line: unclosed \"$(\""},
      {&kPosixRules, "cp ${a", "command line: unclosed \"${\""},
      {&kPosixRules, "cp $((a", "command line: unclosed \"$((\""},
      {&kPosixRules, "cp $'a", "command line: unclosed \"$'\""},
      {&kPosixRules, "cat <<", "command line: unclosed \"<<\""},
      {&kPosixRules, "cat <<E\nx", "command line: here-document without its end line \"E\""},
      {&kPosixRules, "cat <<E", "command line: here-document without its end line \"E\""},
      {&kPosixRules, "echo " + std::string(300, '"') + "$(", "command line: unclosed \"$(\""},
      {&kPosixRules,
       [] {
         // 300 openers, none closed, pass the reader's depth limit. The row before has 300 double
         // quotes, but they close in pairs, so only its final "$(" is open: depth counts what is
         // open, not what was seen.
         std::string deep = "echo ";
         for (int k = 0; k < 300; ++k) deep += "$(";
         return deep;
       }(),
       "command line: nested too deeply"},
      {&kDosRules, "copy \"a b\" c", ""},
      {&kDosRules, "copy 'a b", ""},  // the apostrophe is no quote to the command interpreter
      {&kDosRules, "copy 50% x", ""},
      {&kDosRules, "copy \"a", "command line: unclosed \"\"\""},
  };
  // The deep row is 605 bytes long, so only the first 40 are printed on failure.
  for (const auto& row : rows)
    EXPECT_EQ(template_fault(*row.rules, row.line), row.fault)
        << ::testing::PrintToString(row.line.substr(0, 40));
}

}  // namespace
}  // namespace tavorin
