// Directory pair comparison: walks two sorted entry lists in step, classifies every name and
// reports it, then descends into the sub-directories both sides share.
#pragma once

#include <string>

#include "compare/entries.h"
#include "kernel/run.h"

namespace tavorin {

// Compares the directories dir1 and dir2 (extended in place while descending, restored on
// return) and hands every reportable pair to report_pair in name order, depth first.
// patterns restricts the top-level pair only; null means no filter. With run.threads above 1
// (and no command to run) worker threads read and compare ahead; what is reported, and in which
// order, is the same.
void compare_directories(Run& run, std::string& dir1, std::string& dir2,
                         const PatternList* patterns);

}  // namespace tavorin
