#include "host/rules.h"

namespace tavorin {

namespace {

const char* const kDosExtensions[] = {".com", ".exe", ".bat", nullptr};
const char* const kNoExtensions[] = {nullptr};

const char* const kDosBuiltins[] = {
    "dir",   "type",  "rem",    "ren",  "rename", "erase", "del",  "copy",  "pause",
    "date",  "time",  "ver",    "vol",  "cd",     "chdir", "md",   "mkdir", "rd",
    "rmdir", "break", "verify", "set",  "prompt", "path",  "exit", "ctty",  "echo",
    "if",    "for",   "cls",    "goto", "shift",  nullptr};

// The shell words that have no program of their own.
const char* const kShellBuiltins[] = {
    ".",        ":",      "break",   "continue", "eval",  "exec",    "exit",    "export",
    "readonly", "return", "set",     "shift",    "times", "trap",    "unset",   "cd",
    "umask",    "alias",  "unalias", "read",     "wait",  "getopts", "command", "type",
    "hash",     "ulimit", "if",      "for",      "while", "until",   "case",    nullptr};

const char* const kDosTempVariables[] = {"TMP", nullptr};
const char* const kPosixTempVariables[] = {"TMP", "TMPDIR", nullptr};

}  // namespace

const Rules kDosRules = {
    "dos",
    /*fold_case=*/true,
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
    /*batch_extension=*/".bat",
    /*current_directory_first=*/true,
    /*path_ends_in_empty_element=*/false,
    /*default_interpreter=*/nullptr,
    /*interpreter_takes_one_string=*/false,
    kDosBuiltins,
    /*builtin_case_ignored=*/true,
    kDosTempVariables,
    /*temp_dir_default=*/"",
};

const Rules kPosixRules = {
    "posix",
    /*fold_case=*/false,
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
    /*batch_extension=*/nullptr,
    /*current_directory_first=*/false,
    /*path_ends_in_empty_element=*/true,
    /*default_interpreter=*/"/bin/sh",
    /*interpreter_takes_one_string=*/true,
    kShellBuiltins,
    /*builtin_case_ignored=*/false,
    kPosixTempVariables,
    /*temp_dir_default=*/"/tmp",
};

bool is_dbcs_pair(unsigned char a, unsigned char b) {
  bool lead = (a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC);
  bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
  return lead && trail;
}

bool is_dbcs_lead(unsigned char a, unsigned char b) {
  return ((a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC)) && b != 0;
}

// Length of a well-formed UTF-8 sequence at the start of s, or 1 when the first byte is ill-formed.
static std::size_t utf8_length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  if (s.size() < need) return 1;
  if (byte(1) < lo || byte(1) > hi) return 1;
  for (std::size_t i = 2; i < need; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 1;
  return need;
}

std::size_t char_length(const Rules& rules, std::string_view s) {
  if (s.empty()) return 0;
  switch (rules.charset) {
    case Charset::ShiftJis:
      return (s.size() >= 2 &&
              is_dbcs_pair(static_cast<unsigned char>(s[0]), static_cast<unsigned char>(s[1])))
                 ? 2
                 : 1;
    case Charset::Utf8: return utf8_length(s);
    case Charset::SingleByte: break;
  }
  return 1;
}

bool is_separator(const Rules& rules, char c) {
  return c == '/' || (c == '\\' && rules.backslash_separates);
}

}  // namespace tavorin
