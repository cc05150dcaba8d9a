#include "report/command.h"

#include <vector>

#include "execute/line_writer.h"
#include "execute/remote.h"
#include "execute/xsystem.h"
#include "kernel/names.h"
#include "report/width.h"

namespace tavorin {

namespace {

// The value of "$1" or "$2": the directory with the output separator, a separator where the
// directory has none at its end, and the entry's name; name_start receives where the name begins.
std::string entry_value(const Rules& rules, const CommandSide& side, std::size_t& name_start) {
  std::string value(side.dir);
  if (side.remote) {
    if (!value.ends_with('/')) value += '/';
  } else {
    to_backslashes(rules, value);
    if (!ends_in_separator(rules, last_char(rules, side.dir))) value += rules.output_separator;
  }
  name_start = value.size();
  value.append(side.name);
  return value;
}

std::string dir_value(const Rules& rules, const CommandSide& side) {
  std::string value(side.dir);
  if (!side.remote) to_backslashes(rules, value);
  return value;
}

}  // namespace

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

Expansion expand_template(const Rules& rules, std::string_view command_template,
                          const CommandSide& side1, const CommandSide& side2,
                          bool skip_dir_commands) {
  LineWriter writer(rules);
  const std::string_view t = command_template;
  std::size_t i = 0;
  auto next_byte = [&](std::size_t at) { return at < t.size() ? t[at] : '\0'; };
  while (i < t.size()) {
    const std::size_t n = char_length(rules, t.substr(i));
    if (n > 1 || t[i] != '$') {
      writer.text(t.substr(i, n));
      i += n;
      continue;
    }
    const char after = next_byte(i + 1);
    if (after == '1' || after == '2') {
      const CommandSide& side = after == '1' ? side1 : side2;
      if (!side.present || (skip_dir_commands && side.is_directory)) return {};
      std::size_t name_start = 0;
      const std::string value = entry_value(rules, side, name_start);
      writer.value(value, name_start);
      i += 2;
    } else if (t.substr(i + 1, 6) == "{DIR1}" || t.substr(i + 1, 6) == "{DIR2}") {
      writer.value(dir_value(rules, t[i + 5] == '1' ? side1 : side2), std::string_view::npos);
      i += 7;
    } else {
      writer.text("$");
      i += after == '$' ? 2 : 1;
    }
  }
  LineWriter::Line line = writer.finish();
  if (line.refused)
    return {Expansion::Kind::Refused, line.text + ": cannot be passed to a command: " + line.why};
  return {Expansion::Kind::Command, std::move(line.text)};
}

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

void report_command(Run& run, const std::string& dir1, const std::string& dir2,
                    const DirEntry* entry1, const DirEntry* entry2) {
  // A path on another machine reaches the copying tools as host:path, which they read as a
  // pattern: a name they would read otherwise gets no command.
  if (run.remote_side >= 0) {
    const DirEntry* remote = run.remote_side == 0 ? entry1 : entry2;
    const std::string& dir = run.remote_side == 0 ? dir1 : dir2;
    if (remote) {
      const std::string path = dir + "/" + std::string(remote->shown_name());
      if (const char* refusal = remote_path_refusal(path)) {
        print_message(run, run.program_name, path + ": " + refusal);
        return;
      }
    }
  }
  CommandSide side1 = command_side(dir1, entry1), side2 = command_side(dir2, entry2);
  side1.remote = run.remote_side == 0;
  side2.remote = run.remote_side == 1;
  Expansion expansion = expand_template(run.rules, *run.options.command_template, side1, side2,
                                        run.options.skip_dir_commands);
  switch (expansion.kind) {
    case Expansion::Kind::Nothing: return;
    case Expansion::Kind::Refused: print_message(run, run.program_name, expansion.text); return;
    case Expansion::Kind::Command: break;
  }
  // On a terminal a name's control bytes are shown as '?'; the line that runs keeps them.
  emit(run,
       (run.report.terminal ? terminal_safe(run.rules, expansion.text) : expansion.text) + "\n");
  if (!run.options.execute_command) return;
  // The line reaches standard output before the command can redirect it.
  flush_emitted(run);
  xsystem(run.host, expansion.text,
          [&](std::string_view text) { print_message(run, run.program_name, text); });
}

}  // namespace tavorin
