// The argument vector the program scans: the words of the configuration files (the one beside
// the program, then the user's own), then the typed ones, split, unquoted and wildcard-expanded
// by the program itself, each word with the file it came from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace tavorin {

// The argument vector, and beside each element the configuration file it was read from: empty
// for element 0 and for the typed words.
struct Arguments {
  std::vector<std::string> words;
  std::vector<std::string> origins;
};

// Replaces args by the program's argument vector: element 0 is the host's element 0 (the
// program's path, lower-cased under rules that fold case), then the words of the configuration
// files (configuration_files; none unless read_configuration) and of the command tail, each a
// literal word or the names its wildcards expanded to. The files' texts and the tail are joined
// by blanks into one text before it is split, so a quote left open in a file runs on into what
// follows; a file that cannot be opened counts as an empty one. Memory exhaustion, or a carriage
// return in any source (which would end the argument text there and lose what follows), ends
// the program with status 1 and the module's message.
void xargs(Host& host, Arguments& args, bool read_configuration = true);
// The same, the vector alone, the configuration files read.
void xargs(Host& host, std::vector<std::string>& argv);

// The configuration files of a program at program_path, in the order they are read: the one
// beside it (config_file_name), then the user's own (Host::user_config_file); a file the host
// names no path for is left out, and so is one named twice.
std::vector<std::string> configuration_files(Host& host, std::string_view program_path);

// The configuration file of a program at program_path: the extension of the path's last
// component replaced by ".cfg", or ".cfg" appended where it has none. Empty (no file to look
// for) when the path is empty or ends in a separator.
std::string config_file_name(const Rules& rules, std::string_view program_path);

// The typed words, split and unquoted as xargs splits them but never expanded: what the options
// typed are, looked at before any configuration file is read.
std::vector<std::string> typed_words(Host& host);

// Replaces argv by program (lower-cased as element 0 is) followed by the words of text, each
// wildcard word replaced by the names it expands to, sorted unless XARGS holds "NO_SORT", or
// by itself when it expands to nothing or its pattern is malformed.
void split_arguments(Host& host, std::string_view text, std::string program,
                     std::vector<std::string>& argv);

// Where a part of an argument text came from: the bytes before end (and after the part before)
// were read from origin ("" for the typed words).
struct TextSource {
  std::size_t end;
  std::string origin;
};

// split_arguments, with each word's origin (that of the source where it begins) beside it in
// args.origins; sources are in the order of the text and the last ends at or after its end.
void split_arguments(Host& host, std::string_view text, std::string program, Arguments& args,
                     const std::vector<TextSource>& sources);

}  // namespace tavorin
