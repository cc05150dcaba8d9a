// Command mode: the reported pair turned into a command line from the user's template, printed
// and, with -e, executed.
#pragma once

#include <string>

#include "compare/entries.h"
#include "driver/run.h"

namespace tavorin {

// Expands the template for the pair and prints (and with -e runs) the line; nothing when the
// template names an absent side or a directory that gets no command.
void report_command(Run& run, const std::string& dir1, const std::string& dir2,
                    const DirEntry* entry1, const DirEntry* entry2);

}  // namespace tavorin
