/*
 * Maps errno values to failure kinds and fills a caller's optional error record.
 */
#include "host/errors.h"

#include <cerrno>
#include <utility>

namespace tavorin {

Failure failure_of_errno(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE: return Failure::Handles;
    case ENOMEM: return Failure::Memory;
    // Zero lands here too, so call this only after a failure.
    default: return Failure::Unreadable;
  }
}

void set_error(HostError* error, Failure failure, std::string reason) {
  if (!error) return;
  error->failure = failure;
  error->reason = std::move(reason);
}

}  // namespace tavorin
