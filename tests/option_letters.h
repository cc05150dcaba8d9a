// The listing's option letters as the walk's tests name them, set on a run's options.
#pragma once

#include <string_view>

#include "kernel/run.h"

namespace tavorin {

// Sets options from letters: c content, r recursive, s print same, S same only, t no time;
// other letters are left to the caller.
inline void set_option_letters(Options& options, std::string_view letters) {
  for (char c : letters) {
    if (c == 'c') options.compare_content = true;
    if (c == 'r') options.recursive = true;
    if (c == 's') options.print_same = true;
    if (c == 'S') options.same_only = true;
    if (c == 't') options.check_time = false;
  }
}

}  // namespace tavorin
