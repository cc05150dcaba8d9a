#include "argexpand/xargs.h"

#include "driver/names.h"

namespace tavorin {

void xargs(Host& host, std::vector<std::string>& argv) {
  argv = host.arguments();
  if (argv.empty()) argv.emplace_back();
  to_lowercase(host.rules(), argv[0]);
}

}  // namespace tavorin
