// The status line: a line of its own on a terminal's standard error, redrawn in place, which
// every other write to the terminal clears first. Pure: each call gives the bytes to write to
// handle 2, and the native host writes them under its lock; nothing here touches the OS.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavorin {

class StatusLine {
 public:
  // The bytes that draw text (one line of columns display columns, no control characters) in
  // place of the line shown; empty when nothing may be drawn now: a started program has the
  // terminal, standard output's terminal is in the middle of a line, or the line is closed.
  std::string show(std::string_view text, std::size_t columns);
  // The bytes that remove the line shown; empty when none is. Afterwards none is.
  std::string clear();
  // Standard output, on a terminal, was written text: the line is not drawn in the middle of
  // one of its lines.
  void output_written(std::string_view text);
  // A started program has the terminal from begin_program (which gives the bytes that clear the
  // line) until end_program; nothing is drawn meanwhile.
  std::string begin_program();
  void end_program() { program_ = false; }
  // The bytes that clear the line, after which nothing is ever drawn again (the process ends).
  std::string close();
  bool closed() const { return closed_; }

 private:
  std::size_t shown_ = 0;  // columns the line shown covers on the screen; 0: none is shown
  bool mid_line_ = false;  // standard output's last byte was not a line feed
  bool program_ = false;
  bool closed_ = false;
};

}  // namespace tavorin
