#include "report/command.h"

#include <vector>

#include "execute/reader.h"
#include "execute/xsystem.h"
#include "kernel/names.h"
#include "report/width.h"

namespace tavorin {

namespace {

using Place = LineReader::Place;
using Quote = QuoteTracker::Quote;

// Why a value cannot be passed.
constexpr const char* kHoldsPercent = "it holds '%', which the command interpreter expands";
constexpr const char* kHoldsQuote = "it holds '\"'";
constexpr const char* kHoldsLineBreak = "it holds a line break";
constexpr const char* kNeedsQuotesAsName = "it would need quotes where the program name stands";
constexpr const char* kNeedsQuotesAsFile =
    "it would need quotes where a redirected file name stands";
constexpr const char* kChangesCommand = "it would change the command";

// What a value needs under the DOS rules: double quotes, or nothing, or it cannot be passed.
struct DosNeeds {
  bool quotes = false;
  const char* refusal = nullptr;
  std::size_t trailing_backslashes = 0;  // the run of '\' that ends it
};

bool is_dos_special(char c) {
  for (char s : std::string_view(" \t`&^(),;=!'+[]{}~|<>"))
    if (c == s) return true;
  return false;
}

// Steps through value as the command-line reader does (a Shift-JIS lead byte takes the byte
// after it), looking at the single bytes only.
DosNeeds dos_needs(const Rules& rules, std::string_view value) {
  DosNeeds needs;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (is_reader_lead(rules, value[i]) && i + 1 < value.size()) {
      ++i;
      needs.trailing_backslashes = 0;
      continue;
    }
    const char c = value[i];
    needs.trailing_backslashes = c == '\\' ? needs.trailing_backslashes + 1 : 0;
    if (c == '%' && !needs.refusal) needs.refusal = kHoldsPercent;
    if (c == '"' && !needs.refusal) needs.refusal = kHoldsQuote;
    if ((c == '\n' || c == '\r') && !needs.refusal) needs.refusal = kHoldsLineBreak;
    if (is_dos_special(c)) needs.quotes = true;
  }
  return needs;
}

// True when the shell reads value back unchanged without any quoting.
bool is_shell_plain(std::string_view value) {
  if (value.empty()) return false;
  for (char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c >= 0x80 ||
                       std::string_view("_-./,:+=@%").find(ch) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

// Builds the line, following it with the reader so that each value is written for its place.
class LineWriter {
 public:
  explicit LineWriter(const Rules& rules) : rules_(rules), reader_(rules) {}

  // Bytes of the template itself.
  void literal(std::string_view text) { put(text, 0); }

  // A substituted value; next is the template's byte after the token ('\0' at its end).
  void value(std::string_view value, char next) {
    ++values_;
    values_text_.emplace_back(value);
    if (refusal_) return;
    // A lead byte of the template just before the token would take the first byte the value
    // is written with, its own or a quote put around it, for its second byte.
    if (reader_.in_character())
      refuse(kChangesCommand);
    else if (rules_.command_quoting == CommandQuoting::DoubleQuotes)
      dos_value(value, next);
    else
      shell_value(value);
    if (refusal_) refused_value_ = value;
  }

  // The finished line, or the message for the value that cannot be passed.
  Expansion finish() {
    reader_.finish();
    if (!refusal_ && reader_.first_misread() != 0) {
      refusal_ = kChangesCommand;
      refused_value_ = values_text_[reader_.first_misread() - 1];
    }
    if (refusal_)
      return {Expansion::Kind::Refused,
              refused_value_ + ": cannot be passed to a command: " + refusal_};
    return {Expansion::Kind::Command, std::move(line_)};
  }

 private:
  void put(std::string_view text, int source) {
    for (char c : text) {
      line_ += c;
      reader_.feed(c, source);
    }
  }
  void put_value_bytes(std::string_view text) { put(text, values_); }

  void refuse(const char* why) { refusal_ = why; }

  void dos_value(std::string_view value, char next) {
    const DosNeeds needs = dos_needs(rules_, value);
    if (needs.refusal) return refuse(needs.refusal);
    const Place place = reader_.place();
    if (place != Place::Argument) {
      if (needs.quotes)
        return refuse(place == Place::ProgramName ? kNeedsQuotesAsName : kNeedsQuotesAsFile);
      return put_value_bytes(value);
    }
    const std::string_view run = value.substr(value.size() - needs.trailing_backslashes);
    if (needs.quotes && reader_.quote() == Quote::None) {
      // A run of backslashes before the closing quote would make that quote literal to a
      // program's own splitter: the run goes after it.
      put("\"", 0);
      put_value_bytes(value.substr(0, value.size() - run.size()));
      put("\"", 0);
      put_value_bytes(run);
    } else {
      put_value_bytes(value);
    }
    // Before a quote of the template itself, the run is doubled for the same reason.
    if (next == '"') put(run, 0);
  }

  void shell_value(std::string_view value) {
    const Place place = reader_.place();
    if (place != Place::Argument) {
      const bool assignment =
          place == Place::ProgramName && value.find('=') != std::string_view::npos;
      if (!is_shell_plain(value) || assignment)
        return refuse(place == Place::ProgramName ? kNeedsQuotesAsName : kNeedsQuotesAsFile);
      return put_value_bytes(value);
    }
    if (reader_.escaped() && !value.empty()) {
      // The template's backslash takes the first byte literally; a newline would be a line
      // continuation to the shell.
      if (value[0] == '\n') return refuse(kChangesCommand);
      put_value_bytes(value.substr(0, 1));
      value.remove_prefix(1);
      if (value.empty()) return;
    }
    switch (reader_.quote()) {
      case Quote::None:
        if (is_shell_plain(value)) return put_value_bytes(value);
        put("'", 0);
        single_quoted(value);
        put("'", 0);
        return;
      case Quote::Single: single_quoted(value); return;
      case Quote::Double:
        for (char c : value) {
          if (c == '$' || c == '`' || c == '"' || c == '\\') put("\\", 0);
          put_value_bytes(std::string_view(&c, 1));
        }
        return;
    }
  }

  // value inside single quotes: an embedded single quote as '\''.
  void single_quoted(std::string_view value) {
    for (char c : value) {
      if (c == '\'') {
        put("'\\", 0);
        put_value_bytes("'");
        put("'", 0);
      } else {
        put_value_bytes(std::string_view(&c, 1));
      }
    }
  }

  const Rules& rules_;
  LineReader reader_;
  std::string line_;
  int values_ = 0;                        // the number of the value being written
  std::vector<std::string> values_text_;  // each value, by number - 1
  const char* refusal_ = nullptr;
  std::string refused_value_;
};

// The value of "$1" or "$2": the directory with the output separator, a separator where the
// directory has none at its end, and the entry's name.
std::string entry_value(const Rules& rules, const CommandSide& side) {
  std::string value(side.dir);
  to_backslashes(rules, value);
  if (!ends_in_separator(rules, last_char(rules, side.dir))) value += rules.output_separator;
  value.append(side.name);
  return value;
}

std::string dir_value(const Rules& rules, const CommandSide& side) {
  std::string value(side.dir);
  to_backslashes(rules, value);
  return value;
}

}  // namespace

CommandSide command_side(std::string_view dir, const DirEntry* entry) {
  CommandSide side;
  side.dir = dir;
  if (entry) {
    side.present = true;
    side.is_directory = entry_is_directory(*entry);
    side.name = entry->name_view();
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
      writer.literal(t.substr(i, n));
      i += n;
      continue;
    }
    const char after = next_byte(i + 1);
    if (after == '1' || after == '2') {
      const CommandSide& side = after == '1' ? side1 : side2;
      if (!side.present || (skip_dir_commands && side.is_directory)) return {};
      writer.value(entry_value(rules, side), next_byte(i + 2));
      i += 2;
    } else if (t.substr(i + 1, 6) == "{DIR1}" || t.substr(i + 1, 6) == "{DIR2}") {
      writer.value(dir_value(rules, t[i + 5] == '1' ? side1 : side2), next_byte(i + 7));
      i += 7;
    } else if (after == '$') {
      writer.literal("$");
      i += 2;
    } else {
      writer.literal("$");
      i += 1;
    }
  }
  return writer.finish();
}

void report_command(Run& run, const std::string& dir1, const std::string& dir2,
                    const DirEntry* entry1, const DirEntry* entry2) {
  Expansion expansion =
      expand_template(run.rules, *run.options.command_template, command_side(dir1, entry1),
                      command_side(dir2, entry2), run.options.skip_dir_commands);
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
  xsystem(run.host, expansion.text, run.program_name);
}

}  // namespace tavorin
