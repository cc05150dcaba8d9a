// The quoting of the command-line reader: which bytes of a command line are protected from
// being '|', a redirection or a handle duplication, under the rule set's command quoting.
#pragma once

#include "host/rules.h"

namespace tavorin {

// The reader's quoting state at one point of a text, moved on one byte at a time.
class QuoteTracker {
 public:
  enum class Quote { None, Double, Single };

  explicit QuoteTracker(CommandQuoting quoting) : quoting_(quoting) {}

  // True when the next byte is protected: inside quotes or right after a protecting backslash.
  bool protects_next() const { return quote_ != Quote::None || escaped_; }
  // True when the next byte is taken literally whatever it is (it follows a backslash).
  bool escaped() const { return escaped_; }
  Quote quote() const { return quote_; }

  // True when c, as the next byte, would open or close a quote or start an escape.
  bool is_quoting_byte(char c) const {
    if (escaped_) return false;
    if (quoting_ == CommandQuoting::DoubleQuotes) return c == '"';
    switch (quote_) {
      case Quote::Single: return c == '\'';
      case Quote::Double: return c == '"' || c == '\\';
      case Quote::None: break;
    }
    return c == '"' || c == '\'' || c == '\\';
  }

  // Moves past c.
  void step(char c) {
    if (quoting_ == CommandQuoting::DoubleQuotes) {
      if (c == '"') quote_ = quote_ == Quote::None ? Quote::Double : Quote::None;
      return;
    }
    if (escaped_) {
      escaped_ = false;
      return;
    }
    switch (quote_) {
      case Quote::Single:
        if (c == '\'') quote_ = Quote::None;
        return;
      case Quote::Double:
        if (c == '\\') escaped_ = true;
        if (c == '"') quote_ = Quote::None;
        return;
      case Quote::None:
        if (c == '\\') escaped_ = true;
        if (c == '\'') quote_ = Quote::Single;
        if (c == '"') quote_ = Quote::Double;
        return;
    }
  }

 private:
  CommandQuoting quoting_;
  Quote quote_ = Quote::None;
  bool escaped_ = false;
};

// True for the bytes that separate words in a stage: a blank and a tab.
inline bool is_stage_blank(char c) { return c == ' ' || c == '\t'; }

// True for the bytes that end a program name or a redirected file name.
inline bool ends_stage_word(char c) {
  return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' || c == '>';
}

// True when c, in a program name or a redirected file name, takes the byte after it into the
// word whatever it is: a backslash under the shell's quoting, which the split at '|' reads so.
inline bool escapes_in_word(CommandQuoting quoting, char c) {
  return c == '\\' && quoting != CommandQuoting::DoubleQuotes;
}

// True for a byte that begins a two-byte character under the weak lead rule of the
// command-line reader (Shift-JIS only): 0x81-0x9F or 0xE0-0xFC, whatever follows.
inline bool is_reader_lead(const Rules& rules, char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return rules.charset == Charset::ShiftJis &&
         ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
}

}  // namespace tavorin
