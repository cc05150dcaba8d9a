// Command mode: the reported pair turned into a command line from the user's template, printed
// and, with -e, executed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compare/entries.h"
#include "execute/line_writer.h"
#include "kernel/run.h"

namespace tavorin {

// One side of a pair as the template sees it: the directory path and the entry, if any.
struct CommandSide {
  std::string_view dir;
  bool present = false;
  bool is_directory = false;
  std::string_view name;
  bool remote = false;  // dir is host:path on another machine: '/' stays '/' in the value
};

// The side for a directory path and an entry (null: absent).
CommandSide command_side(std::string_view dir, const DirEntry* entry);

// What a template gives for one pair.
struct Expansion {
  enum class Kind {
    Command,  // text is the command line
    Nothing,  // "$1" or "$2" names a side that is absent, or a directory that gets no command
    Refused,  // a value cannot be passed; text is the message naming it
  };
  Kind kind = Kind::Nothing;
  std::string text;
};

// Expands command_template for the pair under the rules: "$1" and "$2" give a side's directory,
// a separator where it has none at its end and the entry's name (as the directory holds it);
// "${DIR1}" and "${DIR2}" give the directory alone; "$$" gives '$'; any other '$' stands for
// itself. '/' in a value is written as the rules' output separator (but in a remote side's). Each
// value is written by the execution module's line writer (execute/line_writer.h): in the form its
// place in the line calls for, so that the rule set's interpreter reads it back byte for byte; a
// value that no form can pass there gives Refused. skip_dir_commands: a directory entry named by
// "$1" or "$2" gives Nothing.
Expansion expand_template(const Rules& rules, std::string_view command_template,
                          const CommandSide& side1, const CommandSide& side2,
                          bool skip_dir_commands);

// A template read once for a whole run, with the buffers each pair's line is written in.
class CommandTemplate {
 public:
  CommandTemplate(const Rules& rules, std::string_view command_template);

  // What the template gives for the pair, as expand_template: the line (Command) or the
  // message (Refused) is then text(), until the next call.
  Expansion::Kind expand(const CommandSide& side1, const CommandSide& side2,
                         bool skip_dir_commands);
  std::string& text() { return text_; }

 private:
  enum class Token : std::uint8_t { Entry1, Entry2, Dir1, Dir2 };

  const Rules& rules_;
  std::vector<Token> tokens_;  // in the template's order
  PlannedLine line_;
  std::vector<std::string> values_;
  std::vector<PlannedLine::Value> refs_;
  std::string text_;
};

// Why the template cannot make command lines at all (a quote or another context it leaves
// open), or an empty string.
std::string command_template_fault(const Rules& rules, std::string_view command_template);

// Expands the run's template (commands, read from run.options.command_template) for the pair
// and prints the line on standard output; with -e it then runs it. Nothing for a pair that gets
// no command; one message on standard error for a pair whose values cannot be passed.
void report_command(Run& run, CommandTemplate& commands, const std::string& dir1,
                    const std::string& dir2, const DirEntry* entry1, const DirEntry* entry2);

}  // namespace tavorin
