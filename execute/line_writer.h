// The writer of substituted command lines: a line built from a template's own text and the values
// put in for its tokens, each value in the form the quoting table gives for the place where the
// grammar finds it lands. The finished line is read again whole: a value taken there for more
// than text, or one that changes how the template's own text reads, is quoted where quoting
// helps and is refused where it does not.
#pragma once

#include <cstddef>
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

// Why a template cannot be run, or an empty string: it leaves a quote or another context open
// ("command line: unclosed \"'\"").
std::string template_fault(const Rules& rules, std::string_view line);

}  // namespace tavorin
