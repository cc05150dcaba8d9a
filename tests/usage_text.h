// The version line, the usage line and the option list, as the program must print them.
#pragma once

#include <string>

#include "driver/version.h"

namespace usage_text {

// The version line -V prints.
inline const std::string kVersionLine =
    std::string(tavorin::kProgramName) + " " + tavorin::kVersionText + "\n";

inline const std::string kUsage =
    "usage: tavorin [-{b|e} \"command line\"] [-VSacdhklrst] dir1 [dir2]\n";

inline const std::string kFullUsage =
    kUsage +
    "\noptions:\n"
    "-S      print same only.\n"
    "-a      print absolute path.\n"
    "-b      print substituted command line.\n"
    "-c      compare content.\n"
    "-d      print directories in -{b|e} option.\n"
    "-e      execute substituted command line.\n"
    "-k      if dir2 is ommited, treat dir1 as dir2 and . as dir1.\n"
    "-l      print result of comparison.\n"
    "-r      compare same sub-directory recursively.\n"
    "-s      print even if same.\n"
    "-t      ignore difference of time stamp.\n"
    "-V      show version.\n"
    "-h      show this help.\n";

}  // namespace usage_text
