// The one grammar of command lines: a line read as the rule set's interpreter reads it (sh under
// the POSIX rules, cmd under the DOS rules), with what every byte is to that interpreter and where
// it lands in the pipeline runner's stages. The stage parser builds its stages from it, the word
// splitter its words, and the command substitution asks it where each value lands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/rules.h"

namespace tavorin {

// The contexts of the grammar. Under the POSIX rules those of sh; under the DOS rules those of
// cmd: Command and DoubleQuotes, with '^' and %...% as flags of LineEnd.
enum class Context : std::uint8_t {
  Command,              // a command: the line itself, or the inside of $(...) or of backquotes
  SingleQuotes,         // '...'
  DoubleQuotes,         // "..."
  DollarQuotes,         // $'...'
  Backquotes,           // `...` (only as an unclosed opener: inside, a fresh Command)
  CommandSubstitution,  // $(...) (only as an unclosed opener: inside, a fresh Command)
  ParameterName,        // ${ up to the end of the parameter's name and operator
  ParameterWord,        // the word of ${name-word} and its kin
  Arithmetic,           // $((...))
  Comment,              // from '#' at the start of a word to the end of the line
  HereDelimiter,        // the word after << or <<-
  HereDocument,         // the body of a here-document whose delimiter is not quoted
  LiteralHereDocument,  // the body of one whose delimiter is quoted: nothing in it is special
};

// The opener of a context as a user writes it ("'", "$(", "<<EOF", ...), for messages.
std::string context_opener(Context context);

// Where a byte lands in the runner's stage.
enum class Part : std::uint8_t {
  Blank,     // a blank the stage drops: before the program name, the one after it, before a file
  Name,      // the program name
  Argument,  // the argument text
  Operator,  // a redirection or a handle duplication, its handle digit included
  File,      // the file name of a redirection
  Bar,       // the '|' that ends the stage
  HereBody,  // the body of a here-document of the stage named by ReadByte::stage
};

// What a redirection operator does, told on its last byte.
enum class Redirect : std::uint8_t { None, Input, Output, Append, Duplicate, Close, HereDocument };

// What the reader made of one byte of a line.
struct ReadByte {
  bool literal = true;     // it stands for itself in what the interpreter reads; false for a
                           // quote, an escape, an operator, a separator or part of an expansion
  bool kept = true;        // it belongs to its word as the runner reads the word: quotes,
                           // escapes and comments do not (an expansion is kept as written)
  bool separator = false;  // a blank, line end or comment between words of the stage
  bool paired = false;     // the second byte of a two-byte character (Shift-JIS lead rule)
  Part part = Part::Argument;
  Redirect redirect = Redirect::None;  // on the last byte of an operator
  std::uint8_t handle = 0;             // with redirect: the handle redirected
  std::uint8_t source = 0;             // with Duplicate: the handle it becomes a copy of
  std::uint32_t stage = 0;             // the stage, from 0
};

// A whole line read.
struct LineReading {
  std::vector<ReadByte> bytes;          // one for each byte of the line
  std::size_t stages = 1;               // the stages its unprotected '|' make
  Context unclosed = Context::Command;  // the innermost context left open; Command: none
  std::string unclosed_delimiter;       // with a here-document left open: its delimiter
  bool too_deep = false;                // nested deeper than the reader follows
};

// Reads line (up to its first NUL, if any) under the rules' grammar.
LineReading read_command_line(const Rules& rules, std::string_view line);

// Reads the argument text of one stage as the shell splits it into words (POSIX rules): every
// byte with kept, and separator for the blanks, line ends and comments between words.
std::vector<ReadByte> read_shell_words(const Rules& rules, std::string_view args);

// Where the next byte of a line that begins with start would land.
struct LineEnd {
  Context context = Context::Command;  // the innermost context open
  Part part = Part::Argument;          // in the runner's stage
  bool escaped = false;       // after a backslash (or '^') that takes the next byte literally
  bool after_dollar = false;  // right after a '$' that the next byte may join
  bool percent = false;       // DOS: inside %...%, which the interpreter expands
  bool lead = false;          // after a lead byte that takes the next byte as its second
  bool command_word = false;  // in a word that names a command (or an assignment's place)
  int backquotes = 0;         // backquote levels around the innermost context
  bool backquote_in_double_quotes = false;  // one of them stands inside double quotes
  bool backquote_escape = false;            // after a backslash inside backquotes, undecided yet
  bool too_deep = false;
};

LineEnd read_line_start(const Rules& rules, std::string_view start);

// True for the bytes that separate words in a stage: a blank and a tab.
inline bool is_stage_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace tavorin
