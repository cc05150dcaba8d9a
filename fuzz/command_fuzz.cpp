// Fuzzes command substitution under both rule sets, in two ways.
//
// A template of tokens, quotes, operators, nested contexts and odd bytes, expanded for a pair of
// hostile names: a line it gives must read, stage by stage, as the same template with an inert
// placeholder for each value: the same stages, redirections and duplications, the same program
// and file names with each value in its placeholder's place and, under the POSIX rules, the
// same words.
//
// A template built of the shell's contexts nested in one another (command substitution within
// double quotes, backquotes, ${...}, comments, here-documents), whose output is known for any
// values: the line it gives is run by /bin/sh itself, which must print exactly what the
// placeholders stand for. A value is refused only where the quoting rules say no form passes it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "execute/line_writer.h"
#include "execute/quoting.h"
#include "execute/stage.h"
#include "execute/words.h"
#include "fuzz/support.h"
#include "host/testing/fake_host.h"
#include "kernel/names.h"
#include "report/command.h"

namespace {

using namespace tavorin;
using tavorin::fuzz::consume_name;
using tavorin::fuzz::rarely;
using tavorin::fuzz::trace;

// One piece of a template as the expansion reads it: literal text, or a token.
struct Piece {
  enum Kind { Text, Entry1, Entry2, Dir1, Dir2 } kind;
  std::string text;  // Text: the bytes it stands for
};

// The template read as expand_template reads it: characters in turn, "$1", "$2", "${DIR1}" and
// "${DIR2}" tokens, "$$" one '$', any other '$' itself.
std::vector<Piece> read_template(const Rules& rules, std::string_view t) {
  std::vector<Piece> pieces;
  auto text = [&](std::string_view s) {
    if (pieces.empty() || pieces.back().kind != Piece::Text) pieces.push_back({Piece::Text, ""});
    pieces.back().text += s;
  };
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t n = char_length(rules, t.substr(i));
    if (n > 1 || t[i] != '$') {
      text(t.substr(i, n));
      i += n;
    } else if (t.substr(i, 2) == "$1" || t.substr(i, 2) == "$2") {
      pieces.push_back({t[i + 1] == '1' ? Piece::Entry1 : Piece::Entry2, ""});
      i += 2;
    } else if (t.substr(i, 7) == "${DIR1}" || t.substr(i, 7) == "${DIR2}") {
      pieces.push_back({t[i + 5] == '1' ? Piece::Dir1 : Piece::Dir2, ""});
      i += 7;
    } else {
      text("$");
      i += t.substr(i, 2) == "$$" ? 2 : 1;
    }
  }
  return pieces;
}

// The placeholder of the kth value: letters and digits only, which every reader takes as they
// are and which no template piece holds.
std::string placeholder(std::size_t k) { return "KwV" + std::to_string(k) + "VwK"; }

// s with its placeholders replaced by their values, read from the left so that a placeholder
// and the template's digits after it never pass for another one.
std::string with_values(std::string_view s, const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (std::size_t k = 0; k < values.size() && !replaced; ++k) {
      const std::string p = placeholder(k);
      if (s.substr(i, p.size()) != p) continue;
      out += values[k];
      i += p.size();
      replaced = true;
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

std::string text_of(const char* s) { return s ? std::string(s) : std::string("(none)"); }

// A template from the substitution's tokens, quotes, the reader's operators, the shell's
// contexts and odd bytes.
std::string consume_template(FuzzedDataProvider& fdp) {
  static constexpr std::string_view kParts[] = {
      "$1",    "$2",    "${DIR1}", "${DIR2}", "$$", "$",     " ",   "prog ", "cp ", "\"", "'",
      "\\",    "|",     "<",       ">",       ">>", "2>&1",  "1>&", "3",     "=",   "x",  "${DIR",
      "\x81",  "\t",    "$(",      ")",       "`",  "${x:-", "}",   "$((",   "))",  "# ", "\n",
      "<<E\n", "\nE\n", "$'",      "^",       "%",  ";",     "&&",  "2>&-"};
  std::string t;
  for (int k = fdp.ConsumeIntegralInRange(0, 10); k > 0; --k) {
    const std::size_t pick = fdp.ConsumeIntegralInRange<std::size_t>(0, std::size(kParts));
    t += pick < std::size(kParts) ? std::string(kParts[pick]) : consume_name(fdp, 1);
  }
  std::erase(t, '\0');
  return t;
}

// A directory path or a name: any pieces but the zero byte, which no name holds, and never
// empty, as no path or name the walk reports is.
std::string consume_value(FuzzedDataProvider& fdp, std::size_t most) {
  std::string v = consume_name(fdp, most);
  std::erase(v, '\0');
  return v.empty() ? "v" : v;
}

std::string value_of(const Rules& rules, const Piece& p, const CommandSide sides[2]) {
  const CommandSide& s = sides[p.kind == Piece::Entry1 || p.kind == Piece::Dir1 ? 0 : 1];
  std::string v(s.dir);
  to_backslashes(rules, v);
  if (p.kind == Piece::Entry1 || p.kind == Piece::Entry2) {
    if (!ends_in_separator(rules, last_char(rules, s.dir))) v += rules.output_separator;
    v += s.name;
  }
  return v;
}

void check_model(const Rules& rules, const std::string& tmpl, const CommandSide sides[2],
                 bool skip) {
  const Expansion e = expand_template(rules, tmpl, sides[0], sides[1], skip);
  trace(rules.name, e.text);
  const std::vector<Piece> pieces = read_template(rules, tmpl);

  // Nothing exactly when an entry token names an absent side or, with skip, a directory.
  bool nothing = false;
  for (const Piece& p : pieces) {
    if (p.kind != Piece::Entry1 && p.kind != Piece::Entry2) continue;
    const CommandSide& s = sides[p.kind == Piece::Entry1 ? 0 : 1];
    nothing = nothing || !s.present || (skip && s.is_directory);
  }
  FUZZ_CHECK((e.kind == Expansion::Kind::Nothing) == nothing);
  if (nothing) return;

  // The line, or the refusal, is the line writer's own, whether it was copied or written.
  LineWriter writer(rules);
  for (const Piece& p : pieces) {
    if (p.kind == Piece::Text) {
      writer.text(p.text);
      continue;
    }
    const std::string v = value_of(rules, p, sides);
    const bool entry = p.kind == Piece::Entry1 || p.kind == Piece::Entry2;
    const CommandSide& s = sides[p.kind == Piece::Entry1 || p.kind == Piece::Dir1 ? 0 : 1];
    writer.value(v, entry ? v.size() - s.name.size() : std::string::npos);
  }
  const LineWriter::Line line = writer.finish();
  FUZZ_CHECK(e.kind == (line.refused ? Expansion::Kind::Refused : Expansion::Kind::Command));
  FUZZ_CHECK(e.text == (line.refused ? line.text + ": cannot be passed to a command: " + line.why
                                     : line.text));
  if (e.kind == Expansion::Kind::Refused) {
    FUZZ_CHECK(e.text.find(": cannot be passed to a command: ") != std::string::npos);
    return;
  }

  // The values in template order, and the template with a placeholder for each.
  std::vector<std::string> values;
  std::string inert;
  for (const Piece& p : pieces) {
    if (p.kind == Piece::Text) {
      inert += p.text;
      continue;
    }
    inert += placeholder(values.size());
    values.push_back(value_of(rules, p, sides));
  }
  // A template's backslash right before a token takes the value's first byte with it (so a '$'
  // there stays a value's '$', where the placeholder's letter would keep the backslash); and a
  // context the runner keeps as written (an expansion, a here-document) keeps the value's quotes
  // too: the words are compared only where neither is.
  bool after_backslash = false;
  for (std::size_t i = 1; i < pieces.size(); ++i)
    after_backslash = after_backslash ||
                      (pieces[i].kind != Piece::Text && pieces[i - 1].kind == Piece::Text &&
                       (pieces[i - 1].text.back() == '\\' || pieces[i - 1].text.back() == '^'));
  const bool kept_as_written = inert.find_first_of("$`#<") != std::string::npos;

  for (const std::string& v : values) trace("value", v);
  FakeHost host(rules);
  Stage* model = parse_command_line(host, rules, inert);
  Stage* real = parse_command_line(host, rules, e.text);
  for (const Stage* m = model; m; m = m->next)
    trace("model stage", std::string(m->program) + " | " + m->args);
  for (const Stage* r = real; r; r = r->next)
    trace("real stage", std::string(r->program) + " | " + r->args);
  const Stage* r = real;
  for (const Stage* m = model; m || r; m = m->next, r = r->next) {
    FUZZ_CHECK(m && r);
    FUZZ_CHECK(m->here_document == r->here_document);
    if (!kept_as_written) FUZZ_CHECK(with_values(m->program, values) == r->program);
    FUZZ_CHECK(m->redirection_count == r->redirection_count);
    for (std::size_t k = 0; k < m->redirection_count; ++k) {
      const Redirection &a = m->redirections[k], &b = r->redirections[k];
      FUZZ_CHECK(a.handle == b.handle && a.duplicate == b.duplicate && a.close == b.close &&
                 a.source == b.source && a.mode == b.mode);
      if (!kept_as_written) FUZZ_CHECK(with_values(text_of(a.file), values) == text_of(b.file));
    }
    if (rules.command_quoting == CommandQuoting::Shell && !after_backslash && !kept_as_written) {
      std::vector<std::string> expected = split_shell_words(m->args);
      for (std::string& w : expected) w = with_values(w, values);
      FUZZ_CHECK(split_shell_words(r->args) == expected);
    }
  }
  release_stages(host, real);
  release_stages(host, model);
  FUZZ_CHECK(host.live_blocks() == 0);
}

// --- templates of nested contexts, run by /bin/sh ----------------------------------------------

// A template whose output under sh is known: its text, and for given values, what sh prints and
// whether a refusal is allowed.
struct Script {
  std::string text;         // the template
  std::vector<int> tokens;  // the side (0 or 1) of each "$1"/"$2" in it, in order
  std::string expected;     // what sh prints, with each value in place
  bool refusal_allowed = false;
};

bool holds(const std::string& s, char c) { return s.find(c) != std::string::npos; }

class ScriptBuilder {
 public:
  ScriptBuilder(FuzzedDataProvider& fdp, const std::string values[2])
      : fdp_(fdp), values_(values) {}

  Script build() {
    for (int k = fdp_.ConsumeIntegralInRange(1, 4); k > 0; --k) {
      if (!s_.text.empty()) s_.text += '\n';
      statement();
    }
    return std::move(s_);
  }

 private:
  // A token: its text in the template, and its value.
  std::string token(std::string& out) {
    const int side = fdp_.ConsumeIntegralInRange(0, 1);
    s_.tokens.push_back(side);
    out += side ? "$2" : "$1";
    return values_[side];
  }
  std::string letters() {
    return std::string(fdp_.ConsumeIntegralInRange(1, 2), 'a' + fdp_.ConsumeIntegralInRange(0, 5));
  }

  void statement() {
    switch (fdp_.ConsumeIntegralInRange(0, 4)) {
      case 0:
      case 1: {  // printf '%s|' WORD
        s_.text += "printf '%s|' ";
        s_.expected += word(s_.text, 0) + "|";
        return;
      }
      case 2: {  // a comment
        s_.text += ": x # ";
        std::string v = token(s_.text);
        s_.refusal_allowed = s_.refusal_allowed || holds(v, '\n');
        return;
      }
      default: {  // a here-document, its delimiter quoted or not
        const bool quoted = fdp_.ConsumeBool();
        s_.text += quoted ? "cat <<'E'\n" : "cat <<E\n";
        std::string line;
        for (int k = fdp_.ConsumeIntegralInRange(1, 3); k > 0; --k) {
          if (fdp_.ConsumeBool()) {
            const std::string l = letters();
            s_.text += l;
            line += l;
          } else if (!quoted && fdp_.ConsumeBool()) {
            s_.text += "$(printf %s ";
            line += word(s_.text, 1);
            s_.text += ")";
          } else {
            const std::string v = token(s_.text);
            s_.refusal_allowed = s_.refusal_allowed || holds(v, '\n');
            line += v;
          }
        }
        if (line == "E") s_.refusal_allowed = true;  // a line that ends the document
        s_.text += "\nE";
        s_.expected += line + "\n";
        return;
      }
    }
  }

  // A word of one to three pieces outside quotes; its value. Every command substitution ends
  // in letters, so that no line end of a value is lost at its end.
  std::string word(std::string& out, int depth) {
    std::string value;
    for (int k = fdp_.ConsumeIntegralInRange(1, 3); k > 0; --k) {
      switch (fdp_.ConsumeIntegralInRange(0, 3)) {
        case 0: {
          const std::string l = letters();
          out += l;
          value += l;
          break;
        }
        case 1: value += token(out); break;
        case 2: {
          out += '\'';
          value += fdp_.ConsumeBool() ? token(out) : [&] {
            const std::string l = letters();
            out += l;
            return l;
          }();
          out += '\'';
          break;
        }
        default:
          out += '"';
          value += double_quoted(out, depth);
          out += '"';
          break;
      }
    }
    return value;
  }

  // The inside of double quotes: letters, tokens, $(...), backquotes and ${...}.
  std::string double_quoted(std::string& out, int depth) {
    std::string value;
    for (int k = fdp_.ConsumeIntegralInRange(1, 3); k > 0; --k) {
      const int kind = fdp_.ConsumeIntegralInRange(0, depth < 3 ? 4 : 1);
      if (kind == 0) {
        const std::string l = letters();
        out += l;
        value += l;
      } else if (kind == 1) {
        value += token(out);
      } else if (kind == 2) {
        out += "$(printf %s ";
        value += word(out, depth + 1) + "z";
        out += "z)";
      } else if (kind == 3 && !in_backquotes_) {
        out += "`printf %s ";
        in_backquotes_ = true;
        const std::size_t first = s_.tokens.size();
        value += word(out, depth + 1) + "z";
        in_backquotes_ = false;
        out += "z`";
        // Inside backquotes within double quotes, shells read '"' differently.
        for (std::size_t t = first; t < s_.tokens.size(); ++t)
          s_.refusal_allowed = s_.refusal_allowed || holds(values_[s_.tokens[t]], '"');
      } else {
        out += "${TAVORIN_FUZZ_UNSET:-";
        const std::string v = token(out);
        s_.refusal_allowed = s_.refusal_allowed || !needs_nothing(kPosixRules, v);
        value += v;
        out += "}";
      }
    }
    return value;
  }

  FuzzedDataProvider& fdp_;
  const std::string* values_;
  Script s_;
  bool in_backquotes_ = false;
};

// What /bin/sh prints for script, run with nothing on its standard input; false when it cannot
// be run or does not end of itself.
bool run_sh(const std::string& script, std::string& out) {
  // An empty directory of its own and a short PATH: a quoting fault reaches nothing of worth.
  static const std::string directory = [] {
    char name[] = "/tmp/tavorin-fuzz-XXXXXX";
    return std::string(mkdtemp(name) ? name : "/");
  }();
  static char path[] = "PATH=/usr/bin:/bin";
  static char* const environment[] = {path, nullptr};
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(pipe_fds[1], 1);
    dup2(null, 2);
    close(pipe_fds[0]);
    alarm(10);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execle("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr), environment);
    _exit(127);
  }
  close(pipe_fds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "sh ended with status %d\n", status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void check_against_sh(FuzzedDataProvider& fdp) {
  std::string names[2] = {consume_value(fdp, 4), consume_value(fdp, 4)};
  for (std::string& n : names) std::erase(n, '/');
  if (names[0].empty()) names[0] = "v";
  if (names[1].empty()) names[1] = "w";
  const CommandSide sides[2] = {{"src", true, false, names[0]}, {"dst dir", true, false, names[1]}};
  const std::string values[2] = {"src/" + names[0], "dst dir/" + names[1]};
  Script script = ScriptBuilder(fdp, values).build();
  trace("script", script.text);
  FUZZ_CHECK(command_template_fault(kPosixRules, script.text).empty());
  const Expansion e = expand_template(kPosixRules, script.text, sides[0], sides[1], true);
  trace("line", e.text);
  if (e.kind == Expansion::Kind::Refused) {
    FUZZ_CHECK(script.refusal_allowed);
    return;
  }
  FUZZ_CHECK(e.kind == Expansion::Kind::Command);
  std::string out;
  FUZZ_CHECK(run_sh(e.text, out));
  trace("sh printed", out);
  trace("expected", script.expected);
  FUZZ_CHECK(out == script.expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  if (fdp.ConsumeBool()) {
    check_against_sh(fdp);
    return 0;
  }
  const std::string tmpl = consume_template(fdp);
  std::string dirs[2], names[2];
  CommandSide sides[2];
  for (int s = 0; s < 2; ++s) {
    dirs[s] = rarely(fdp, 4) ? consume_value(fdp, 4) : std::string(s ? "b:/src" : "src");
    names[s] = consume_value(fdp, 4);
    sides[s].dir = dirs[s];
    sides[s].name = names[s];
    sides[s].present = !rarely(fdp, 6);
    sides[s].is_directory = rarely(fdp, 4);
  }
  const bool skip = fdp.ConsumeBool();
  trace("template", tmpl);
  for (const Rules* rules : {&kDosRules, &kWindowsRules, &kPosixRules})
    check_model(*rules, tmpl, sides, skip);
  return 0;
}
