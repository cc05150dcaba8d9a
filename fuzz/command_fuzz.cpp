// Fuzzes command substitution under both rule sets: a template of tokens, quotes, operators and
// odd bytes expanded for a pair of hostile names. A line it gives must read, stage by stage, as
// the same template with an inert placeholder for each value: the same stages, redirections and
// duplications, the same program and file names and, under the POSIX rules, the same words with
// each value in its placeholder's place, byte for byte. Names never change a command.
#include <cstdint>
#include <string>
#include <vector>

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

// A template from the substitution's tokens, quotes, the reader's operators and odd bytes.
std::string consume_template(FuzzedDataProvider& fdp) {
  static constexpr std::string_view kParts[] = {
      "$1", "$2", "${DIR1}", "${DIR2}", "$$",   "$",   " ", "prog ", "cp ", "\"",    "'",    "\\",
      "|",  "<",  ">",       ">>",      "2>&1", "1>&", "3", "=",     "x",   "${DIR", "\x81", "\t"};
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

void check(const Rules& rules, const std::string& tmpl, const CommandSide sides[2], bool skip) {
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
  if (e.kind == Expansion::Kind::Refused)
    FUZZ_CHECK(e.text.find(": cannot be passed to a command: ") != std::string::npos);

  // The values in template order, and the template with a placeholder for each.
  std::vector<std::string> values;
  std::string inert;
  for (const Piece& p : pieces) {
    if (p.kind == Piece::Text) {
      inert += p.text;
      continue;
    }
    const CommandSide& s = sides[p.kind == Piece::Entry1 || p.kind == Piece::Dir1 ? 0 : 1];
    std::string v(s.dir);
    to_backslashes(rules, v);
    if (p.kind == Piece::Entry1 || p.kind == Piece::Entry2) {
      if (!ends_in_separator(rules, last_char(rules, s.dir))) v += rules.output_separator;
      v += s.name;
    }
    inert += placeholder(values.size());
    values.push_back(v);
  }

  FakeHost host(rules);
  Stage* model = parse_command_line(host, rules, inert);
  // A template's backslash right before a token takes the value's first byte with it (so a '$'
  // there stays a value's '$', where the placeholder's letter would keep the backslash): the
  // words are compared only where no token follows a backslash.
  bool after_backslash = false;
  for (std::size_t i = 1; i < pieces.size(); ++i)
    after_backslash =
        after_backslash || (pieces[i].kind != Piece::Text && pieces[i - 1].kind == Piece::Text &&
                            pieces[i - 1].text.back() == '\\');

  // Under the POSIX rules a value standing where an argument stands can always be passed,
  // unless it holds a line break (after a backslash of the template it would continue the line).
  // Where the stage parser ends a program name at a quote (or finds none), the shell goes on
  // with the word, and the writer may see the value in the name's place: a refusal there is
  // safe, so such templates are left out of this check.
  bool name_cut = false;
  for (const Stage* m = model; m; m = m->next)
    name_cut = name_cut || m->name[0] == '\0' || m->args[0] == '\'' || m->args[0] == '"';
  bool all_arguments = !name_cut, line_break = false;
  for (std::size_t k = 0; k < values.size(); ++k) {
    bool in_args = false;
    for (const Stage* s = model; s; s = s->next) {
      in_args = in_args || std::string_view(s->args).find(placeholder(k)) != std::string_view::npos;
      const std::string elsewhere =
          text_of(s->name) + text_of(s->input_file) + text_of(s->output_file);
      all_arguments = all_arguments && elsewhere.find(placeholder(k)) == std::string::npos;
    }
    all_arguments = all_arguments && in_args;
    line_break = line_break || values[k].find_first_of("\n") != std::string::npos;
  }
  if (rules.command_quoting == CommandQuoting::Shell && all_arguments && !line_break)
    FUZZ_CHECK(e.kind == Expansion::Kind::Command);

  if (e.kind == Expansion::Kind::Command) {
    Stage* real = parse_command_line(host, rules, e.text);
    for (const Stage* m = model; m; m = m->next)
      trace("model stage", std::string(m->name) + " | " + m->args);
    for (const Stage* r = real; r; r = r->next)
      trace("real stage", std::string(r->name) + " | " + r->args);
    const Stage* r = real;
    for (const Stage* m = model; m || r; m = m->next, r = r->next) {
      FUZZ_CHECK(m && r);
      FUZZ_CHECK(with_values(m->name, values) == r->name);
      FUZZ_CHECK(with_values(text_of(m->input_file), values) == text_of(r->input_file));
      FUZZ_CHECK(with_values(text_of(m->output_file), values) == text_of(r->output_file));
      FUZZ_CHECK(m->input_mode == r->input_mode && m->output_mode == r->output_mode);
      for (int h = 0; h < kMappedHandles; ++h) FUZZ_CHECK(m->handle_map[h] == r->handle_map[h]);
      if (rules.command_quoting == CommandQuoting::Shell && !after_backslash) {
        std::vector<std::string> expected = split_shell_words(m->args);
        for (std::string& w : expected) w = with_values(w, values);
        FUZZ_CHECK(split_shell_words(r->args) == expected);
      }
    }
    release_stages(host, real);
  }
  release_stages(host, model);
  FUZZ_CHECK(host.live_blocks() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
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
  for (const Rules* rules : {&kDosRules, &kPosixRules}) check(*rules, tmpl, sides, skip);
  return 0;
}
