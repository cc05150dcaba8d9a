// The argument vector the program scans: the words of the configuration file beside the
// program, then the typed ones, split, unquoted and wildcard-expanded by the program itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace tavorin {

// Replaces argv by the program's argument vector: element 0 is the host's element 0 (the
// program's path, lower-cased under rules that fold case), then the words of the configuration
// file and of the command tail, each a literal word or the names its wildcards expanded to.
// Memory exhaustion, or a carriage return in either source (which would end the argument text
// there and lose what follows), ends the program with status 1 and the module's message.
void xargs(Host& host, std::vector<std::string>& argv);

// The configuration file of a program at program_path: the extension of the path's last
// component replaced by ".cfg", or ".cfg" appended where it has none. Empty (no file to look
// for) when the path is empty or ends in a separator.
std::string config_file_name(const Rules& rules, std::string_view program_path);

// Replaces argv by program (lower-cased as element 0 is) followed by the words of text, each
// wildcard word replaced by the names it expands to, sorted unless XARGS holds "NO_SORT", or
// by itself when it expands to nothing or its pattern is malformed.
void split_arguments(Host& host, std::string_view text, std::string program,
                     std::vector<std::string>& argv);

}  // namespace tavorin
