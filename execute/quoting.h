// The quoting of substituted values, as data: for each context of the grammar, the form in which a
// value is written so that the interpreter reads it back byte for byte, or the reason why none
// can be; and the one function that applies it to a value at a place the reader found.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "execute/reader.h"
#include "host/rules.h"

namespace tavorin {

// How a value is written in a context.
enum class ValueForm : std::uint8_t {
  AsIs,              // as it is (once the bytes refused there are ruled out)
  QuotedWhenNeeded,  // as it is when it needs nothing, else in the grammar's quotes: sh's single
                     // quotes (a ' in it as '\''), cmd's double quotes (a closing run of '\'
                     // after them)
  Escaped,           // each byte of QuotingRule::escaped after a backslash
  InSingleQuotes,    // inside '...': a ' in it as '\''
  PlainOnly,         // as it is when it needs nothing, else refused
  DigitsOnly,        // as it is when made of decimal digits only, else refused
  Refused,           // never
};

// One row of the table.
struct QuotingRule {
  CommandQuoting grammar;
  Context context;
  ValueForm form;
  const char* escaped;  // Escaped: the bytes that get a backslash
  const char* refused;  // bytes a value must not hold here (each gets its own reason)
  const char* why;      // why a value is refused here (PlainOnly, DigitsOnly, Refused)
};

// The table, one row for each context of each grammar.
extern const QuotingRule kQuotingRules[];
extern const std::size_t kQuotingRuleCount;

// The row for a context under a grammar.
const QuotingRule& quoting_rule(CommandQuoting grammar, Context context);

// True when value needs no quoting anywhere under the rules: under the POSIX rules made only of
// letters, digits, bytes from 0x80 up and "_-./,:+=@%", and not empty; under the DOS rules
// holding no blank, tab or one of "`&^(),;=!'+[]{}~|<>".
bool needs_nothing(const Rules& rules, std::string_view value);

// A value as it is to be written, or why it cannot be.
struct QuotedValue {
  bool refused = false;
  const char* why = nullptr;  // with refused
  std::string text;           // the value with the quotes and escapes written for it
  std::vector<bool> own;      // for each byte of text: a byte of the value itself
};

// The form of value at the place where (read_line_start of the line so far), under the rules.
// name_start: where the entry's name begins in value (npos: a directory alone); next: the
// template's byte after the token ('\0' at its end); force: quote it even when it needs nothing
// (it is taken as more than text where it stands bare).
QuotedValue quote_value(const Rules& rules, const LineEnd& where, std::string_view value,
                        std::size_t name_start, char next, bool force);

}  // namespace tavorin
