#include "execute/reader.h"

#include <algorithm>

namespace tavorin {

namespace {

constexpr int kMostDepth = 200;  // contexts nested deeper than this are not followed

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
bool is_special_parameter(char c) {
  return c == '@' || c == '*' || c == '#' || c == '?' || c == '$' || c == '!' || c == '-' ||
         is_digit(c);
}
// The bytes a value may hold and still be written as it is, for the shell.
bool is_shell_plain(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return is_name_char(c) || b >= 0x80 ||
         std::string_view("-./,:+=@%").find(c) != std::string_view::npos;
}
// Bytes that cmd, or a program's own splitter, treats specially outside quotes.
bool is_cmd_special(char c) {
  return std::string_view("`&^(),;=!'+[]{}~|<>").find(c) != std::string_view::npos;
}
bool is_lead(const Rules& rules, char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return rules.charset == Charset::ShiftJis &&
         ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
}

// The words after which the next word still names a command.
bool keeps_command_position(std::string_view word) {
  for (std::string_view w :
       {"!", "{", "then", "do", "else", "elif", "if", "while", "until", "time"})
    if (word == w) return true;
  return false;
}

// The state of one command: the runner's stage, or the inside of $(...) or of backquotes.
struct CommandState {
  bool command_position = true;  // the next word names a command
  bool word_is_command = false;  // the word being read names one
  bool word_start = true;        // at the start of a word, as the shell reads words
  std::size_t word_begin = 0;
};

// A here-document whose body is still to come, after the next line end of its command.
struct PendingHere {
  std::string delimiter;
  bool quoted = false;
  bool strip_tabs = false;
  std::uint32_t stage = 0;
};

// Makes a command's state the current one for as long as it lives.
class CurrentCommand {
 public:
  CurrentCommand(CommandState*& current, CommandState& state) : current_(current), outer_(current) {
    current_ = &state;
  }
  ~CurrentCommand() { current_ = outer_; }
  CurrentCommand(const CurrentCommand&) = delete;
  CurrentCommand& operator=(const CurrentCommand&) = delete;

 private:
  CommandState*& current_;
  CommandState* outer_;
};

class Grammar {
 public:
  Grammar(const Rules& rules, std::string_view text, bool prefix, std::vector<ReadByte>& out,
          int depth)
      : rules_(rules),
        shell_(rules.command_quoting == CommandQuoting::Shell),
        t_(text),
        n_(text.size()),
        prefix_(prefix),
        out_(out),
        depth_(depth) {
    out_.assign(n_, ReadByte{});
  }

  void line() {
    for (;;) {
      stage();
      if (stopped_ || i_ >= n_) break;
      part_ = Part::Bar;
      mark(i_++, false, false);  // the '|' that ends the stage
      ++stage_;
      part_ = Part::Argument;
    }
    if (!prefix_ && !here_.empty() && unclosed_ == Context::Command) {
      unclosed_ = Context::HereDocument;
      unclosed_delimiter_ = here_.front().delimiter;
    }
  }

  void words() {
    CommandState s;
    CurrentCommand current(cs_, s);
    part_ = Part::Argument;
    while (i_ < n_) {
      const char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\n') {
        mark(i_++, false, false, true);
        s.word_start = true;
        continue;
      }
      word(s, /*runner=*/false, /*words=*/true);
    }
  }

  // A fresh command to the end of the text: the inside of backquotes.
  void nested() {
    ++raw_;
    command(false);
    --raw_;
  }

  std::uint32_t stages() const { return stage_ + 1; }
  Context unclosed() const { return unclosed_; }
  const std::string& unclosed_delimiter() const { return unclosed_delimiter_; }
  bool too_deep() const { return too_deep_; }
  const LineEnd& end() const { return end_; }
  bool stopped() const { return stopped_; }

 private:
  void mark(std::size_t i, bool literal, bool kept, bool separator = false) {
    ReadByte& b = out_[i];
    b.literal = literal;
    b.kept = raw_ > 0 || kept;
    b.separator = raw_ == 0 && separator;
    b.part = part_;
    b.stage = part_ == Part::HereBody ? here_stage_ : stage_;
  }

  // True at the end of the text; there, for a line that goes on, records where the next byte
  // would land.
  bool at_end(Context context, bool escaped = false, bool after_dollar = false) {
    if (i_ < n_ && !stopped_) return false;
    if (prefix_ && !stopped_) {
      stopped_ = true;
      end_.context = context;
      end_.part = part_;
      end_.escaped = escaped;
      end_.after_dollar = after_dollar;
      end_.percent = percent_;
      end_.command_word = context == Context::Command && cs_ &&
                          (cs_->word_start ? cs_->command_position : cs_->word_is_command);
      end_.too_deep = too_deep_;
    } else if (!prefix_ && unclosed_ == Context::Command && context != Context::Command &&
               context != Context::Comment && context != Context::HereDocument &&
               context != Context::LiteralHereDocument) {  // a here-document tells its own
      unclosed_ = context;
    }
    return true;
  }

  bool enter() {
    if (depth_ >= kMostDepth) {
      too_deep_ = true;
      // The rest is read as plain text of the context around.
      return false;
    }
    ++depth_;
    return true;
  }
  void leave() { --depth_; }

  // --- the runner's stage ---------------------------------------------------------------------

  void stage() {
    CommandState s;
    CurrentCommand current(cs_, s);
    part_ = Part::Blank;
    while (i_ < n_ && is_stage_blank(t_[i_])) mark(i_++, false, false, true);
    bool named = false;
    for (;;) {
      if (at_end(Context::Command)) {
        if (prefix_ && !named) end_.part = Part::Name;
        return;
      }
      const char c = t_[i_];
      if (c == '|') return;
      if (c == '<' || c == '>' || (s.word_start && redirection_at(i_))) {
        redirection(s);
        if (stopped_) return;
        continue;
      }
      if (!named && is_stage_blank(c)) {  // after a redirection that comes first
        part_ = Part::Blank;
        mark(i_++, false, false, true);
        s.word_start = true;
        continue;
      }
      if (!named) {
        named = true;
        if (shell_ && c == '#') {  // a comment where the name would stand: no name
          part_ = Part::Argument;
          continue;
        }
        part_ = Part::Name;
        word(s, true, false);
        if (stopped_) return;
        part_ = Part::Blank;
        if (i_ < n_ && is_stage_blank(t_[i_])) {
          mark(i_++, false, false, true);
          s.word_start = true;
        }
        part_ = Part::Argument;
        continue;
      }
      part_ = Part::Argument;
      if (is_stage_blank(c)) {
        mark(i_++, false, false, true);
        s.word_start = true;
        continue;
      }
      if (shell_ && c == '\n') {
        mark(i_++, false, false, true);
        s.word_start = true;
        s.command_position = true;
        here_bodies();
        if (stopped_) return;
        part_ = Part::Argument;
        continue;
      }
      word(s, true, false);
      if (stopped_) return;
    }
  }

  // True when a redirection operator starts at i: '<' or '>', or one digit directly before one.
  bool redirection_at(std::size_t i) const {
    if (i < n_ && is_digit(t_[i])) ++i;
    return i < n_ && (t_[i] == '<' || t_[i] == '>');
  }

  void redirection(CommandState& s) {
    part_ = Part::Operator;
    int handle = -1;
    if (is_digit(t_[i_])) {
      handle = t_[i_] - '0';
      mark(i_++, false, false);
    }
    const char op = t_[i_];
    auto next = [&](std::size_t k) { return i_ + k < n_ ? t_[i_ + k] : '\0'; };
    if (shell_ && op == '<' && next(1) == '<') {
      here_operator(handle);
      return;
    }
    Redirect kind;
    std::size_t length = 1;
    int source = -1;
    if (next(1) == '&' && is_digit(next(2))) {
      kind = Redirect::Duplicate;
      length = 3;
      source = next(2) - '0';
    } else if (shell_ && next(1) == '&' && next(2) == '-') {
      kind = Redirect::Close;
      length = 3;
    } else if (op == '>' && next(1) == '>') {
      kind = Redirect::Append;
      length = 2;
    } else if (op == '>' && shell_ && next(1) == '|') {
      kind = Redirect::Output;
      length = 2;
    } else {
      kind = op == '<' ? Redirect::Input : Redirect::Output;
    }
    if (handle < 0) handle = op == '<' ? 0 : 1;
    for (std::size_t k = 0; k < length; ++k) mark(i_++, false, false);
    const std::size_t op_end = i_;
    ReadByte& last = out_[i_ - 1];
    last.redirect = kind;
    last.handle = static_cast<std::uint8_t>(handle);
    last.source = static_cast<std::uint8_t>(source < 0 ? 0 : source);
    s.word_start = true;
    if (kind == Redirect::Duplicate || kind == Redirect::Close) {
      part_ = Part::Argument;
      return;
    }
    part_ = Part::Blank;
    while (i_ < n_ && is_stage_blank(t_[i_])) mark(i_++, false, false, true);
    part_ = Part::File;
    if (at_end(Context::Command)) return;
    const std::size_t file = i_;
    if (!ends_runner_word(t_[i_])) word(s, true, false);
    // After "n>&" or "n<&" the interpreter wants a handle, not a file: nothing there is text.
    if (file == op_end && file < n_ && t_[file] == '&')
      for (std::size_t k = file; k < i_; ++k) out_[k].literal = false;
    if (stopped_) return;
    part_ = Part::Argument;
    s.word_start = true;
  }

  // "<<" or "<<-" and its delimiter word: kept in the stage's text, for the interpreter to read.
  void here_operator(int handle) {
    part_ = Part::Argument;
    if (handle >= 0) out_[i_ - 1].part = Part::Argument;
    mark(i_++, false, true);
    mark(i_++, false, true);
    PendingHere here;
    if (i_ < n_ && t_[i_] == '-') {
      here.strip_tabs = true;
      mark(i_++, false, true);
    }
    out_[i_ - 1].redirect = Redirect::HereDocument;
    out_[i_ - 1].handle = static_cast<std::uint8_t>(handle < 0 ? 0 : handle);
    while (i_ < n_ && is_stage_blank(t_[i_])) mark(i_++, false, true);
    delimiter(here);
    here.stage = stage_;
    if (!stopped_) here_.push_back(std::move(here));
  }

  // --- words ----------------------------------------------------------------------------------

  bool ends_runner_word(char c) const {
    if (c == ' ' || c == '\t' || c == '|' || c == '<' || c == '>') return true;
    if (shell_) return c == '\n';
    return c == '\'' && part_ != Part::Argument;  // a program or file name ends at an apostrophe
  }

  bool ends_command_word(char c) const {
    return c == ' ' || c == '\t' || c == '\n' || c == '|' || c == '&' || c == ';' || c == '<' ||
           c == '>' || c == '(' || c == ')';
  }

  // One word of command state s: of the runner's stage (runner), of the words of a stage's
  // argument text (words) or of a nested command.
  void word(CommandState& s, bool runner, bool words) {
    s.word_begin = i_;
    s.word_is_command = s.word_start ? s.command_position : s.word_is_command;
    if (shell_ && s.word_is_command) assignment();
    while (!at_end(Context::Command)) {
      const char c = t_[i_];
      if (words    ? (c == ' ' || c == '\t' || c == '\n')
          : runner ? ends_runner_word(c)
                   : ends_command_word(c))
        break;
      if (shell_)
        shell_piece(s, runner);
      else
        cmd_piece(s);
      if (stopped_) return;
    }
    if (shell_ && s.word_is_command) {
      const std::string_view w = t_.substr(s.word_begin, i_ - s.word_begin);
      s.command_position = keeps_command_position(w) || is_assignment(w);
    } else if (s.word_is_command) {
      s.command_position = false;
    }
  }

  static bool is_assignment(std::string_view w) {
    if (w.empty() || !is_name_start(w[0])) return false;
    std::size_t k = 1;
    while (k < w.size() && is_name_char(w[k])) ++k;
    return k < w.size() && w[k] == '=';
  }

  // A word that names a command and begins with a name and '=' is an assignment to the shell:
  // the name and the '=' are syntax.
  void assignment() {
    std::size_t k = i_;
    if (k >= n_ || !is_name_start(t_[k])) return;
    while (k < n_ && is_name_char(t_[k])) ++k;
    if (k >= n_ || t_[k] != '=') return;
    while (i_ <= k) mark(i_++, false, true);
    cs_->word_start = false;
  }

  // One piece of a word under the shell's grammar at i_.
  void shell_piece(CommandState& s, bool runner) {
    const char c = t_[i_];
    const bool word_start = s.word_start;
    s.word_start = false;
    switch (c) {
      case '\\':
        if (i_ + 1 >= n_) {
          if (prefix_) {
            mark(i_++, false, false);
            at_end(Context::Command, true);
            return;
          }
          mark(i_++, true, true);
          return;
        }
        if (t_[i_ + 1] == '\n') {  // a line continuation: both go, and part no word
          mark(i_++, false, false, word_start);
          mark(i_++, false, false, word_start);
          s.word_start = word_start;
          return;
        }
        mark(i_++, false, false);
        mark(i_++, true, true);
        return;
      case '\'': single_quotes(); return;
      case '"': double_quotes(); return;
      case '$': dollar(Context::Command); return;
      case '`': backquotes(false); return;
      case '#':
        if (word_start) {
          comment();
          s.word_start = true;
          return;
        }
        break;
      case '~':
        if (word_start) {
          mark(i_++, false, true);
          return;
        }
        break;
      case '*':
      case '?':
      case '[': mark(i_++, false, true); return;
      case ';':
      case '&':
      case '(':
      case ')':
        // Within the runner's word, but the shell starts a command after it.
        mark(i_++, false, true);
        if (runner) {
          s.word_start = true;
          s.command_position = c != ')';
          s.word_is_command = false;
        }
        return;
      default: break;
    }
    if (is_digit(c) && word_start) {
      // Digits that stand right before '<' or '>' at the start of a word name a handle for some
      // shell: never plain text.
      std::size_t k = i_;
      while (k < n_ && is_digit(t_[k])) ++k;
      if (k < n_ && (t_[k] == '<' || t_[k] == '>')) {
        while (i_ < k) mark(i_++, false, true);
        return;
      }
    }
    mark(i_++, true, true);
  }

  // One piece of a word under cmd's grammar at i_: a quoted stretch, an escape, a two-byte
  // character or one byte.
  void cmd_piece(CommandState& s) {
    s.word_start = false;
    const char c = t_[i_];
    if (is_lead(rules_, c)) {
      lead_pair();
      return;
    }
    if (c == '%') {
      percent_sign();
      return;
    }
    if (c == '"') {
      mark(i_++, false, false);
      while (!at_end(Context::DoubleQuotes)) {
        const char q = t_[i_];
        if (q == '"') {
          mark(i_++, false, false);
          return;
        }
        if (is_lead(rules_, q)) {
          lead_pair(Context::DoubleQuotes);
        } else if (q == '%') {
          percent_sign();
        } else {
          mark(i_++, !percent_, true);
        }
        if (stopped_) return;
      }
      return;
    }
    if (c == '^') {
      mark(i_++, false, false);
      if (at_end(Context::Command, true)) return;
      if (is_lead(rules_, t_[i_]))
        lead_pair();
      else
        mark(i_++, !percent_, true);
      return;
    }
    mark(i_++, !percent_ && !is_cmd_special(c), true);
  }

  // A lead byte and the byte after it, one character that is never taken as special.
  void lead_pair(Context context = Context::Command) {
    if (i_ + 1 >= n_) {
      if (prefix_) {
        mark(i_++, true, true);
        at_end(context);
        end_.lead = true;
        return;
      }
      mark(i_++, !percent_, true);
      return;
    }
    mark(i_++, !percent_, true);
    mark(i_, !percent_, true);
    out_[i_++].paired = true;
  }

  // '%' under cmd: a batch parameter (%1, %*) or the start or end of a variable's name.
  void percent_sign() {
    if (!percent_ && i_ + 1 < n_ && (is_digit(t_[i_ + 1]) || t_[i_ + 1] == '*')) {
      mark(i_++, false, true);
      mark(i_++, false, true);
      return;
    }
    percent_ = !percent_;
    mark(i_++, false, true);
  }

  // --- the shell's contexts -------------------------------------------------------------------

  void single_quotes() {
    mark(i_++, false, false);
    while (!at_end(Context::SingleQuotes)) {
      if (t_[i_] == '\'') {
        mark(i_++, false, false);
        return;
      }
      mark(i_++, true, true);
    }
  }

  void double_quotes() {
    mark(i_++, false, false);
    const bool entered = enter();
    while (!at_end(Context::DoubleQuotes)) {
      const char c = t_[i_];
      if (c == '"') {
        mark(i_++, false, false);
        break;
      }
      if (c == '\\') {
        if (i_ + 1 >= n_) {
          if (prefix_) {
            mark(i_++, false, false);
            at_end(Context::DoubleQuotes, true);
            break;
          }
          mark(i_++, true, true);
          continue;
        }
        const char e = t_[i_ + 1];
        if (e == '\n') {
          mark(i_++, false, false);
          mark(i_++, false, false);
        } else if (e == '$' || e == '`' || e == '"' || e == '\\') {
          mark(i_++, false, false);
          mark(i_++, true, true);
        } else {
          mark(i_++, true, true);
        }
        continue;
      }
      if (entered && c == '$') {
        dollar(Context::DoubleQuotes);
      } else if (entered && c == '`') {
        backquotes(true);
      } else {
        mark(i_++, true, true);
      }
      if (stopped_) break;
    }
    if (entered) leave();
  }

  // '$' at i_, in context around: an expansion, or the byte itself.
  void dollar(Context around) {
    const bool in_double_quotes = around != Context::Command;
    if (i_ + 1 >= n_) {
      if (prefix_) {
        mark(i_++, false, true);
        at_end(around, false, true);
        return;
      }
      mark(i_++, true, true);
      return;
    }
    const char c = t_[i_ + 1];
    if (c == '(' || c == '{' || (c == '\'' && !in_double_quotes)) {
      if (!enter()) {
        mark(i_++, false, true);
        return;
      }
      if (c == '(' && i_ + 2 < n_ && t_[i_ + 2] == '(')
        arithmetic();
      else if (c == '(')
        command_substitution();
      else if (c == '{')
        parameter();
      else
        dollar_quotes();
      leave();
      return;
    }
    if (is_name_start(c)) {
      mark(i_++, false, true);
      // A value next would go on with the name, unless quoted: the writer's reading sees it.
      while (i_ < n_ && is_name_char(t_[i_])) mark(i_++, false, true);
      at_end(around);
      return;
    }
    if (is_special_parameter(c)) {
      mark(i_++, false, true);
      mark(i_++, false, true);
      return;
    }
    mark(i_++, true, true);
  }

  void command_substitution() {
    mark(i_++, false, true);
    mark(i_++, false, true);
    ++raw_;
    if (command(true))
      mark(i_++, false, true);  // the closing ')'
    else if (!stopped_)
      note_unclosed(Context::CommandSubstitution);
    --raw_;
  }

  void note_unclosed(Context context) {
    if (!prefix_ && unclosed_ == Context::Command) unclosed_ = context;
  }

  // A command inside $(...) (paren: it ends at the ')' that matches, left for the caller; true
  // when it is there) or backquotes.
  bool command(bool paren) {
    CommandState s;
    CurrentCommand current(cs_, s);
    std::vector<PendingHere> outer_here;
    outer_here.swap(here_);
    int parens = 0;
    bool closed = false;
    for (;;) {
      if (at_end(Context::Command)) break;
      const char c = t_[i_];
      if (paren && c == ')' && parens == 0) {
        closed = true;
        break;
      }
      if (c == ' ' || c == '\t') {
        mark(i_++, false, true);
        s.word_start = true;
        continue;
      }
      if (c == '\n') {
        mark(i_++, false, true);
        s.word_start = true;
        s.command_position = true;
        here_bodies();
        if (stopped_) break;
        continue;
      }
      if (c == '|' || c == '&' || c == ';' || c == '(' || c == ')') {
        if (c == '(') ++parens;
        if (c == ')') --parens;
        mark(i_++, false, true);
        s.word_start = true;
        s.command_position = c != ')';
        continue;
      }
      if (c == '<' || c == '>' || (s.word_start && redirection_at(i_))) {
        nested_redirection(s);
        if (stopped_) break;
        continue;
      }
      word(s, false, false);
      if (stopped_) break;
    }
    if (!prefix_ && !here_.empty() && unclosed_ == Context::Command) {
      unclosed_ = Context::HereDocument;
      unclosed_delimiter_ = here_.front().delimiter;
    }
    here_.swap(outer_here);
    return closed;
  }

  void nested_redirection(CommandState& s) {
    if (is_digit(t_[i_])) mark(i_++, false, true);
    if (t_[i_] == '<' && i_ + 1 < n_ && t_[i_ + 1] == '<') {
      mark(i_++, false, true);
      mark(i_++, false, true);
      PendingHere here;
      if (i_ < n_ && t_[i_] == '-') {
        here.strip_tabs = true;
        mark(i_++, false, true);
      }
      while (i_ < n_ && is_stage_blank(t_[i_])) mark(i_++, false, true);
      delimiter(here);
      if (!stopped_) here_.push_back(std::move(here));
      s.word_start = true;
      return;
    }
    const char op = t_[i_];
    mark(i_++, false, true);
    if (i_ < n_ && (t_[i_] == '&' || (op == '>' && (t_[i_] == '>' || t_[i_] == '|'))))
      mark(i_++, false, true);
    s.word_start = true;
  }

  // The word after << or <<-: syntax, its quotes telling whether the body is literal.
  void delimiter(PendingHere& here) {
    const std::size_t start = i_;
    for (;;) {
      // The end of the line ends the word, but a value written next would go on with it.
      if (i_ >= n_ || stopped_) {
        if (prefix_) at_end(Context::HereDelimiter);
        break;
      }
      const char c = t_[i_];
      if (ends_command_word(c)) break;
      if (c == '\'' || c == '"') {
        here.quoted = true;
        mark(i_++, false, true);
        while (!at_end(Context::HereDelimiter) && t_[i_] != c) {
          here.delimiter += t_[i_];
          mark(i_++, false, true);
        }
        if (stopped_ || i_ >= n_) return;
        mark(i_++, false, true);
        continue;
      }
      if (c == '\\') {
        here.quoted = true;
        mark(i_++, false, true);
        if (at_end(Context::HereDelimiter)) return;
      }
      here.delimiter += t_[i_];
      mark(i_++, false, true);
    }
    if (i_ == start) note_unclosed(Context::HereDelimiter);  // no word at all
  }

  // The bodies of the here-documents pending, after a line end.
  void here_bodies() {
    std::vector<PendingHere> pending;
    pending.swap(here_);
    const Part part = part_;
    const bool runner = raw_ == 0 && part != Part::HereBody;
    for (const PendingHere& here : pending) {
      if (runner) {
        part_ = Part::HereBody;
        here_stage_ = here.stage;
      }
      here_body(here);
      if (stopped_) return;
    }
    part_ = part;
  }

  void here_body(const PendingHere& here) {
    const Context context = here.quoted ? Context::LiteralHereDocument : Context::HereDocument;
    bool line_start = true;
    while (!at_end(context)) {
      if (line_start) {
        if (here.strip_tabs)
          while (i_ < n_ && t_[i_] == '\t') mark(i_++, false, true);
        const std::size_t d = here.delimiter.size();
        if (t_.substr(i_, d) == here.delimiter && (i_ + d == n_ || t_[i_ + d] == '\n')) {
          for (std::size_t k = 0; k < d; ++k) mark(i_++, false, true);
          if (i_ < n_) mark(i_++, false, true);  // the line end after it
          return;
        }
        line_start = false;
        continue;
      }
      const char c = t_[i_];
      if (c == '\n') {
        mark(i_++, false, true);
        line_start = true;
        continue;
      }
      if (!here.quoted && c == '\\' && i_ + 1 < n_ &&
          (t_[i_ + 1] == '$' || t_[i_ + 1] == '`' || t_[i_ + 1] == '\\' || t_[i_ + 1] == '\n')) {
        const bool continuation = t_[i_ + 1] == '\n';
        mark(i_++, false, true);
        mark(i_++, !continuation, true);
        continue;
      }
      if (!here.quoted && c == '\\' && i_ + 1 >= n_ && prefix_) {
        mark(i_++, false, true);
        at_end(context, true);
        return;
      }
      if (!here.quoted && c == '$') {
        dollar(Context::HereDocument);
      } else if (!here.quoted && c == '`') {
        backquotes(true);
      } else {
        mark(i_++, true, true);
      }
    }
    if (!prefix_ && unclosed_ == Context::Command) {
      unclosed_ = context;
      unclosed_delimiter_ = here.delimiter;
    }
  }

  void comment() {
    const Part part = part_;
    while (!at_end(Context::Comment) && t_[i_] != '\n') mark(i_++, true, false, true);
    part_ = part;
  }

  void dollar_quotes() {
    mark(i_++, false, true);  // '$'
    mark(i_++, false, false);
    while (!at_end(Context::DollarQuotes)) {
      const char c = t_[i_];
      if (c == '\'') {
        mark(i_++, false, false);
        return;
      }
      if (c == '\\') {
        mark(i_++, false, true);
        if (at_end(Context::DollarQuotes)) return;
        mark(i_++, false, true);
        continue;
      }
      mark(i_++, true, true);
    }
  }

  void parameter() {
    ++raw_;
    mark(i_++, false, true);
    mark(i_++, false, true);
    auto at = [&](std::size_t k) { return k < n_ ? t_[k] : '\0'; };
    // The name: an optional '#' or '!' before it, then a name, digits or one special parameter.
    std::size_t k = i_;
    if ((at(k) == '#' || at(k) == '!') && at(k + 1) != '}' && k + 1 < n_) ++k;
    if (is_name_start(at(k))) {
      while (is_name_char(at(k))) ++k;
    } else if (is_digit(at(k))) {
      while (is_digit(at(k))) ++k;
    } else if (is_special_parameter(at(k))) {
      ++k;
    }
    // The operator.
    const std::size_t name_end = k;
    const char op = at(k);
    if (op == ':') {
      ++k;
      if (std::string_view("-=?+").find(at(k)) != std::string_view::npos && at(k) != '\0') ++k;
    } else if (op != '\0' && std::string_view("-=?+").find(op) != std::string_view::npos) {
      ++k;
    } else if (op != '\0' && std::string_view("%#/^,").find(op) != std::string_view::npos) {
      ++k;
      if (at(k) == op) ++k;
    }
    while (i_ < k && i_ < n_) mark(i_++, false, true);
    if (at_end(k > name_end ? Context::ParameterWord : Context::ParameterName)) {
      --raw_;
      return;
    }
    // The word, to the first '}' outside its quotes.
    for (;;) {
      if (at_end(Context::ParameterWord)) break;
      const char c = t_[i_];
      if (c == '}') {
        mark(i_++, false, true);
        break;
      }
      if (c == '\\') {
        mark(i_++, false, true);
        if (at_end(Context::ParameterWord, true)) break;
        mark(i_++, true, true);
      } else if (c == '\'') {
        single_quotes();
      } else if (c == '"') {
        double_quotes();
      } else if (c == '$') {
        dollar(Context::ParameterWord);
      } else if (c == '`') {
        backquotes(false);
      } else {
        mark(i_++, is_shell_plain(c), true);
      }
      if (stopped_) break;
    }
    --raw_;
  }

  void arithmetic() {
    ++raw_;
    for (int k = 0; k < 3; ++k) mark(i_++, false, true);
    int parens = 0;
    while (!at_end(Context::Arithmetic)) {
      const char c = t_[i_];
      if (c == ')' && parens == 0 && i_ + 1 < n_ && t_[i_ + 1] == ')') {
        mark(i_++, false, true);
        mark(i_++, false, true);
        break;
      }
      if (c == '(') ++parens;
      if (c == ')' && parens > 0) --parens;
      if (c == '$') {
        dollar(Context::Arithmetic);
      } else if (c == '`') {
        backquotes(false);
      } else {
        mark(i_++, is_digit(c), true);
      }
      if (stopped_) break;
    }
    --raw_;
  }

  // Backquotes: the text up to the next backquote that no backslash takes, with the backslashes
  // before '\', '`' and '$' (and '"' inside double quotes) taken away, read as a fresh command.
  void backquotes(bool in_double_quotes) {
    mark(i_++, false, true);
    std::string content;
    std::vector<std::size_t> origin;  // the byte of the line each byte of content comes from
    bool closed = false, escape_at_end = false;
    std::size_t k = i_;
    while (k < n_) {
      const char c = t_[k];
      if (c == '`') {
        closed = true;
        break;
      }
      if (c == '\\') {
        if (k + 1 >= n_) {
          escape_at_end = true;
          break;
        }
        const char e = t_[k + 1];
        if (e == '\\' || e == '`' || e == '$' || (in_double_quotes && e == '"')) {
          ++k;  // the backslash goes; it is syntax
        }
      }
      content += t_[k];
      origin.push_back(k);
      ++k;
    }
    const bool open_at_end = !closed && prefix_;
    std::vector<ReadByte> inner;
    Grammar sub(rules_, content, open_at_end, inner, depth_ + 1);
    if (depth_ + 1 >= kMostDepth) {
      too_deep_ = true;
    } else {
      sub.nested();
    }
    for (std::size_t j = i_; j < k; ++j) mark(j, false, true);  // taken-away backslashes
    for (std::size_t j = 0; j < content.size(); ++j) {
      const std::size_t at = origin[j];
      mark(at, inner[j].literal, true);
      out_[at].paired = inner[j].paired;
    }
    too_deep_ = too_deep_ || sub.too_deep();
    if (escape_at_end) mark(k++, false, true);
    i_ = k;
    if (closed) {
      mark(i_++, false, true);
      if (!prefix_ && sub.unclosed() != Context::Command && unclosed_ == Context::Command)
        unclosed_ = sub.unclosed();
      return;
    }
    if (prefix_) {
      LineEnd end = sub.stopped() ? sub.end() : LineEnd{};
      end.part = part_;
      ++end.backquotes;
      end.backquote_in_double_quotes = end.backquote_in_double_quotes || in_double_quotes;
      end.backquote_escape = end.backquote_escape || escape_at_end;
      end.percent = false;
      end.too_deep = end.too_deep || too_deep_;
      stopped_ = true;
      end_ = end;
      return;
    }
    note_unclosed(Context::Backquotes);
  }

  const Rules& rules_;
  const bool shell_;
  std::string_view t_;
  const std::size_t n_;
  std::size_t i_ = 0;
  const bool prefix_;
  std::vector<ReadByte>& out_;
  int depth_;
  int raw_ = 0;  // inside an expansion: every byte kept as written
  Part part_ = Part::Argument;
  std::uint32_t stage_ = 0;
  std::uint32_t here_stage_ = 0;
  CommandState* cs_ = nullptr;
  std::vector<PendingHere> here_;
  bool percent_ = false;
  bool stopped_ = false;
  bool too_deep_ = false;
  Context unclosed_ = Context::Command;
  std::string unclosed_delimiter_;
  LineEnd end_;
};

}  // namespace

std::string context_opener(Context context) {
  switch (context) {
    case Context::Command: return "";
    case Context::SingleQuotes: return "'";
    case Context::DoubleQuotes: return "\"";
    case Context::DollarQuotes: return "$'";
    case Context::Backquotes: return "`";
    case Context::CommandSubstitution: return "$(";
    case Context::ParameterName:
    case Context::ParameterWord: return "${";
    case Context::Arithmetic: return "$((";
    case Context::Comment: return "#";
    case Context::HereDelimiter:
    case Context::HereDocument:
    case Context::LiteralHereDocument: return "<<";
  }
  return "";
}

LineReading read_command_line(const Rules& rules, std::string_view line) {
  line = line.substr(0, std::min(line.size(), line.find('\0')));
  LineReading reading;
  Grammar grammar(rules, line, false, reading.bytes, 0);
  grammar.line();
  reading.stages = grammar.stages();
  reading.unclosed = grammar.unclosed();
  reading.unclosed_delimiter = grammar.unclosed_delimiter();
  reading.too_deep = grammar.too_deep();
  return reading;
}

std::vector<ReadByte> read_shell_words(const Rules& rules, std::string_view args) {
  std::vector<ReadByte> bytes;
  Grammar grammar(rules, args, false, bytes, 0);
  grammar.words();
  return bytes;
}

LineEnd read_line_start(const Rules& rules, std::string_view start) {
  std::vector<ReadByte> bytes;
  Grammar grammar(rules, start, true, bytes, 0);
  grammar.line();
  return grammar.end();
}

}  // namespace tavorin
