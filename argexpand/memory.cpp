#include "argexpand/memory.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace tavorin {

void xargs_fatal(Host& host, std::string_view message) {
  constexpr std::string_view kPrefix = "xargs: ";
  // Composed without the heap where it fits, since the heap may be what ran out.
  char line[512];
  if (kPrefix.size() + message.size() <= sizeof line) {
    std::memcpy(line, kPrefix.data(), kPrefix.size());
    std::memcpy(line + kPrefix.size(), message.data(), message.size());
    host.write_error(std::string_view(line, kPrefix.size() + message.size()));
  } else {
    host.write_error(std::string(kPrefix).append(message));
  }
  host.exit(1);
  std::abort();  // not reached: the host's exit does not return
}

void* xargs_alloc(Host& host, std::size_t size) {
  void* block = host.allocate(size);
  if (!block) xargs_fatal(host, kXargsNoMemory);
  return block;
}

void* xargs_realloc(Host& host, void* block, std::size_t size) {
  void* moved = host.reallocate(block, size);
  if (!moved) xargs_fatal(host, kXargsNoMemory);
  return moved;
}

}  // namespace tavorin
