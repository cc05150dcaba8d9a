// The program's entry: options and operands into the run's settings and two directories, every
// refusal with its message and status, then one comparison.
#pragma once

#include <optional>
#include <string_view>

#include "host/host.h"

namespace tavorin {

// The number of threads a TAVORIN_THREADS value asks for: decimal digits giving 1 to 256, or
// nullopt for anything else.
std::optional<unsigned> parse_thread_count(std::string_view text);

// The threads a walk runs on, given what TAVORIN_THREADS asks (nullopt: unset) and the
// processors the host serves at once (0: its services serve one thread only): what was asked,
// else the processors up to a dozen; never more than the processors, and at least 1.
unsigned walk_thread_count(std::optional<unsigned> asked, unsigned processors);

// Runs the program on host; returns the exit status (fatal conditions end through host.exit).
int tavorin_main(Host& host);
// The same with the walk's services served by walk (a test's stand-in before host's own).
int tavorin_main(Host& host, WalkHost& walk);

}  // namespace tavorin
