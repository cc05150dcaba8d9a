// The words a program started directly receives from its stage's argument text under the POSIX
// rules: the text split as the shell splits it, without any expansion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavorin {

// The words of args: blanks, tabs and newlines separate; single quotes keep everything up to
// the next single quote; double quotes group, and inside them a backslash before '$', '`',
// '"', '\' or a newline makes that byte literal (other backslashes stay); outside quotes a
// backslash makes the next byte literal. '$', '`', '*', '?' and '~' are left as they are. An
// empty pair of quotes is an empty word; an unclosed quote runs to the end of the text.
std::vector<std::string> split_shell_words(std::string_view args);

}  // namespace tavorin
