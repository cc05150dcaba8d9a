// What a system error number tells the walk: the object cannot be read, or a resource ran out.
// Shared by the hosts whose calls report through the C library's errno.
#pragma once

#include <string>

#include "host/host.h"

namespace tavorin {

// The failure an errno value stands for: EMFILE and ENFILE are out of handles, ENOMEM out of
// memory, every other one is the object's own.
Failure failure_of_errno(int err);

// When error is not null, fills it with failure and reason.
void set_error(HostError* error, Failure failure, std::string reason);

}  // namespace tavorin
