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

// What protects '|', redirections and handle duplications in a command line.
enum class CommandQuoting {
  DoubleQuotes,  // text between double quotes only
  Shell,         // as the shell reads it: single quotes, double quotes, a byte after a backslash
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
  const char* batch_extension;            // names run by the interpreter; null: none
  bool current_directory_first;           // a bare name is looked for here before PATH
  bool path_ends_in_empty_element;        // a PATH ending in its separator names "." last
  const char* default_interpreter;        // when COMSPEC is unset; null: none
  bool interpreter_takes_one_string;      // it gets name, a blank and args as one argument
  const char* const* builtin_commands;    // names run by the interpreter; null-ended
  bool builtin_case_ignored;              // built-in and batch names ignore ASCII case
  const char* const* temp_dir_variables;  // where pipe files go, looked up in turn; null-ended
  const char* temp_dir_default;           // when none is set: "" is the current directory
};

extern const Rules kDosRules;
extern const Rules kPosixRules;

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
