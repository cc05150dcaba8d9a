#include "execute/line_writer.h"

#include "execute/quoting.h"
#include "execute/reader.h"

namespace tavorin {

namespace {

constexpr int kTemplate = -1;  // a byte of the template's own text
constexpr int kAdded = -2;     // a quote or escape written for a value

constexpr const char* kChangesCommand = "it would change the command";

// What the reading of a template byte must keep whatever the values are.
bool same_reading(const ReadByte& a, const ReadByte& b) {
  return a.literal == b.literal && a.kept == b.kept && a.separator == b.separator &&
         a.part == b.part && a.redirect == b.redirect && a.handle == b.handle &&
         a.source == b.source && a.stage == b.stage && a.paired == b.paired;
}

}  // namespace

void LineWriter::text(std::string_view text) {
  if (!pieces_.empty() && !pieces_.back().is_value)
    pieces_.back().text.append(text);
  else
    pieces_.push_back({false, std::string(text), 0});
}

const std::string& LineWriter::value_text(std::size_t k) const {
  for (const Piece& p : pieces_)
    if (p.is_value && k-- == 0) return p.text;
  static const std::string kNone;
  return kNone;
}

void LineWriter::value(std::string_view value, std::size_t name_start) {
  pieces_.push_back({true, std::string(value), name_start});
}

LineWriter::Line LineWriter::finish() const {
  // The template read with an inert placeholder for each value: how its own bytes must read.
  std::string inert;
  std::vector<std::size_t> inert_template;  // offsets of the template's bytes
  for (const Piece& p : pieces_) {
    if (p.is_value) {
      inert += 'x';
      continue;
    }
    for (char c : p.text) {
      inert_template.push_back(inert.size());
      inert += c;
    }
  }
  const LineReading model = read_command_line(rules_, inert);

  std::size_t values = 0;
  for (const Piece& p : pieces_) values += p.is_value;
  std::vector<bool> forced(values, false);
  bool all_forced = false;
  for (;;) {
    std::string line;
    std::vector<int> source;  // for each byte of the line: the value's number, or kTemplate, kAdded
    std::size_t k = 0;
    for (std::size_t p = 0; p < pieces_.size(); ++p) {
      const Piece& piece = pieces_[p];
      if (!piece.is_value) {
        line += piece.text;
        source.insert(source.end(), piece.text.size(), kTemplate);
        continue;
      }
      const char next =
          p + 1 < pieces_.size() && !pieces_[p + 1].is_value && !pieces_[p + 1].text.empty()
              ? pieces_[p + 1].text[0]
              : '\0';
      const LineEnd where = read_line_start(rules_, line);
      const QuotedValue q =
          quote_value(rules_, where, piece.text, piece.name_start, next, forced[k]);
      if (q.refused) return {true, piece.text, q.why};
      line += q.text;
      for (bool own : q.own) source.push_back(own ? static_cast<int>(k) : kAdded);
      ++k;
    }

    // The line read whole: each value's bytes stand for themselves, and the template's read as
    // they read with inert values.
    const LineReading reading = read_command_line(rules_, line);
    std::vector<bool> misread(values, false);
    bool template_changed = reading.unclosed != model.unclosed;
    std::size_t t = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const ReadByte& b = reading.bytes[i];
      const int s = source[i];
      // A two-byte character made of bytes from two places.
      if (b.paired && i > 0 && source[i - 1] != s) {
        if (s >= 0) misread[s] = true;
        if (source[i - 1] >= 0) misread[source[i - 1]] = true;
        if (s == kTemplate || source[i - 1] == kTemplate) template_changed = true;
      }
      if (s >= 0 && !b.literal) misread[s] = true;
      if (s == kTemplate) {
        // An escape of the template right before a value escapes the value's first byte, or
        // stands for itself before one it does not take: the form was chosen knowing that.
        const bool escapes_value =
            i + 1 < line.size() && source[i + 1] >= 0 && (line[i] == '\\' || line[i] == '^');
        if (!escapes_value && !same_reading(b, model.bytes[inert_template[t]]))
          template_changed = true;
        ++t;
      }
    }
    bool again = false;
    for (std::size_t v = 0; v < values; ++v) {
      if (!misread[v]) continue;
      if (forced[v]) return {true, value_text(v), kChangesCommand};
      forced[v] = again = true;
    }
    if (template_changed && !again) {
      if (all_forced) return {true, value_text(0), kChangesCommand};
      all_forced = again = true;
      forced.assign(values, true);
    }
    if (!again) return {false, std::move(line), nullptr};
  }
}

namespace {

// The bytes that are plain text wherever a copied value stands, one table for each grammar and
// character set: under the shell's letters, digits and "_-./,:+=@%"; under the command
// interpreter's every printable ASCII byte but a blank and those it or a program's own
// splitter takes for more than text; and in both every byte from 0x80 up, but under Shift-JIS,
// where a lead byte takes the byte after it.
struct CopiedBytes {
  bool plain[2][2][256] = {};  // [command interpreter][bytes from 0x80 up][byte]
  constexpr CopiedBytes() {
    for (int c = '!'; c < 0x7f; ++c) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      const bool shell = alnum || std::string_view("_-./,:+=@%").find(static_cast<char>(c)) !=
                                      std::string_view::npos;
      const bool cmd = std::string_view("`&^(),;=!'+[]{}~|<>%\"").find(static_cast<char>(c)) ==
                       std::string_view::npos;
      for (int high = 0; high < 2; ++high) {
        plain[0][high][c] = shell;
        plain[1][high][c] = cmd;
      }
    }
    for (int c = 0x80; c < 0x100; ++c) plain[0][1][c] = plain[1][1][c] = true;
  }
};
constexpr CopiedBytes kCopiedBytes;

}  // namespace

void PlannedLine::text(std::string_view text) {
  if (!pieces_.empty() && !pieces_.back().is_value)
    pieces_.back().text.append(text);
  else
    pieces_.push_back({false, std::string(text), false, false});
}

void PlannedLine::value() {
  pieces_.push_back({true, {}, false, false});
  ++values_;
}

void PlannedLine::plan() {
  std::string inert;
  std::vector<std::size_t> at;  // where each value's placeholder stands
  for (const Piece& p : pieces_) {
    if (p.is_value) {
      at.push_back(inert.size());
      inert += 'x';
    } else {
      inert += p.text;
    }
  }
  const bool shell = rules_.command_quoting == CommandQuoting::Shell;
  const LineReading model = read_command_line(rules_, inert);
  if (inert.find('\0') != std::string::npos || model.unclosed != Context::Command || model.too_deep)
    return;
  std::size_t k = 0;
  for (Piece& p : pieces_) {
    if (!p.is_value) continue;
    const std::size_t o = at[k++];
    const LineEnd where = read_line_start(rules_, std::string_view(inert).substr(0, o));
    const ReadByte& own = model.bytes[o];
    const bool plain_place =
        where.part == Part::Argument && !where.escaped && !where.after_dollar && !where.percent &&
        !where.lead && where.backquotes == 0 && !where.backquote_escape && !where.too_deep &&
        own.literal && own.kept && !own.separator && !own.paired && own.part == Part::Argument;
    // A word of its own: an unquoted blank of the stage before it, and one or the end after it.
    const auto blank = [&](std::size_t i) {
      return is_stage_blank(inert[i]) && model.bytes[i].separator;
    };
    const bool word = where.context == Context::Command && !where.command_word && o > 0 &&
                      blank(o - 1) && (o + 1 == inert.size() || blank(o + 1));
    const bool quoted =
        where.context == Context::DoubleQuotes || (shell && where.context == Context::SingleQuotes);
    p.copied = plain_place && (word || quoted);
    p.before_quote = !shell && o + 1 < inert.size() && inert[o + 1] == '"';
  }
}

bool PlannedLine::copies(std::span<const Value> values) const {
  if (values.size() != values_) return false;
  const std::string_view reserved(rules_.reserved_in_names ? rules_.reserved_in_names : "");
  const bool* copied = kCopiedBytes.plain[rules_.command_quoting == CommandQuoting::Shell ? 0 : 1]
                                         [rules_.charset == Charset::ShiftJis ? 0 : 1];
  std::size_t k = 0;
  for (const Piece& p : pieces_) {
    if (!p.is_value) continue;
    const Value& v = values[k++];
    if (!p.copied || v.text.empty()) return false;
    // Before a quote a program's own splitter would take a closing backslash for an escape.
    if (p.before_quote && v.text.back() == '\\') return false;
    bool plain = true;
    for (char c : v.text) plain &= copied[static_cast<unsigned char>(c)];
    if (!plain) return false;
    // A byte the names of the system cannot hold is refused by the writer.
    if (reserved.empty()) continue;
    for (std::size_t i = 0; i < v.text.size(); ++i) {
      const char c = v.text[i];
      if (reserved.find(c) != std::string_view::npos &&
          (c != '\\' || (v.name_start != std::string_view::npos && i >= v.name_start)))
        return false;
    }
  }
  return true;
}

const char* PlannedLine::write(std::span<const Value> values, std::string& line) const {
  if (copies(values)) {
    line.clear();
    std::size_t k = 0;
    for (const Piece& p : pieces_) line.append(p.is_value ? values[k++].text : p.text);
    return nullptr;
  }
  LineWriter writer(rules_);
  std::size_t k = 0;
  for (const Piece& p : pieces_) {
    if (p.is_value) {
      writer.value(values[k].text, values[k].name_start);
      ++k;
    } else {
      writer.text(p.text);
    }
  }
  LineWriter::Line written = writer.finish();
  line = std::move(written.text);
  return written.refused ? written.why : nullptr;
}

std::string template_fault(const Rules& rules, std::string_view line) {
  const LineReading reading = read_command_line(rules, line);
  if (reading.too_deep) return "command line: nested too deeply";
  if (reading.unclosed == Context::Command) return {};
  if (reading.unclosed == Context::HereDocument || reading.unclosed == Context::LiteralHereDocument)
    return "command line: here-document without its end line \"" + reading.unclosed_delimiter +
           "\"";
  return "command line: unclosed \"" + context_opener(reading.unclosed) + "\"";
}

}  // namespace tavorin
