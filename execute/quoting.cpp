#include "execute/quoting.h"

namespace tavorin {

namespace {

constexpr const char* kChangesCommand = "it would change the command";
constexpr const char* kFollowsDollar =
    "it would follow a '$', which would take it for an expansion";

bool is_shell_plain(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || b >= 0x80 ||
         std::string_view("_-./,:+=@%").find(c) != std::string_view::npos;
}

bool is_cmd_special(char c) {
  return c == ' ' || c == '\t' ||
         std::string_view("`&^(),;=!'+[]{}~|<>").find(c) != std::string_view::npos;
}

// The reserved words of the shell, which a command's name must not be read as.
bool is_reserved_word(std::string_view w) {
  for (std::string_view r : {"!",    "{",  "}",        "case",   "do",   "done",  "elif",  "else",
                             "esac", "fi", "for",      "if",     "in",   "then",  "until", "while",
                             "[[",   "]]", "function", "select", "time", "coproc"})
    if (w == r) return true;
  return false;
}

// Why a value holding c cannot be passed under the DOS rules, or null.
const char* dos_refusal(char c) {
  switch (c) {
    case '%': return "it holds '%', which the command interpreter expands";
    case '"': return "it holds '\"'";
    case '\n':
    case '\r': return "it holds a line break";
    default: return nullptr;
  }
}

// Why a value holding c, a character that Windows keeps out of names, cannot be passed.
const char* reserved_refusal(char c) {
  switch (c) {
    case '*': return "it holds '*', which commands would take for a wildcard";
    case '?': return "it holds '?', which commands would take for a wildcard";
    case '\\': return "its name holds '\\', which Windows takes for a separator";
    case '<': return "it holds '<', which a name on Windows cannot hold";
    case '>': return "it holds '>', which a name on Windows cannot hold";
    default: return "it holds '|', which a name on Windows cannot hold";
  }
}

// Writes a value piece by piece, marking which bytes are its own.
struct Writer {
  QuotedValue out;
  void put(std::string_view s, bool own) {
    out.text.append(s);
    out.own.insert(out.own.end(), s.size(), own);
  }
  void own(char c) { put(std::string_view(&c, 1), true); }
  void added(std::string_view s) { put(s, false); }
};

QuotedValue refusal(const char* why) {
  QuotedValue v;
  v.refused = true;
  v.why = why;
  return v;
}

// value between single quotes, a ' in it as '\''; with open, the quotes around it too.
void single_quoted(Writer& w, std::string_view value, bool open) {
  if (open) w.added("'");
  for (char c : value) {
    if (c == '\'') {
      w.added("'\\");
      w.own(c);
      w.added("'");
    } else {
      w.own(c);
    }
  }
  if (open) w.added("'");
}

// The run of backslashes that ends value (a program's own splitter would take a run before a
// quote for escapes).
std::size_t trailing_backslashes(const Rules& rules, std::string_view value) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t n = rules.charset == Charset::ShiftJis &&
                                  [&] {
                                    const unsigned char b = static_cast<unsigned char>(value[i]);
                                    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
                                  }() &&
                                  i + 1 < value.size()
                              ? 2
                              : 1;
    run = n == 1 && value[i] == '\\' ? run + 1 : 0;
    i += n;
  }
  return run;
}

}  // namespace

const QuotingRule kQuotingRules[] = {
    // The shell.
    {CommandQuoting::Shell, Context::Command, ValueForm::QuotedWhenNeeded, "", "", nullptr},
    {CommandQuoting::Shell, Context::DoubleQuotes, ValueForm::Escaped, "$`\"\\", "", nullptr},
    {CommandQuoting::Shell, Context::SingleQuotes, ValueForm::InSingleQuotes, "", "", nullptr},
    {CommandQuoting::Shell, Context::DollarQuotes, ValueForm::PlainOnly, "", "",
     "it would need quotes inside $'...', which shells read differently"},
    {CommandQuoting::Shell, Context::ParameterName, ValueForm::Refused, "", "",
     "it would become part of a parameter's name"},
    {CommandQuoting::Shell, Context::ParameterWord, ValueForm::PlainOnly, "", "",
     "it would need quotes inside ${...}, which shells read differently"},
    {CommandQuoting::Shell, Context::Arithmetic, ValueForm::DigitsOnly, "", "",
     "it is not a number, inside $((...))"},
    {CommandQuoting::Shell, Context::Comment, ValueForm::AsIs, "", "\n", nullptr},
    {CommandQuoting::Shell, Context::HereDelimiter, ValueForm::Refused, "", "",
     "it would become part of a here-document's delimiter"},
    {CommandQuoting::Shell, Context::HereDocument, ValueForm::Escaped, "$`\\", "\n", nullptr},
    {CommandQuoting::Shell, Context::LiteralHereDocument, ValueForm::AsIs, "", "\n", nullptr},
    // The command interpreter of the DOS rules.
    {CommandQuoting::DoubleQuotes, Context::Command, ValueForm::QuotedWhenNeeded, "", "%\"\r\n",
     nullptr},
    {CommandQuoting::DoubleQuotes, Context::DoubleQuotes, ValueForm::AsIs, "", "%\"\r\n", nullptr},
};
const std::size_t kQuotingRuleCount = std::size(kQuotingRules);

const QuotingRule& quoting_rule(CommandQuoting grammar, Context context) {
  static const QuotingRule kNone = {grammar, context, ValueForm::Refused, "", "", kChangesCommand};
  for (const QuotingRule& rule : kQuotingRules)
    if (rule.grammar == grammar && rule.context == context) return rule;
  return kNone;
}

bool needs_nothing(const Rules& rules, std::string_view value) {
  if (rules.command_quoting == CommandQuoting::Shell) {
    if (value.empty()) return false;
    for (char c : value)
      if (!is_shell_plain(c)) return false;
    return true;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(value[i]);
    if (rules.charset == Charset::ShiftJis &&
        ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < value.size()) {
      ++i;  // a two-byte character is never special
      continue;
    }
    if (is_cmd_special(value[i])) return false;
  }
  return true;
}

QuotedValue quote_value(const Rules& rules, const LineEnd& where, std::string_view value,
                        std::size_t name_start, char next, bool force) {
  const bool shell = rules.command_quoting == CommandQuoting::Shell;
  const QuotingRule& rule = quoting_rule(rules.command_quoting, where.context);
  if (where.too_deep || where.lead || where.backquote_escape) return refusal(kChangesCommand);
  if (where.percent)
    return refusal("it would become part of a %variable%, which the command interpreter expands");

  // The bytes refused in every form here.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (!shell) {
      if (const char* why = dos_refusal(c)) return refusal(why);
    } else if (rule.refused[0] &&
               std::string_view(rule.refused).find(c) != std::string_view::npos) {
      return refusal(c == '\n' ? "it holds a line break" : kChangesCommand);
    }
    if (rules.reserved_in_names) {
      const std::string_view reserved(rules.reserved_in_names);
      const bool in_name = name_start != std::string_view::npos && i >= name_start;
      if (reserved.find(c) != std::string_view::npos && (c != '\\' || in_name))
        return refusal(reserved_refusal(c));
    }
  }
  if (where.backquotes > 0 && where.backquote_in_double_quotes &&
      value.find('"') != std::string_view::npos)
    return refusal(
        "it holds '\"', inside backquotes within double quotes, which shells read "
        "differently");

  // After a '$' a quote would make "$'" or "$\"", and a bare value a parameter's name.
  if (where.after_dollar && (force || !needs_nothing(rules, value))) return refusal(kFollowsDollar);
  if (shell && where.command_word &&
      (value.find('=') != std::string_view::npos || is_reserved_word(value)))
    force = true;

  Writer w;
  std::string_view rest = value;
  if (where.escaped && !rest.empty()) {
    // The template's escape takes the first byte; a line end there would join two lines.
    if (rest[0] == '\n' || rest[0] == '\r') return refusal(kChangesCommand);
    w.own(rest[0]);
    rest.remove_prefix(1);
  }
  const bool plain = needs_nothing(rules, rest);

  switch (rule.form) {
    case ValueForm::Refused: return refusal(rule.why);
    case ValueForm::PlainOnly:
      if (!plain) return refusal(rule.why);
      w.put(rest, true);
      break;
    case ValueForm::DigitsOnly:
      if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos)
        return refusal(rule.why);
      w.put(rest, true);
      break;
    case ValueForm::AsIs: w.put(rest, true); break;
    case ValueForm::InSingleQuotes: single_quoted(w, rest, false); break;
    case ValueForm::Escaped:
      for (char c : rest) {
        if (std::string_view(rule.escaped).find(c) != std::string_view::npos) w.added("\\");
        w.own(c);
      }
      break;
    case ValueForm::QuotedWhenNeeded:
      if ((plain && !force) || (rest.empty() && where.escaped)) {
        w.put(rest, true);
      } else if (shell) {
        single_quoted(w, rest, true);
      } else {
        const std::size_t run = trailing_backslashes(rules, rest);
        w.added("\"");
        w.put(rest.substr(0, rest.size() - run), true);
        w.added("\"");
        w.put(rest.substr(rest.size() - run), true);
      }
      break;
  }
  // Under the DOS rules a program splits its own command tail, taking a run of backslashes
  // before a quote for escapes: in the argument text, before a quote of the template, the run
  // is doubled. (A program or file name is read by the interpreter, which takes it as it is.)
  if (!shell && next == '"' && where.part == Part::Argument)
    w.added(std::string(trailing_backslashes(rules, value), '\\'));

  // Each level of backquotes around takes a backslash before '\', '`' and '$' away.
  for (int level = 0; level < where.backquotes; ++level) {
    Writer escaped;
    for (std::size_t i = 0; i < w.out.text.size(); ++i) {
      const char c = w.out.text[i];
      if (c == '\\' || c == '`' || c == '$') escaped.added("\\");
      escaped.put(std::string_view(&c, 1), w.out.own[i]);
    }
    w = std::move(escaped);
  }
  return std::move(w.out);
}

}  // namespace tavorin
