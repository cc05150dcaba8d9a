// The writer of substituted command lines: a line built from a template's own text and the values
// put in for its tokens, each value in the form the quoting table gives for the place where the
// grammar finds it lands. The finished line is read again whole: a value taken there for more
// than text, or one that changes how the template's own text reads, is quoted where quoting
// helps and is refused where it does not.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/rules.h"

namespace tavorin {

class LineWriter {
 public:
  explicit LineWriter(const Rules& rules) : rules_(rules) {}

  // Text of the template itself.
  void text(std::string_view text);
  // A value for a token; name_start: where the entry's name begins in it (npos: a directory).
  void value(std::string_view value, std::size_t name_start);

  // The line, or the value that cannot be passed and why.
  struct Line {
    bool refused = false;
    std::string text;           // the line; with refused, the value
    const char* why = nullptr;  // with refused
  };
  Line finish() const;

 private:
  struct Piece {
    bool is_value;
    std::string text;
    std::size_t name_start;
  };
  const std::string& value_text(std::size_t k) const;  // the kth value

  const Rules& rules_;
  std::vector<Piece> pieces_;
};

// A line whose template text is known before its values, as command mode has it: the text and
// the places of the values read once, so that a line for values is written by copying. A value
// is copied as it is where it stands in the argument text of the runner's stage, outside
// backquotes, either as a word of its own outside quotes and expansions (where no command's name
// or assignment is read) or inside quotes, and is made only of bytes that are plain text there
// (letters, digits, a few marks and, outside Shift-JIS, bytes from 0x80 up): there the LineWriter
// writes it as it is, and it reads as its inert placeholder reads, so the rest of the line reads as
// it would. Any other line is written by the LineWriter, so every line is the LineWriter's, byte
// for byte.
class PlannedLine {
 public:
  explicit PlannedLine(const Rules& rules) : rules_(rules) {}

  // The template, in order: its own text, and a place for a value.
  void text(std::string_view text);
  void value();
  // Reads the line so far with an inert placeholder for each value: called once, after the
  // last text() or value() and before write().
  void plan();

  // A value for a place: its text, and where the entry's name begins in it (npos: a directory).
  struct Value {
    std::string_view text;
    std::size_t name_start;
  };
  // True when the line for values (one for each place, in order) is written by copying.
  bool copies(std::span<const Value> values) const;
  // Writes the line for values into line (its old content replaced) and returns null; or, for
  // a value that cannot be passed, puts that value into line and returns why.
  const char* write(std::span<const Value> values, std::string& line) const;

 private:
  struct Piece {
    bool is_value;
    std::string text;
    bool copied;        // a value's place where a plain value is copied
    bool before_quote;  // under the DOS rules, right before a '"' of the template
  };

  const Rules& rules_;
  std::vector<Piece> pieces_;
  std::size_t values_ = 0;
};

// Why a template cannot be run, or an empty string: it leaves a quote or another context open
// ("command line: unclosed \"'\"").
std::string template_fault(const Rules& rules, std::string_view line);

}  // namespace tavorin
