// The words a program started directly receives from its stage's argument text under the POSIX
// rules: the text split as the shell splits it, without any expansion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavorin {

// The words of args as the shell's grammar reads them (execute/reader.h), with nothing expanded:
// blanks, tabs and line ends separate; single quotes keep everything up to the next single
// quote; double quotes group, and inside them a backslash before '$', '`', '"', '\' or a line
// end makes that byte literal (other backslashes stay); outside quotes a backslash makes the
// next byte literal, and one before a line end joins the lines; a comment ('#' at the start of
// a word, to the line end) is dropped; "$(...)", backquotes, "${...}" and "$((...))" stay as
// written, each one unit whatever it holds. An empty pair of quotes is an empty word; an
// unclosed quote runs to the end of the text.
std::vector<std::string> split_shell_words(std::string_view args);

}  // namespace tavorin
