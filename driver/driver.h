// The program's entry: options and operands into the run's settings and two directories, every
// refusal with its message and status, then one comparison.
#pragma once

#include "host/host.h"

namespace tavorin {

// Runs the program on host; returns the exit status (fatal conditions end through host.exit).
int tavorin_main(Host& host);

}  // namespace tavorin
