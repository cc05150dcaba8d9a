// The argument vector the program scans: built from the host's start-up vector.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace tavorin {

// Replaces argv by the program's argument vector. For now the vector is the host's own start-up
// vector; element 0 is folded to lower case under rules that fold names.
void xargs(Host& host, std::vector<std::string>& argv);

}  // namespace tavorin
