// The two rule sets a host can run the core under (DOS and POSIX), as plain data,
// and the character-stepping primitives every name scan shares.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavorin {

enum class Charset {
  ShiftJis,  // lead 0x81-0x9F/0xE0-0xFC with trail 0x40-0x7E/0x80-0xFC form one character
  Utf8,      // a well-formed multi-byte sequence is one character; an ill-formed byte stands alone
  SingleByte,  // every byte is a character
};

// The grammar of command lines (execute/reader.h).
enum class CommandQuoting {
  DoubleQuotes,  // the command interpreter's: double quotes, '^' outside them, %variables%
  Shell,         // the shell's: quotes, backslashes, expansions, comments, here-documents
};

// How a program started directly receives the argument text of its stage.
enum class ArgumentPassing {
  CommandTail,  // as its command tail, unchanged: the program splits it itself
  ShellWords,   // split into words as the shell splits them, without any expansion
};

// When a candidate file of the program search counts as present.
enum class ProgramTest {
  OpensForReading,  // it can be opened for reading
  Executable,       // it is a regular file the user may execute
};

struct Rules {
  const char* name;          // "dos" or "posix", for diagnostics and test names
  bool fold_case;            // names ignore ASCII case and are folded to lower case where folded
  bool keep_case;            // with fold_case: an entry keeps its name as the directory holds it,
                             // beside the folded one, for the listing and commands
  bool backslash_separates;  // '\' separates path components like '/'
  bool drives;               // drive letters ("c:"), per-drive current directories
  Charset charset;
  bool columns_are_bytes;  // listing widths count bytes (DOS) rather than display columns
  bool dot_names_special;  // a path component starting with '.' other than "." and ".." is refused
  char output_separator;   // separator written into substituted command lines
  char path_list_separator;  // separator of the PATH list
  char switch_char_default;  // the switch character when the host has no query

  // Command execution.
  CommandQuoting command_quoting;
  ArgumentPassing argument_passing;
  ProgramTest program_test;
  const char* const* program_extensions;  // tried in turn where a name has none; null-ended
  const char* const* batch_extensions;    // names run by the interpreter; null-ended
  bool current_directory_first;           // a bare name is looked for here before PATH
  bool path_ends_in_empty_element;        // a PATH ending in its separator names "." last
  const char* default_interpreter;        // when COMSPEC is unset; null: none
  bool interpreter_takes_one_string;      // it gets name, a blank and args as one argument
  const char* const* builtin_commands;    // names run by the interpreter; null-ended
  bool builtin_case_ignored;              // built-in and batch names ignore ASCII case
  const char* const* temp_dir_variables;  // where pipe files go, looked up in turn; null-ended
  const char* temp_dir_default;           // when none is set: "" is the current directory
  const char* reserved_in_names;  // bytes a substituted value must not hold ('\\' only in its
                                  // entry's name); null: none
};

extern const Rules kDosRules;
extern const Rules kPosixRules;
// The DOS rules as Windows has them: UTF-8 names, widths in display columns, the internal
// commands of its command interpreter, ".cmd" files, names keeping their case, and the
// characters Windows keeps out of names refused in substituted values.
extern const Rules kWindowsRules;

// The rule set of that name ("dos", "windows", "posix"), or null.
const Rules* rules_named(std::string_view name);

// True when the bytes a, b form one Shift-JIS character.
bool is_dbcs_pair(unsigned char a, unsigned char b);

// The weaker test of the argument and command-line scanners: a is a Shift-JIS lead byte and b,
// whatever it is, is not NUL; the two are then taken as one character.
bool is_dbcs_lead(unsigned char a, unsigned char b);

// Length in bytes (1 to 4) of the character that starts at s[0] under the rules' character set;
// 0 when s is empty. Never runs past the end of s.
std::size_t char_length(const Rules& rules, std::string_view s);

// True for '/' and, under rules that have it, '\'.
bool is_separator(const Rules& rules, char c);

// The ASCII lower-case form of c when the rules fold case; c itself otherwise.
inline char fold_char(const Rules& rules, char c) {
  return (rules.fold_case && c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

}  // namespace tavorin
