#include "driver/run.h"

#include <cstdlib>

namespace tavorin {

void print_message(Run& run, std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 3);
  line.append(prefix).append(": ").append(text).append("\n");
  run.host.write_error(line);
}

void fatal(Run& run, std::string_view text) {
  print_message(run, run.program_name, text);
  run.host.exit(1);
  std::abort();  // not reached: the host's exit does not return
}

}  // namespace tavorin
