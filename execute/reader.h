// The command-line reader followed one byte at a time: where the next byte of a line lands (a
// program name, argument text or a redirected file name) and under which quoting, for a writer
// that builds the line piece by piece. It reads as parse_command_line and parse_stage do.
#pragma once

#include "execute/quoting.h"
#include "host/rules.h"

namespace tavorin {

class LineReader {
 public:
  enum class Place { ProgramName, Argument, RedirectedFile };

  explicit LineReader(const Rules& rules);

  // Moves past c. source is 0 for the writer's own bytes, or a number the writer gave a piece
  // that must be read as plain text: a byte of such a piece taken as anything else (a quote, an
  // escape, '|', a redirection, part of a handle duplication, the end of a word, a blank
  // skipped, half of a character with a byte from outside the piece) is recorded.
  void feed(char c, int source = 0);
  // The end of the line.
  void finish();

  // Where the next byte lands, and the quoting of the argument text there.
  Place place() const;
  QuoteTracker::Quote quote() const;
  // True when the next byte follows a protecting backslash.
  bool escaped() const;
  // True when the last byte began a two-byte character: the next byte is its second.
  bool in_character() const { return lead_pending_; }

  // The source of the first byte read as more than plain text, or 0 when there has been none.
  int first_misread() const { return misread_; }

 private:
  enum class Phase { LeadingBlanks, Name, Args, AfterGreater, RedirectBlanks, RedirectFile };
  struct Byte {
    char c;
    int source;
  };

  void take_previous(Byte b) { previous_source_ = b.source; }
  void misread(int source) {
    if (source != 0 && misread_ == 0) misread_ = source;
  }
  void end_stage();
  void stage_byte(Byte b);
  bool word_byte(Byte b);
  void examine(Byte b, bool duplication_may_start);
  void argument_byte(Byte b, bool duplication_may_start);
  void flush_duplication();

  const Rules& rules_;
  QuoteTracker split_;         // the quoting that decides where '|' splits the line
  bool lead_pending_ = false;  // the last byte began a two-byte character
  int lead_source_ = 0;
  Phase phase_ = Phase::LeadingBlanks;
  QuoteTracker args_;  // the quoting of the stage's argument text
  bool args_empty_ = true;
  int previous_source_ = 0;   // the source of the stage's byte before the next one
  bool after_blank_ = false;  // the byte before is a blank that separates words
  bool word_escape_ = false;  // a backslash in a program or file name takes the next byte
  Byte duplication_[3] = {};  // the start of what may be a handle duplication "n>&m"
  int duplication_size_ = 0;
  int duplication_blank_source_ = 0;  // the source of the blank before it
  int misread_ = 0;
};

}  // namespace tavorin
