/*
 * Builds a command line for a reported pair from the user's template, prints it and runs it if
 * asked. The template is split once into literal text and tokens; for each pair expand fills one
 * value per token and the line writer joins them with the text. report_command drives this: it
 * refuses unusable remote paths, expands, prints, flushes and only then executes.
 */
#include "report/command.h"

#include <vector>

#include "execute/remote.h"
#include "execute/xsystem.h"
#include "kernel/names.h"
#include "report/width.h"

namespace tavorin {

namespace {

// The value of "$1" or "$2" into value: the directory with the output separator, a separator
// where the directory has none at its end, and the entry's name; returns where the name begins.
std::size_t entry_value(const Rules& rules, const CommandSide& side, std::string& value) {
  // Under DOS, "c:/src" and "a.c" give "c:\src\a.c" and the return value 7.
  value.assign(side.dir);
  if (side.remote) {
    if (!value.ends_with('/')) value += '/';
  } else {
    to_backslashes(rules, value);
    // last_char sees whole characters, so a directory whose last character has 0x5C as trail byte
    // still gets its separator.
    if (!ends_in_separator(rules, last_char(rules, side.dir))) value += rules.output_separator;
  }
  const std::size_t name_start = value.size();
  value.append(side.name);
  return name_start;
}

void dir_value(const Rules& rules, const CommandSide& side, std::string& value) {
  value.assign(side.dir);
  if (!side.remote) to_backslashes(rules, value);
}

}  // namespace

// The side only views dir and the entry's name, so both must outlive it. remote stays false here;
// report_command sets it.
CommandSide command_side(std::string_view dir, const DirEntry* entry) {
  CommandSide side;
  side.dir = dir;
  if (entry) {
    side.present = true;
    side.is_directory = entry_is_directory(*entry);
    side.name = entry->shown_name();
  }
  return side;
}

// Each token is recorded together with one line_.value() call, so token k belongs to value k of
// the line. "cp $1 ${DIR2}" gives the tokens Entry1 and Dir2.
CommandTemplate::CommandTemplate(const Rules& rules, std::string_view command_template)
    : rules_(rules), line_(rules) {
  const std::string_view t = command_template;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t n = char_length(rules, t.substr(i));
    if (n > 1 || t[i] != '$') {
      line_.text(t.substr(i, n));
      i += n;
      continue;
    }
    // A '$' at the end of the template sees '\0' here and is kept as text.
    const char after = i + 1 < t.size() ? t[i + 1] : '\0';
    if (after == '1' || after == '2') {
      tokens_.push_back(after == '1' ? Token::Entry1 : Token::Entry2);
      line_.value();
      i += 2;
    } else if (t.substr(i + 1, 6) == "{DIR1}" || t.substr(i + 1, 6) == "{DIR2}") {
      // Counting from the '$', the digit of "${DIR1}" is at offset 5.
      tokens_.push_back(t[i + 5] == '1' ? Token::Dir1 : Token::Dir2);
      line_.value();
      i += 7;
    } else {
      line_.text("$");
      // "$$" is consumed whole, so "$$1" gives the text "$1" and no token. Any other '$' is passed
      // alone and the next character is read afresh.
      i += after == '$' ? 2 : 1;
    }
  }
  line_.plan();
  values_.resize(tokens_.size());
  refs_.resize(tokens_.size());
}

// Only "$1" and "$2" can give Nothing; a template with just "${DIR1}" gives a line even when that
// side is absent. On Nothing, text_ is not updated and must not be used.
Expansion::Kind CommandTemplate::expand(const CommandSide& side1, const CommandSide& side2,
                                        bool skip_dir_commands) {
  for (std::size_t k = 0; k < tokens_.size(); ++k) {
    const Token token = tokens_[k];
    const CommandSide& side = token == Token::Entry1 || token == Token::Dir1 ? side1 : side2;
    if (token == Token::Entry1 || token == Token::Entry2) {
      if (!side.present || (skip_dir_commands && side.is_directory))
        return Expansion::Kind::Nothing;
      refs_[k].name_start = entry_value(rules_, side, values_[k]);
    } else {
      dir_value(rules_, side, values_[k]);
      // npos says that the value contains no entry name.
      refs_[k].name_start = std::string_view::npos;
    }
    refs_[k].text = values_[k];
  }
  // A null result means the line was written. Otherwise the result is the reason, appended to what
  // write left in text_.
  if (const char* why = line_.write(refs_, text_)) {
    text_ += ": cannot be passed to a command: ";
    text_ += why;
    return Expansion::Kind::Refused;
  }
  return Expansion::Kind::Command;
}

Expansion expand_template(const Rules& rules, std::string_view command_template,
                          const CommandSide& side1, const CommandSide& side2,
                          bool skip_dir_commands) {
  CommandTemplate commands(rules, command_template);
  const Expansion::Kind kind = commands.expand(side1, side2, skip_dir_commands);
  // Returns an empty text, whatever the template's buffer holds.
  if (kind == Expansion::Kind::Nothing) return {};
  return {kind, std::move(commands.text())};
}

// Follows the same token rules as the CommandTemplate constructor, and the two must stay in step.
// A template such as echo "$1 becomes echo "x, whose quote is still open.
std::string command_template_fault(const Rules& rules, std::string_view command_template) {
  // The tokens as inert words: only the template's own quoting can leave anything open.
  std::string inert;
  for (std::size_t i = 0; i < command_template.size();) {
    const std::size_t n = char_length(rules, command_template.substr(i));
    const std::string_view rest = command_template.substr(i);
    if (n == 1 && (rest.starts_with("$1") || rest.starts_with("$2"))) {
      inert += 'x';
      i += 2;
    } else if (n == 1 && (rest.starts_with("${DIR1}") || rest.starts_with("${DIR2}"))) {
      inert += 'x';
      i += 7;
    } else if (n == 1 && rest.starts_with("$$")) {
      inert += '$';
      i += 2;
    } else {
      inert.append(rest.substr(0, n));
      i += n;
    }
  }
  return template_fault(rules, inert);
}

void report_command(Run& run, CommandTemplate& commands, const std::string& dir1,
                    const std::string& dir2, const DirEntry* entry1, const DirEntry* entry2) {
  // A path on another machine reaches the copying tools as host:path, which they read as a
  // pattern: a name they would read otherwise gets no command.
  if (run.remote_side >= 0) {
    const DirEntry* remote = run.remote_side == 0 ? entry1 : entry2;
    const std::string& dir = run.remote_side == 0 ? dir1 : dir2;
    // When the remote side lacks the entry there is no path to check.
    if (remote) {
      const std::string path = dir + "/" + std::string(remote->shown_name());
      if (const char* refusal = remote_path_refusal(path)) {
        print_message(run, run.program_name, path + ": " + refusal);
        return;
      }
    }
  }
  CommandSide side1 = command_side(dir1, entry1), side2 = command_side(dir2, entry2);
  // With remote_side at -1 neither side is remote.
  side1.remote = run.remote_side == 0;
  side2.remote = run.remote_side == 1;
  switch (commands.expand(side1, side2, run.options.skip_dir_commands)) {
    case Expansion::Kind::Nothing: return;
    case Expansion::Kind::Refused: print_message(run, run.program_name, commands.text()); return;
    case Expansion::Kind::Command: break;
  }
  // This is the template's own buffer, not a copy; it holds the line until the next expand.
  std::string& line = commands.text();
  // On a terminal a name's control bytes are shown as '?'; the line that runs keeps them.
  if (run.report.terminal) {
    emit(run, terminal_safe(run.rules, line) + "\n");
  } else {
    // The newline is added in place so that the line goes out in one call without a copy, then
    // removed because the command must run without it.
    line += '\n';
    emit(run, line);
    line.pop_back();
  }
  if (!run.options.execute_command) return;
  // The line reaches standard output before the command can redirect it.
  flush_emitted(run);
  xsystem(run.host, line,
          [&](std::string_view text) { print_message(run, run.program_name, text); });
}

}  // namespace tavorin
