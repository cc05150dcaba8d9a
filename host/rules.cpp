/*
 * Supplies three constant rule sets and the small functions that read them. Each set is plain data
 * pointing at static, null-ended word lists, so callers branch on fields and not on a platform. A
 * scan picks its set with rules_named, steps through text with char_length and tests the byte at
 * each character start with is_separator.
 */
#include "host/rules.h"

#include "host/utf8.h"

namespace tavorin {

namespace {

// Order counts, as the extensions are tried in turn: .com comes before .exe, and .exe before .bat.
const char* const kDosExtensions[] = {".com", ".exe", ".bat", nullptr};
const char* const kWindowsExtensions[] = {".com", ".exe", ".bat", ".cmd", nullptr};
// Holds the terminator alone, so a loop over the list ends at once without needing a null check on
// the list itself.
const char* const kNoExtensions[] = {nullptr};
// Repeats the batch suffix of kDosExtensions: that list completes a bare name, this one marks the
// result as the interpreter's to run.
const char* const kDosBatch[] = {".bat", nullptr};
const char* const kWindowsBatch[] = {".bat", ".cmd", nullptr};

const char* const kDosBuiltins[] = {
    "dir",   "type",  "rem",    "ren",  "rename", "erase", "del",  "copy",  "pause",
    "date",  "time",  "ver",    "vol",  "cd",     "chdir", "md",   "mkdir", "rd",
    "rmdir", "break", "verify", "set",  "prompt", "path",  "exit", "ctty",  "echo",
    "if",    "for",   "cls",    "goto", "shift",  nullptr};

// The same and the other internal commands of the Windows command interpreter.
const char* const kWindowsBuiltins[] = {
    "dir",   "type",   "rem",      "ren",      "rename", "erase", "del",   "copy",  "pause",
    "date",  "time",   "ver",      "vol",      "cd",     "chdir", "md",    "mkdir", "rd",
    "rmdir", "break",  "verify",   "set",      "prompt", "path",  "exit",  "ctty",  "echo",
    "if",    "for",    "cls",      "goto",     "shift",  "call",  "move",  "start", "pushd",
    "popd",  "mklink", "setlocal", "endlocal", "title",  "color", "assoc", "ftype", nullptr};

// The shell words that have no program of their own.
const char* const kShellBuiltins[] = {
    ".",        ":",      "break",   "continue", "eval",  "exec",    "exit",    "export",
    "readonly", "return", "set",     "shift",    "times", "trap",    "unset",   "cd",
    "umask",    "alias",  "unalias", "read",     "wait",  "getopts", "command", "type",
    "hash",     "ulimit", "if",      "for",      "while", "until",   "case",    nullptr};

const char* const kDosTempVariables[] = {"TMP", nullptr};
// TMP is looked up first, so it wins over TMPDIR when both are set.
const char* const kPosixTempVariables[] = {"TMP", "TMPDIR", nullptr};

}  // namespace

// The initialisers are positional and must follow the member order of Rules. The compiler does not
// check the name comments, and two swapped neighbouring bools would still compile.
const Rules kDosRules = {
    "dos",
    /*fold_case=*/true,
    /*keep_case=*/false,
    /*backslash_separates=*/true,
    /*drives=*/true,
    Charset::ShiftJis,
    /*columns_are_bytes=*/true,
    /*dot_names_special=*/true,
    /*output_separator=*/'\\',
    /*path_list_separator=*/';',
    /*switch_char_default=*/'/',
    CommandQuoting::DoubleQuotes,
    ArgumentPassing::CommandTail,
    ProgramTest::OpensForReading,
    kDosExtensions,
    kDosBatch,
    /*current_directory_first=*/true,
    /*path_ends_in_empty_element=*/false,
    /*default_interpreter=*/nullptr,
    /*interpreter_takes_one_string=*/false,
    kDosBuiltins,
    /*builtin_case_ignored=*/true,
    kDosTempVariables,
    /*temp_dir_default=*/"",
    /*reserved_in_names=*/nullptr,
};

const Rules kWindowsRules = {
    "windows",
    /*fold_case=*/true,
    /*keep_case=*/true,
    /*backslash_separates=*/true,
    /*drives=*/true,
    Charset::Utf8,
    /*columns_are_bytes=*/false,
    /*dot_names_special=*/false,
    /*output_separator=*/'\\',
    /*path_list_separator=*/';',
    /*switch_char_default=*/'/',
    CommandQuoting::DoubleQuotes,
    ArgumentPassing::CommandTail,
    ProgramTest::OpensForReading,
    kWindowsExtensions,
    kWindowsBatch,
    /*current_directory_first=*/true,
    /*path_ends_in_empty_element=*/false,
    /*default_interpreter=*/nullptr,
    /*interpreter_takes_one_string=*/false,
    kWindowsBuiltins,
    /*builtin_case_ignored=*/true,
    kDosTempVariables,
    /*temp_dir_default=*/"",
    /*reserved_in_names=*/"*?<>|\\",
};

// keep_case matters only together with fold_case; false here does not mean that names lose their
// case.
const Rules kPosixRules = {
    "posix",
    /*fold_case=*/false,
    /*keep_case=*/false,
    /*backslash_separates=*/false,
    /*drives=*/false,
    Charset::Utf8,
    /*columns_are_bytes=*/false,
    /*dot_names_special=*/false,
    /*output_separator=*/'/',
    /*path_list_separator=*/':',
    /*switch_char_default=*/'-',
    CommandQuoting::Shell,
    ArgumentPassing::ShellWords,
    ProgramTest::Executable,
    kNoExtensions,
    kNoExtensions,
    /*current_directory_first=*/false,
    /*path_ends_in_empty_element=*/true,
    /*default_interpreter=*/"/bin/sh",
    /*interpreter_takes_one_string=*/true,
    kShellBuiltins,
    /*builtin_case_ignored=*/false,
    kPosixTempVariables,
    /*temp_dir_default=*/"/tmp",
    /*reserved_in_names=*/nullptr,
};

// The match is exact and case-sensitive, so "DOS" gives null. The result points to a static object
// that the caller must not free.
const Rules* rules_named(std::string_view name) {
  for (const Rules* rules : {&kDosRules, &kWindowsRules, &kPosixRules})
    if (name == rules->name) return rules;
  return nullptr;
}

bool is_dbcs_pair(unsigned char a, unsigned char b) {
  // The gap from 0xA0 to 0xDF leaves out the half-width katakana, which are single bytes.
  bool lead = (a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC);
  // 0x7F is no trail byte: 0x83 0x5C is a pair, 0x83 0x7F is not.
  bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
  return lead && trail;
}

// Accepts 0x83 0x3F, which is_dbcs_pair rejects. Refusing NUL keeps a scanner from stepping over a
// string's terminator.
bool is_dbcs_lead(unsigned char a, unsigned char b) {
  return ((a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC)) && b != 0;
}

// Gives at least 1 for non-empty text, so a loop advancing by the result always ends.
std::size_t char_length(const Rules& rules, std::string_view s) {
  if (s.empty()) return 0;
  switch (rules.charset) {
    case Charset::ShiftJis:
      // The size is tested first, so a lead byte at the end counts as 1 and s[1] is not read.
      return (s.size() >= 2 &&
              is_dbcs_pair(static_cast<unsigned char>(s[0]), static_cast<unsigned char>(s[1])))
                 ? 2
                 : 1;
    case Charset::Utf8:
      // A zero length from the decoder falls through to 1: the overlong 0xC0 0xAF is stepped over
      // one byte at a time.
      if (const std::size_t n = decode_utf8(s).length) return n;
      return 1;
    case Charset::SingleByte: break;
  }
  return 1;
}

// Looks at one byte without context, so c must start a character: the 0x5C in the Shift-JIS pair
// 0x83 0x5C would pass as a separator under the DOS rules.
bool is_separator(const Rules& rules, char c) {
  return c == '/' || (c == '\\' && rules.backslash_separates);
}

}  // namespace tavorin
